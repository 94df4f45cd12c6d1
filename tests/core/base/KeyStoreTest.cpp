/*
 * Checks that MemoryKeyStore keeps at most one key per account, with a later save replacing the
 * earlier one, and that KeyStoreError carries its case and status into its text and its equality.
 */
#include "base/KeyStore.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace kelvandrum;

TEST(MemoryKeyStoreTest, keepsOneKeyPerAccount)
{
    MemoryKeyStore store;
    EXPECT_EQ(store.key(QStringLiteral("a")), std::nullopt);
    // Removing an account that holds nothing must not throw.
    store.remove(QStringLiteral("a"));
    store.save(QByteArray("1"), QStringLiteral("a"));
    // The second save for "a" replaces "1".
    store.save(QByteArray("2"), QStringLiteral("a"));
    store.save(QByteArray("3"), QStringLiteral("b"));
    EXPECT_EQ(store.key(QStringLiteral("a")), QByteArray("2"));
    store.remove(QStringLiteral("a"));
    EXPECT_EQ(store.key(QStringLiteral("a")), std::nullopt);
    // Only account "b" is left after "a" is removed.
    EXPECT_EQ(store.keys().size(), 1);
}

TEST(KeyStoreError, describesItsCaseWithTheStatusAndComparesBoth)
{
    const KeyStoreError error(KeyStoreError::Case::readFailed, 2);
    EXPECT_EQ(error.kind(), KeyStoreError::Case::readFailed);
    EXPECT_EQ(error.status(), 2);
    // The status is written in parentheses after the case name.
    EXPECT_EQ(error.describe(), QStringLiteral("readFailed (2)"));
    EXPECT_STREQ(error.what(), "readFailed (2)");
    EXPECT_EQ(error, KeyStoreError(KeyStoreError::Case::readFailed, 2));
    EXPECT_NE(error, KeyStoreError(KeyStoreError::Case::readFailed, -1));
    EXPECT_NE(error, KeyStoreError(KeyStoreError::Case::saveFailed, 2));
}
