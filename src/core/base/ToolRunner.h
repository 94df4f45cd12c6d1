#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvandrum {

struct ToolResult {
    int exitCode = -1;  // -1 when the tool could not start
    QString output;     // stdout and stderr together, UTF-8 with invalid bytes replaced
    friend bool operator==(const ToolResult &, const ToolResult &) = default;
};

namespace ToolRunner {

// Runs a tool by absolute path with no shell in between, stdin from the null device, and waits for
// it. A path that is not absolute is refused like a tool that cannot start. An environment, when
// given, replaces the inherited one entirely (an empty map: no variables at all). No descriptor of
// ours leaks into the child. Blocks its calling thread: never call it on the main thread.
ToolResult run(const QString &path, const QStringList &arguments,
               const std::optional<QMap<QString, QString>> &environment = std::nullopt);

// Marks every descriptor from 3 up close-on-exec. Meant for QProcess::setChildProcessModifier, so
// it runs in the forked child and only makes async-signal-safe calls. Qt's own start-up pipe is
// close-on-exec already, so its report of a failed exec still gets through.
void markDescriptorsCloseOnExec() noexcept;

} // namespace ToolRunner

} // namespace kelvandrum
