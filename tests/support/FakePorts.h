#pragma once

#include "base/CapturePorts.h"
#include "base/OutputPorts.h"
#include "base/SendingPorts.h"
#include "base/TextReading.h"
#include "shots/ScreenPermission.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <ostream>
#include <optional>
#include <variant>

// Fakes of the ports for flow tests. Each records its calls; the ones that suspend answer from a
// script and can be held at a gate so a test can act while a call is under way. All of them may
// share one journal, which shows the order of calls across ports.
namespace kelvandrum::CaptureResults {
// How gtest prints the capture's outcomes in a failed expectation.
void PrintTo(const Screenshot &result, std::ostream *out);
void PrintTo(const Cancelled &result, std::ostream *out);
void PrintTo(const Busy &result, std::ostream *out);
void PrintTo(const Failed &result, std::ostream *out);
} // namespace kelvandrum::CaptureResults

namespace kelvandrum::test {

// A door that suspended calls wait at until the test opens it. Opened by default.
class Gate final : public QObject
{
    Q_OBJECT

public:
    explicit Gate(bool open = true) : m_open(open) {}
    void close() { m_open = false; }
    void open();
    bool isOpen() const { return m_open; }
    QCoro::Task<void> pass();

Q_SIGNALS:
    void opened();

private:
    bool m_open;
};

class FakePortBase
{
public:
    QStringList *journal = nullptr;

protected:
    void note(const QString &entry) const;
};

class FakeClipboard final : public ClipboardPort, public FakePortBase
{
public:
    bool setScreenshot(const QByteArray &png) override;
    void setText(const QString &text) override;

    // The pictures taken; a refusing clipboard takes none.
    QList<QByteArray> screenshots;
    bool refuses = false;
    QStringList texts;
};

class FakeNotices final : public NoticePort, public FakePortBase
{
public:
    void show(const Notice &notice) override;

    QList<Notice> shown;
};

class FakeIcon final : public IconPort, public FakePortBase
{
public:
    void set(FlowIcon icon) override;

    QList<FlowIcon> states;
};

class FakeCapturer final : public ScreenCapturing, public FakePortBase
{
public:
    QCoro::Task<CaptureResult> capture() override;

    // Answers in order; when the script runs out, the last answer repeats.
    QList<CaptureResult> script{CaptureResults::Cancelled{}};
    // When set, every capture throws it instead (a port is not meant to, but a broken one may).
    std::exception_ptr failure;
    Gate gate;
    int calls = 0;
};

class FakeSender final : public ScreenshotSending, public FakePortBase
{
public:
    QCoro::Task<void> send(QByteArray payload, SentKind kind) override;

    // Empty entry: the send succeeds; otherwise it throws the error. The last entry repeats.
    QList<std::exception_ptr> script{std::exception_ptr()};
    Gate gate;
    QList<QByteArray> payloads;
    QList<SentKind> kinds;
};

class FakeTextReader final : public TextReading, public FakePortBase
{
public:
    QString serviceName() const override { return name; }
    QCoro::Task<bool> isReady() const override;
    QCoro::Task<QString> readText(QByteArray png) override;

    QString name = QStringLiteral("OpenAI");
    bool ready = true;
    // A text to give or an error to throw; the last entry repeats.
    QList<std::variant<QString, std::exception_ptr>> script{QString()};
    Gate gate;
    QList<QByteArray> pictures;
};

class FakeScreenPermission final : public ScreenPermission, public FakePortBase
{
public:
    QCoro::Task<bool> isAllowed() const override;
    QCoro::Task<bool> request() override;

    bool allowed = true;
    mutable int checks = 0;
    int requests = 0;
};

class FakeHistory final : public HistoryKeeping, public FakePortBase
{
public:
    QCoro::Task<void> keep(QByteArray png) override;

    QList<QByteArray> kept;
};

const char *flowIconName(FlowIcon icon);

} // namespace kelvandrum::test
