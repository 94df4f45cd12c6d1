#pragma once

#include <QString>

namespace kelvandrum {

// Makes `folder` (and missing parents of it) and checks that it is private: a directory, not a
// link, owned by us, mode 0700. Gives an empty text on success, else the reason for a log line.
// Used for every folder that holds scratch files (captures, update downloads).
QString preparePrivateFolder(const QString &folder);

} // namespace kelvandrum
