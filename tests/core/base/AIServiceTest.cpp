/*
 * Checks what the program keeps about its one AI service. It tests how stored text maps back to
 * the service, the service's fixed labels and model table, and how its key is read from and
 * written to a key store. The key tests use an in-memory store and a failing store. Together they
 * check trimming, UTF-8 decoding, blank keys and which store errors reach the caller.
 */
#include "base/AIService.h"
#include "text/TextReadError.h"

#include "FailingKeyStore.h"
#include "base/KeyStore.h"
#include "RowName.h"

#include <gtest/gtest.h>

using namespace kelvandrum;
using kelvandrum::test::FailingKeyStore;

// One row of the raw-value table: the text to parse and the service it must give, or nullopt where
// the text has to be refused.
struct RawValueRow {
    const char *name;
    QString raw;
    std::optional<AIService> service;
};

class AIServiceRawValueTest : public ::testing::TestWithParam<RawValueRow> {};

TEST_P(AIServiceRawValueTest, fromRawValue)
{
    // Matching is exact, so only the stored spelling maps back to the service; the display name, a
    // leading space and empty text all give nullopt.
    EXPECT_EQ(AIServices::fromRawValue(GetParam().raw), GetParam().service);
}

INSTANTIATE_TEST_SUITE_P(AIService, AIServiceRawValueTest,
                         ::testing::Values(RawValueRow{"stored", QStringLiteral("openai"), AIService::openAI},
                                           RawValueRow{"displayName", QStringLiteral("OpenAI"), std::nullopt},
                                           RawValueRow{"other", QStringLiteral("anthropic"), std::nullopt},
                                           RawValueRow{"padded", QStringLiteral(" openai"), std::nullopt},
                                           RawValueRow{"empty", QString(), std::nullopt}),
                         RowName());

TEST(AIService, factsOfTheOneService)
{
    EXPECT_EQ(AIServices::rawValue(AIService::openAI), QStringLiteral("openai"));
    EXPECT_EQ(AIServices::displayName(AIService::openAI), QStringLiteral("OpenAI"));
    EXPECT_EQ(AIServices::shortName(AIService::openAI), QStringLiteral("OpenAI"));
    EXPECT_EQ(AIServices::keyPlaceholder(AIService::openAI), QStringLiteral("sk-\u2026"));
    EXPECT_EQ(AIServices::keyPageURL(AIService::openAI), QStringLiteral("https://platform.openai.com/api-keys"));
    // The prompt's length is pinned exactly, so any edit to its wording fails here as well as in
    // the prefix check below.
    EXPECT_EQ(AIServices::readTextPrompt().size(), 163);
    EXPECT_TRUE(AIServices::readTextPrompt().startsWith(QStringLiteral("Extract the visible text")));
}

TEST(AIService, modelTableInPickerOrderWithDefaultFirst)
{
    // Order matters: the picker shows the models in this order, and defaultModelID must return the
    // id of the first entry.
    const QList<AIModel> expected{
        {QStringLiteral("gpt-5-mini"), QStringLiteral("GPT-5 mini \u2014 balanced")},
        {QStringLiteral("gpt-5.4-mini"), QStringLiteral("GPT-5.4 mini \u2014 newer")},
        {QStringLiteral("gpt-5.4-nano"), QStringLiteral("GPT-5.4 nano \u2014 lowest cost")},
        {QStringLiteral("gpt-5.4"), QStringLiteral("GPT-5.4 \u2014 best quality")},
    };
    EXPECT_EQ(AIServices::openAIModels(), expected);
    EXPECT_EQ(AIServices::models(AIService::openAI), expected);
    EXPECT_EQ(AIServices::defaultModelID(AIService::openAI), expected.first().id);
}

// A byte string as the store holds it and the key savedKey must give from it; the nullopt rows
// cover blank and undecodable bytes.
struct SavedKeyRow {
    const char *name;
    QByteArray stored;
    std::optional<QString> key;
};

class AIServiceSavedKeyTest : public ::testing::TestWithParam<SavedKeyRow> {};

