/*
 * Reads a package's Distribution XML into product and bundle facts in one forward pass over every
 * element at any depth. It then checks those facts against the expected app: there must be a
 * single product, and every bundle must name the app.
 */
#include "update/DistributionFacts.h"

#include "base/AppInfo.h"

#include <QXmlStreamReader>

namespace kelvandrum {

namespace {

std::optional<QString> attribute(const QXmlStreamAttributes &attributes, QLatin1String name)
{
    // A missing attribute gives none rather than empty text, so an element without an id never
    // equals a real identifier.
    if (!attributes.hasAttribute(name))
        return std::nullopt;
    return attributes.value(name).toString();
}

} // namespace

std::optional<DistributionFacts> DistributionFacts::parse(const QByteArray &xml)
{
    // QXmlStreamReader never fetches an external entity: with no entity resolver set, a reference
    // to one is passed over as an unresolved reference.
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(false);
    DistributionFacts facts;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = reader.name();
        if (name == QLatin1String("product")) {
            facts.products.append(Product{attribute(reader.attributes(), QLatin1String("id")),
                                          attribute(reader.attributes(), QLatin1String("version"))});
        } else if (name == QLatin1String("bundle")) {
            facts.bundleIDs.append(attribute(reader.attributes(), QLatin1String("id")));
        }
    }
    // Malformed markup or a premature end sets the error, and any facts gathered before it are
    // dropped.
    if (reader.hasError())
        return std::nullopt;
    return facts;
}

bool DistributionFacts::matches(const AppVersion &expected) const
{
    if (products.size() != 1)
        return false;
    const Product &product = products.first();
    if (product.id != QString::fromLatin1(AppInfo::installerPackageID))
        return false;
    // A missing version is parsed as empty text. Any version that does not parse, or differs from
    // the expected one, refuses the package.
    const std::optional<AppVersion> version = AppVersion::parse(product.version.value_or(QString()));
    if (!version || !(*version == expected))
        return false;
    if (bundleIDs.isEmpty())
        return false;
    // One bundle without an id, or with another id, is enough to refuse. For example, two bundles
    // where the second lacks an id give false.
    for (const std::optional<QString> &id : bundleIDs) {
        if (id != QString::fromLatin1(AppInfo::bundleID))
            return false;
    }
    return true;
}

} // namespace kelvandrum
