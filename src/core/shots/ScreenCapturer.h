#pragma once

#include "base/AppInfo.h"
#include "base/CapturePorts.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

namespace kelvandrum {

// Takes one screenshot by running the interactive screenshot tool as a child process and reading
// the PNG file it writes into a scratch file of a private folder. One capture at a time: a second
// call while one runs gives `busy`. Main thread only: the tool is watched from the main thread's
// event loop, which is never blocked meanwhile. The tool never outlives the program: it gets a
// parent-death signal, since a grab left behind would hold the user's pointer and keyboard.
class ScreenCapturer final : public ScreenCapturing
{
public:
    static constexpr char systemToolPath[] = "/usr/bin/maim";
    // Given before the scratch file's path.
    static QStringList systemToolArguments();

    // `timeout` and `killDelay` are seconds: the tool is asked to terminate at the time limit and
    // killed `killDelay` later. An empty `temporaryDirectory` means privateTemporaryDirectory().
    explicit ScreenCapturer(QString toolPath = QString::fromLatin1(systemToolPath),
                            QStringList arguments = systemToolArguments(),
                            double timeout = AppInfo::captureTimeLimit, QString temporaryDirectory = {},
                            double killDelay = 2.0);
    ~ScreenCapturer() override;
    ScreenCapturer(const ScreenCapturer &) = delete;
    ScreenCapturer &operator=(const ScreenCapturer &) = delete;

    const QString &toolPath() const { return m_toolPath; }
    const QString &temporaryDirectory() const { return m_tempRoot; }
    // The private folder that holds the scratch files (scratchFolderIn the temporary directory);
    // empty when there is no place for it.
    QString scratchFolder() const;
    bool isCapturing() const;

    QCoro::Task<CaptureResult> capture() override;
    // Kills the running tool and waits for its end; its capture has ended, as cancelled, on return.
    void cancel() override;

private:
    struct Shared;
    struct CaptureGuard;

    QString m_toolPath;
    QStringList m_arguments;
    double m_timeout;
    QString m_tempRoot;
    double m_killDelay;
    // Held by every running capture too, so a capture that outlives its capturer stays sound.
    std::shared_ptr<Shared> m_shared;
};

} // namespace kelvandrum