TEST_P(AIServiceSavedKeyTest, readsTrimmedKey)
{
    MemoryKeyStore keys;
    // The bytes are saved under the account name savedKey reads; a later test shows that an entry
    // under another name is ignored.
    keys.save(GetParam().stored, QStringLiteral("openai"));
    EXPECT_EQ(AIServices::savedKey(keys), GetParam().key);
}

// Trimming removes spaces, tabs, CR and LF at both ends. Bytes that are not valid UTF-8, such as a
// lone lead byte at the end in truncatedUtf8, give no key rather than a partly decoded one.
INSTANTIATE_TEST_SUITE_P(
    AIService, AIServiceSavedKeyTest,
    ::testing::Values(SavedKeyRow{"plain", "sk-abc123", QStringLiteral("sk-abc123")},
                      SavedKeyRow{"spacesAndLineFeed", "  sk-abc123\n", QStringLiteral("sk-abc123")},
                      SavedKeyRow{"tabsAndCarriageReturn", "\tsk-abc\r\n", QStringLiteral("sk-abc")},
                      SavedKeyRow{"onlyWhiteSpace", " \n\t ", std::nullopt},
                      SavedKeyRow{"empty", "", std::nullopt},
                      SavedKeyRow{"notUtf8", QByteArray("sk-\xff\xfe", 5), std::nullopt},
                      SavedKeyRow{"truncatedUtf8", QByteArray("sk-\xc3", 4), std::nullopt}),
    RowName());

TEST(AIService, nothingStoredOrOtherAccountIsNoKey)
{
    MemoryKeyStore keys;
    EXPECT_EQ(AIServices::savedKey(keys), std::nullopt);
    // An entry under a differently cased account name does not count as the service's key.
    keys.save("sk-abc", QStringLiteral("OpenAI"));
    EXPECT_EQ(AIServices::savedKey(keys), std::nullopt);
}

TEST(AIService, failingStoreReadsAsNoKeyButSaveErrorPassesThrough)
{
    FailingKeyStore keys;
    // Reading turns the store's failure into no key. Saving must let KeyStoreError reach the
    // caller, here with case saveFailed and code -1.
    EXPECT_EQ(AIServices::savedKey(keys), std::nullopt);
    try {
        AIServices::saveKey(QStringLiteral("sk-abc"), keys);
        FAIL() << "saveKey swallowed the store's error";
    } catch (const KeyStoreError &error) {
        EXPECT_EQ(error, KeyStoreError(KeyStoreError::Case::saveFailed, -1));
    }
}

TEST(AIService, saveKeyStoresTrimmedUtf8AndBlankReadsAsNone)
{
    MemoryKeyStore keys;
    // The key is trimmed before it is stored and is written as UTF-8, so each accented e takes two
    // bytes.
    AIServices::saveKey(QStringLiteral("  sk-\u00e9t\u00e9 \n"), keys);
    EXPECT_EQ(keys.keys().value(QStringLiteral("openai")), QByteArray("sk-\xc3\xa9t\xc3\xa9"));
    EXPECT_EQ(AIServices::savedKey(keys), QStringLiteral("sk-\u00e9t\u00e9"));

    // A blank key still writes an entry, holding empty bytes, and reading that entry back gives
    // nullopt, just like a missing entry.
    AIServices::saveKey(QStringLiteral(" \n "), keys);
    ASSERT_TRUE(keys.keys().contains(QStringLiteral("openai")));
    EXPECT_EQ(keys.keys().value(QStringLiteral("openai")), QByteArray());
    EXPECT_EQ(AIServices::savedKey(keys), std::nullopt);
}

TEST(AIService, errorEqualityByCaseAndMessage)
{
    // Errors compare by case and, for service errors, also by message; what() gives the case name
    // as text.
    EXPECT_EQ(TextReadError::service(QStringLiteral("HTTP 500")), TextReadError::service(QStringLiteral("HTTP 500")));
    EXPECT_NE(TextReadError::service(QStringLiteral("HTTP 500")), TextReadError::service(QStringLiteral("HTTP 502")));
    EXPECT_NE(TextReadError(TextReadError::Case::noKey), TextReadError(TextReadError::Case::tooBig));
    EXPECT_STREQ(TextReadError(TextReadError::Case::unreadableReply).what(), "unreadableReply");
}
