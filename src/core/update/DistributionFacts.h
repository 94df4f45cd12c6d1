#pragma once

#include "base/AppVersion.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace kelvandrum {

// What an expanded package's Distribution file says: its product elements and the identifiers of
// its bundle elements, in document order, wherever they stand.
struct DistributionFacts {
    struct Product {
        std::optional<QString> id;
        std::optional<QString> version;
    };
    QList<Product> products;
    QList<std::optional<QString>> bundleIDs;

    // None when the bytes are not well-formed XML. Entities are never loaded from anywhere: a
    // reference to an external one is skipped unread.
    static std::optional<DistributionFacts> parse(const QByteArray &xml);

    // Exactly one product, ours, in the expected version (compared by parts); at least one bundle,
    // and every bundle the app itself.
    bool matches(const AppVersion &expected) const;
};

} // namespace kelvandrum
