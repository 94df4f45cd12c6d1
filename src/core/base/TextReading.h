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
    virtual bool isReady() const = 0;
    // Fails with TextReadError; callers also accept any other exception.
    virtual QCoro::Task<QString> readText(QByteArray png) = 0;
};

} // namespace kelvandrum
