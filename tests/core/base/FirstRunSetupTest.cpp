#include "base/FirstRunSetup.h"
#include "base/SettingsStore.h"
#include "base/TextReading.h"

#include "QtPrinters.h"
#include "RowName.h"
#include "TestAsync.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>


using namespace kelvandrum;

namespace {

class FixedReader final : public TextReading
{
public:
    explicit FixedReader(bool ready) : m_ready(ready) {}
    QString serviceName() const override { return QStringLiteral("OpenAI"); }
    QCoro::Task<bool> isReady() const override { co_return m_ready; }
    QCoro::Task<QString> readText(QByteArray) override { co_return QString(); }

private:
    bool m_ready;
};

enum class Reader { none, notReady, ready };

struct StepsCase {
    const char *name;
    bool permissionsMissing;
    Reader reader;
    bool paired;
    QList<FirstRunStep> expected;
};

class FirstRunStepsTest : public ::testing::TestWithParam<StepsCase>
{
protected:
    void SetUp() override { QFile::remove(SettingsStore::fileFor(domain())); }
    void TearDown() override { QFile::remove(SettingsStore::fileFor(domain())); }
    // One file per process: ctest runs the cases of this table side by side.
    static QString domain()
    {
        return QStringLiteral("com.ostravelmund.kelvandrum.tests.firstrun-") + QString::number(QCoreApplication::applicationPid());
    }
};

TEST_P(FirstRunStepsTest, OffersTheStepsThatAreNotDone)
{
    const StepsCase &row = GetParam();
    SettingsStore settings(domain());
    if (row.paired)
        settings.setPairedMac(PairedMac{QStringLiteral("0F6C2B1E-5D44-4D0B-9E8A-2C7A1B3D4E5F"), QStringLiteral("Studio")});
    FixedReader notReady(false);
    FixedReader ready(true);
    const TextReading *reader = row.reader == Reader::none ? nullptr : row.reader == Reader::ready ? &ready : &notReady;

    EXPECT_EQ(kelvandrum::test::await(FirstRunSetup::steps(row.permissionsMissing, settings, reader)), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Setups, FirstRunStepsTest,
    ::testing::Values(
        StepsCase{"nothingDone", true, Reader::none, false,
                  {FirstRunStep::permissions, FirstRunStep::getTextKey, FirstRunStep::pairing}},
        StepsCase{"everythingDone", false, Reader::ready, true, {}},
        StepsCase{"readerNotReady", false, Reader::notReady, true, {FirstRunStep::getTextKey}},
        StepsCase{"onlyPermissions", true, Reader::ready, true, {FirstRunStep::permissions}},
        StepsCase{"onlyPairing", false, Reader::ready, false, {FirstRunStep::pairing}},
        StepsCase{"permissionsAndPairing", true, Reader::ready, false,
                  {FirstRunStep::permissions, FirstRunStep::pairing}}),
    RowName());

} // namespace
