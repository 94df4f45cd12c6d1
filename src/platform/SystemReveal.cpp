/*
 * Shows a file or its folder on the desktop from the main thread without blocking it.
 * revealInFileManager first sends ShowItems to the FileManager1 service on the given bus, and only
 * when that call comes back as an error does it turn to the folder-opening callback, which
 * openFolderWithDesktop can serve by running the desktop's opener as a child process. Every answer
 * travels back from the event loop through one-shot callbacks. The pending-call watcher and the
 * process are parented to the application object and remove themselves with deleteLater once they
 * have answered, or at quit.
 */
#include "platform/SystemReveal.h"

#include "base/Log.h"
#include "base/ToolRunner.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <memory>

namespace kelvandrum {

void openFolderWithDesktop(const QUrl &folder, FolderOpened done, const QString &opener,
                           std::chrono::milliseconds patience)
{
    // Every object made here is parented to the application object and its signals arrive through
    // that thread's event loop, so a call from another thread is not allowed.
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // An opener given by the caller is used as it is; otherwise xdg-open is looked up on PATH, and
    // an empty result means there is no opener at all.
    const QString program = opener.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("xdg-open")) : opener;
    if (program.isEmpty()) {
        qCWarning(lcApp, "could not open the folder: there is no xdg-open");
        if (done)
            done(false);
        return;
    }
    // Lives until the opener has ended; the app object owns it should the loop end first.
    auto *process = new QProcess(QCoreApplication::instance());
    process->setProgram(program);
    // The folder goes as one argument: a plain path when the URL is local, otherwise the fully
    // percent-encoded URL.
    process->setArguments({folder.isLocalFile() ? folder.toLocalFile() : folder.toString(QUrl::FullyEncoded)});
    // No pipes: a file manager the opener starts may outlive it and write to its output.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setChildProcessModifier(&ToolRunner::markDescriptorsCloseOnExec);

    auto *limit = new QTimer(process);
    limit->setSingleShot(true);
    // Shared by the timeout and finished handlers, so that an exit caused by the limit's kill can
    // be told apart from the opener's own failure.
    auto ranPastLimit = std::make_shared<bool>(false);
    // The callback is shared by every handler; finish empties it with std::exchange and the quit
    // handler clears it, so done runs at most once and never after quit.
    auto answer = std::make_shared<FolderOpened>(std::move(done));
    const auto finish = [process, answer](bool shown) {
        process->deleteLater();
        if (FolderOpened call = std::exchange(*answer, {}))
            call(shown);
    };
    // With the default patience of 30000 ms, an opener still running after 30 s is killed here;
    // finished then follows and turns the kill into a true answer.
    QObject::connect(limit, &QTimer::timeout, process, [process, ranPastLimit] {
        *ranPastLimit = true;
        // Only the opener ends; what it started is no child of ours and stays.
        process->kill();
    });
    // Only FailedToStart ends here, because no finished signal follows it; other errors such as a
    // crash are followed by finished, which gives the answer.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, limit, finish](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        limit->stop();
        qCWarning(lcApp, "could not open the folder: %s did not start", qUtf8Printable(process->program()));
        finish(false);
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, limit, ranPastLimit, finish](int code, QProcess::ExitStatus status) {
                         limit->stop();
                         // The kill from the limit ends the process with a crash exit, so this
                         // flag is checked before the exit status.
                         if (*ranPastLimit) {
                             qCInfo(lcApp, "the folder opener was still running; taken as showing the folder");
                             finish(true);
                         } else if (status == QProcess::NormalExit && code == 0) {
                             finish(true);
                         } else {
                             // Covers both a non-zero exit, such as xdg-open's 3, and a crash that
                             // the limit did not cause.
                             qCWarning(lcApp, "could not open the folder: %s exited with status %d",
                                       qUtf8Printable(QFileInfo(process->program()).fileName()), code);
                             finish(false);
                         }
                     });
    // At quit nobody waits for the answer, and what it would reach is being destroyed: the opener
    // still running is ended without a word, before the app object goes.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, process, [process, limit, answer] {
        limit->stop();
        *answer = {};
        // Disconnecting first keeps the kill from reaching the finished handler, so no answer is
        // given.
        process->disconnect();
        process->kill();
        // Waits up to 1 s so that the opener has ended before its parent, the application object,
        // is destroyed.
        process->waitForFinished(1000);
        process->deleteLater();
    });
    // The timer is started together with the process, so the patience counts from the launch.
    limit->start(patience);
    process->start(QIODevice::ReadOnly);
}

void revealInFileManager(const QUrl &file, FolderOpening openFolder, std::function<void()> failed,
                         QDBusConnection bus)
{
    // The fallback folder is worked out now from the file's local path, before the call is sent.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a start-up id; the id is sent empty.
    call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    // A reply that has not come within 5000 ms is reported as an error, so it takes the fallback
    // path like a refusal.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, openFolder = std::move(openFolder), failed = std::move(failed)] {
                         watcher->deleteLater();
                         // The file manager took the call: the file counts as shown and failed is
                         // not called.
                         if (!watcher->isError())
                             return;
                         qCInfo(lcApp, "no file manager showed the file: %s",
                                qUtf8Printable(watcher->error().name()));
                         // Shared by both ways the fallback can fail: when there is no opener
                         // callback and when the opener answers false.
                         const auto notShown = [failed] {
                             qCWarning(lcApp, "could not show the file in a folder: nothing opens folders here");
                             if (failed)
                                 failed();
                         };
                         if (!openFolder) {
                             notShown();
                             return;
                         }
                         // The opener's answer may come much later; only a false answer leads to
                         // failed.
                         openFolder(folder, [notShown](bool shown) {
                             if (!shown)
                                 notShown();
                         });
                     });
}

} // namespace kelvandrum
