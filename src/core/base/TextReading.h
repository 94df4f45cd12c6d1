#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace kelvandrum {

class TextReading
{
public:
    virtual ~TextReading() = default;
    virtual QString serviceName() const = 0;
    // Whether a key for the service is saved. Awaited: the answer may come from the Secret Service,
    // which can take its time (or wait for the keyring to be unlocked).
    virtual QCoro::Task<bool> isReady() const = 0;
    // Fails with TextReadError; callers also accept any other exception.
    virtual QCoro::Task<QString> readText(QByteArray png) = 0;
};

} // namespace kelvandrum
