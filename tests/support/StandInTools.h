#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kelvandrum::test {

// Executables in a temporary folder that stand in for system tools this machine lacks. Each one
// records the arguments of every call and then runs the shell body the test gave it (which says
// what it prints and how it exits). Never placed in the machine's own paths.
class StandInTools final
{
public:
    StandInTools();

    bool isValid() const { return m_folder.isValid(); }
    QString folder() const { return m_folder.path(); }
    // Writes (or replaces) the stand-in `name`; gives its path. The body is /bin/sh.
    QString add(const QString &name, const QString &body);
    QString path(const QString &name) const;
    // The arguments of each call so far, in order.
    QList<QStringList> calls(const QString &name) const;

private:
    QTemporaryDir m_folder;
};

} // namespace kelvandrum::test
