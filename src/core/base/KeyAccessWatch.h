#pragma once

#include <QObject>

namespace kelvandrum {

// Tells when keys that could not be read may have become readable: the key store's service
// appeared, or its keyring was unlocked. A reader that failed tries again then; nothing is
// promised (the keyring may still be locked). Signals arrive on the thread the watch lives on.
class KeyAccessWatch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~KeyAccessWatch() override = default;

Q_SIGNALS:
    void mayBeReadable();
};

} // namespace kelvandrum
