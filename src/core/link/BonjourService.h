#pragma once

#include <QMap>
#include <QString>

namespace kelvandrum {

// A service that a listener advertises over mDNS: instance name (the device id), service type and
// TXT record ("id" and "name").
struct BonjourService {
    QString name;
    QString type;
    QMap<QString, QString> txt;
    friend bool operator==(const BonjourService &, const BonjourService &) = default;
};

} // namespace kelvandrum
