#pragma once

#include "base/KeyAccessWatch.h"

#include <memory>

namespace kelvandrum {

// Watches the Secret Service on the session bus: `mayBeReadable` when the service appears on the
// bus and when one of its collections is made or changes (an unlock changes a collection's
// Locked property). Without a session bus it never reports. Main thread.
class SecretServiceWatch final : public KeyAccessWatch
{
    Q_OBJECT
public:
    explicit SecretServiceWatch(QObject *parent = nullptr);
    ~SecretServiceWatch() override;

private Q_SLOTS:
    void changed();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kelvandrum
