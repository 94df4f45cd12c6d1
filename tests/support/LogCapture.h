#pragma once

#include <QList>
#include <QMutex>
#include <QString>

#include <QtGlobal>

namespace kelvandrum::test {

struct LogLine {
    QString category;
    QtMsgType type;
    QString message;
};

// Records every log line while it lives (from any thread) so tests can assert the lines that
// matter. Only one capture may be active at a time; it restores the previous handler on exit.
class LogCapture final
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<LogLine> lines() const;
    // Messages of one category, in order.
    QStringList messages(const QString &category) const;
    bool contains(const QString &category, const QString &message) const;
    // True when some line of the category starts with the prefix.
    bool containsPrefix(const QString &category, const QString &prefix) const;
    // True when any line of any category contains the text (for "never logged" checks).
    bool anyContains(const QString &text) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    mutable QMutex m_mutex;
    QList<LogLine> m_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace kelvandrum::test
