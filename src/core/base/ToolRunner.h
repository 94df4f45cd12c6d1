#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace kelvandrum {

struct ToolResult {
    int exitCode = -1;  // -1 when the tool could not start
    QString output;     // stdout and stderr together, UTF-8 with invalid bytes replaced
    // The tool printed more than the runner keeps: `output` holds only the first bytes.
    bool outputCut = false;
    friend bool operator==(const ToolResult &, const ToolResult &) = default;
};

namespace ToolRunner {

// The tools run this way print short reports. One that prints without end must not fill memory:
// output past this many bytes is read and dropped, so the tool never stalls on a full pipe.
inline constexpr qsizetype defaultOutputLimit = 1024 * 1024;

// Runs a tool by absolute path with no shell in between, stdin from the null device, and waits for
// it. A path that is not absolute is refused like a tool that cannot start. An environment, when
// given, replaces the inherited one entirely (an empty map: no variables at all). No descriptor of
// ours leaks into the child. Keeps the first `outputLimit` bytes of output (a multi-byte character
// cut at the limit reads as U+FFFD). Blocks its calling thread: never call it on the main thread.
ToolResult run(const QString &path, const QStringList &arguments,
               const std::optional<QMap<QString, QString>> &environment = std::nullopt,
               qsizetype outputLimit = defaultOutputLimit);

// The same run on the tool pool (base/BlockingCalls.h), awaited: for callers on the main thread.
QCoro::Task<ToolResult> runOnToolPool(QString path, QStringList arguments,
                                      std::optional<QMap<QString, QString>> environment = std::nullopt,
                                      qsizetype outputLimit = defaultOutputLimit);

// Marks every descriptor from 3 up close-on-exec. Meant for QProcess::setChildProcessModifier, so
// it runs in the forked child and only makes async-signal-safe calls. Qt's own start-up pipe is
// close-on-exec already, so its report of a failed exec still gets through.
void markDescriptorsCloseOnExec() noexcept;

} // namespace ToolRunner

} // namespace kelvandrum
