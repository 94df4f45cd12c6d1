/*
 * Gets one string from the top dictionary of a bundle's Info.plist. bundleString checks the folder
 * and reads the file under a size cap, then hands the bytes to topString. topString walks plist >
 * dict, pairing each key element with the element after it, and keeps the value only if the whole
 * document parses.
 */
#include "base/PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace kelvandrum::PropertyList {

namespace {

std::optional<QString> topString(const QByteArray &xml, const QString &key)
{
    // QXmlStreamReader never fetches an external entity, so the DOCTYPE's address is not read.
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("plist"))
        return std::nullopt;
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("dict"))
        return std::nullopt;
    std::optional<QString> found;
    bool keyMatched = false;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("key")) {
            keyMatched = reader.readElementText() == key;
            continue;
        }
        // Only the first match is kept, so a repeated key is ignored; a key followed by a
        // non-string element gives none.
        if (keyMatched && reader.name() == QLatin1String("string") && !found)
            found = reader.readElementText();
        else
            reader.skipCurrentElement();
        keyMatched = false;
    }
    // The whole list is read: a value followed by broken XML is not taken.
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        return std::nullopt;
    return found;
}

} // namespace

std::optional<QString> bundleString(const QString &bundlePath, const QString &key)
{
    if (!QFileInfo(bundlePath).isDir())
        return std::nullopt;
    QFile file(bundlePath + QStringLiteral("/Contents/Info.plist"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte past the limit tells a file of exactly maxBytes, which is taken, from a larger one.
    const QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return topString(bytes, key);
}

} // namespace kelvandrum::PropertyList
