#pragma once

#include "base/AppVersion.h"
#include "update/UpdatePorts.h"

#include <QPointer>

namespace kelvandrum {

class UpdateNetwork;

// Fetches the package a feed entry names into a new file (mode 0600, created exclusively, never
// through a link) in the given folder, hashing it while it streams in, and keeps it only when it
// holds exactly the promised bytes with the promised SHA-256. The body is never held whole: one
// block of 64 KiB at a time. A failure removes the file this download made and nothing else.
// Logs one line per download under "update". Runs on the network's thread.
class UpdateDownloader final : public UpdateDownloading
{
public:
    UpdateDownloader(UpdateNetwork &network, AppVersion runningVersion);

    // Fails with UpdateDownloadFailure. `progress` is called on the calling thread.
    QCoro::Task<QString> download(UpdateInfo info, QString into, std::function<void(double)> progress) override;

private:
    QPointer<UpdateNetwork> m_network;
    AppVersion m_runningVersion;
};

} // namespace kelvandrum
