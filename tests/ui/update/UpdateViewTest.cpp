/*
 * Checks the update window's widgets over a real model: which labels and buttons are visible in
 * each state, which button is the default, and how Return, Escape, button clicks and window close
 * reach the model. ViewWorld wires a live model whose update polls a flag every 10 ms, so a test
 * keeps the update running and then sets finishUpdate to let it end with the scripted result.
 * Working states and the progress bar are checked on models built directly in a state. The helpers
 * look only at visible widgets, so hidden widgets belonging to other states do not count.
 */
#include "update/UpdateView.h"

#include "shell/Theme.h"
#include "update/UpdateText.h"
#include "update/UpdateViewModel.h"

#include "QtPrinters.h"
#include "TestAsync.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace kelvandrum;
using namespace kelvandrum::test;
using namespace std::chrono_literals;

namespace {

namespace S = UpdateWindowStates;

UpdateInfo offer(const char *text)
{
    // Builds offers the same way as the model tests: a parsed version plus a fixed 64-character
    // string and size 2048.
    return UpdateInfo{*AppVersion::parse(QString::fromLatin1(text)), QString(64, QLatin1Char('d')), 2048};
}

template<typename T>
QList<T *> shown(const QWidget &view)
{
    QList<T *> result;
    for (T *child : view.findChildren<T *>()) {
        if (child->isVisible())
            result.append(child);
    }
    return result;
}

QStringList texts(const QWidget &view)
{
    QStringList result;
    for (const QLabel *label : shown<QLabel>(view))
        result.append(label->text());
    return result;
}

QPushButton *button(const QWidget &view, const QString &title)
{
    for (QPushButton *b : shown<QPushButton>(view)) {
        if (b->text() == title)
            return b;
    }
    return nullptr;
}

// A live model whose update waits until the test lets it finish; counts what it was asked.
struct ViewWorld {
    // Opens on Ready for 2.0 by default. Passing nullopt opens the window on the check instead.
    explicit ViewWorld(std::optional<UpdateInfo> offering = offer("2.0"))
        : model(
              QStringLiteral("1.9"), std::move(offering),
              [this]() -> QCoro::Task<ManualCheckResult> {
                  ++checks;
                  co_return checkResult;
              },
              [this](UpdateInfo, std::function<void(UpdateStep)>) -> QCoro::Task<UpdateResult> {
                  ++updates;
                  // Polls the flag every 10 ms instead of waiting on a gate, so setting
                  // finishUpdate lets the update end at its next wake-up.
                  while (!finishUpdate)
                      co_await QCoro::sleepFor(10ms);
                  co_return updateResult;
              },
              [] {}, [this] { ++closes; })
        , view(&model)
    {
        view.show();
    }

    ManualCheckResult checkResult = ManualCheckResults::CouldNotCheck{};
    // Unless changed, a finished update fails at the install step.
    UpdateResult updateResult = UpdateResults::Failed{UpdateFailureKind::install};
    bool finishUpdate = false;
    int checks = 0;
    int updates = 0;
    int closes = 0;
    // The model is declared before the view, so it is built first for the view to take its address
    // and is destroyed after the view.
    UpdateViewModel model;
    UpdateView view;
};

TEST(UpdateViewTest, readyOffersTheUpdateWithReturnAndClosesWithEscapeOrLater)
{
    ViewWorld world;
    // 360 x 210 points, taller where the text needs it.
    EXPECT_EQ(world.view.width(), Theme::pixels(360));
    EXPECT_GE(world.view.size().height(), Theme::pixels(210));
    EXPECT_TRUE(texts(world.view).contains(UpdateText::readyTitle()));
    EXPECT_TRUE(texts(world.view).contains(QStringLiteral("1.9  \u2192  2.0")));
    EXPECT_TRUE(texts(world.view).contains(UpdateText::readyBody()));
    ASSERT_NE(button(world.view, UpdateText::later()), nullptr);
    ASSERT_NE(button(world.view, UpdateText::updateNow()), nullptr);
    // Update now is the default button, so Return starts the update.
    EXPECT_TRUE(button(world.view, UpdateText::updateNow())->isDefault());

    QTest::keyClick(&world.view, Qt::Key_Escape);
    EXPECT_EQ(world.closes, 1);
    QTest::mouseClick(button(world.view, UpdateText::later()), Qt::LeftButton);
    EXPECT_EQ(world.closes, 2);

    QTest::keyClick(&world.view, Qt::Key_Return);
    EXPECT_EQ(world.updates, 1);
    // Return ran the default button: one update started and the model shows Downloading at zero.
    EXPECT_EQ(world.model.state(), UpdateWindowState(S::Downloading{0}));
    // While it works there is no button, and neither Escape nor the window's close button closes it.
    EXPECT_TRUE(shown<QPushButton>(world.view).isEmpty());
    QTest::keyClick(&world.view, Qt::Key_Escape);
    // close() returns false, and no close is counted while the update runs.
    EXPECT_FALSE(world.view.close());
    EXPECT_EQ(world.closes, 2);
    EXPECT_TRUE(world.view.isVisible());

    world.finishUpdate = true;
    ASSERT_TRUE(spinUntil([&] { return std::holds_alternative<S::Failed>(world.model.state()); }));
    // The window's close button closes it again once the update has ended.
    EXPECT_FALSE(world.view.close());
    EXPECT_EQ(world.closes, 3);
}

TEST(UpdateViewTest, aFailureShowsItsDetailAndReturnTriesAgain)
{
    ViewWorld world;
    // With the flag already set, the update returns its install failure as soon as it runs.
    world.finishUpdate = true;
    QTest::mouseClick(button(world.view, UpdateText::updateNow()), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return std::holds_alternative<S::Failed>(world.model.state()); }));
    EXPECT_TRUE(texts(world.view).contains(UpdateText::failedTitle()));
    EXPECT_TRUE(texts(world.view).contains(UpdateText::failedInstall()));
    for (const QLabel *label : shown<QLabel>(world.view)) {
        if (label->text() == UpdateText::failedTitle()) {
            EXPECT_EQ(label->palette().color(QPalette::WindowText), Theme::failColor());
        }
    }
    ASSERT_NE(button(world.view, UpdateText::close()), nullptr);
    // After a failure, Try again is the default button, so Return starts a second update.
    EXPECT_TRUE(button(world.view, UpdateText::tryAgain())->isDefault());
    QTest::keyClick(&world.view, Qt::Key_Return);
    EXPECT_EQ(world.updates, 2);
    ASSERT_TRUE(spinUntil([&] { return std::holds_alternative<S::Failed>(world.model.state()); }));
    QTest::mouseClick(button(world.view, UpdateText::close()), Qt::LeftButton);
    EXPECT_EQ(world.closes, 1);
}

TEST(UpdateViewTest, checkingHasNoButtonYetEscapeCloses)
{
    ViewWorld world(std::nullopt);
    // Without an offer, the only visible label is the checking text.
    EXPECT_EQ(texts(world.view), QStringList{UpdateText::checking()});
    EXPECT_TRUE(shown<QPushButton>(world.view).isEmpty());
    // Escape closes even during the check, because CheckingForUpdates allows closing.
    QTest::keyClick(&world.view, Qt::Key_Escape);
    EXPECT_EQ(world.closes, 1);
}

TEST(UpdateViewTest, upToDateShowsTheMarkInTheOkColourAndOkCloses)
{
    ViewWorld world(std::nullopt);
    world.checkResult = ManualCheckResults::UpToDate{QStringLiteral("1.9")};
    world.model.startCheck();
    ASSERT_TRUE(spinUntil([&] { return std::holds_alternative<S::UpToDate>(world.model.state()); }));
    const QList<QLabel *> labels = shown<QLabel>(world.view);
    // Exactly two visible labels: the tick mark in the ok colour and a wrapping sentence that
    // names the running version.
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("\u2713"));
    EXPECT_EQ(labels[0]->palette().color(QPalette::WindowText), Theme::okColor());
    EXPECT_EQ(labels[1]->text(), QStringLiteral("Kelvandrum 1.9 is the newest version."));
    EXPECT_TRUE(labels[1]->wordWrap());
    // Return presses the default OK button, which closes the window.
    QTest::keyClick(&world.view, Qt::Key_Return);
    EXPECT_EQ(world.closes, 1);
}

TEST(UpdateViewTest, couldNotCheckSaysSoAndOkCloses)
{
    ViewWorld world(std::nullopt);
    world.model.startCheck();
    ASSERT_TRUE(spinUntil([&] { return std::holds_alternative<S::CouldNotCheck>(world.model.state()); }));
    EXPECT_EQ(texts(world.view), QStringList{UpdateText::couldNotCheck()});
    QTest::mouseClick(button(world.view, UpdateText::ok()), Qt::LeftButton);
    EXPECT_EQ(world.closes, 1);
}

TEST(UpdateViewTest, downloadingFillsTheBarWithTheFractionWithinItsRange)
{
    // Each tuple holds a fraction, the percent text it should show, and the share of the bar that
    // should be filled. 1.7 clamps to a full bar and 100%.
    for (const auto &[fraction, percent, filled] : {std::tuple{0.0, "0%", 0.0}, std::tuple{0.425, "43%", 0.425},
                                                   std::tuple{1.7, "100%", 1.0}}) {
        UpdateViewModel model(S::Downloading{fraction}, QStringLiteral("1.9"), QStringLiteral("2.0"));
        UpdateView view(&model);
        view.show();
        const QList<QProgressBar *> bars = shown<QProgressBar>(view);
        ASSERT_EQ(bars.size(), 1);
        // The fill is measured relative to the bar's own range, so any minimum and maximum work.
        // For 0.425 the bar must hold exactly 0.425 while the text shows 43%.
        EXPECT_DOUBLE_EQ(double(bars[0]->value() - bars[0]->minimum()) / (bars[0]->maximum() - bars[0]->minimum()), filled);
        EXPECT_TRUE(texts(view).contains(QLatin1String(percent)));
        EXPECT_TRUE(texts(view).contains(UpdateText::downloading()));
    }
}

TEST(UpdateViewTest, workingStatesShowTheirTitleAndNoButton)
{
    for (const auto &[state, title] :
         {std::pair{UpdateWindowState(S::Checking{}), UpdateText::checkingDownload()},
          std::pair{UpdateWindowState(S::Installing{}), UpdateText::installing()},
          std::pair{UpdateWindowState(S::Restarting{}), UpdateText::restarting()}}) {
        UpdateViewModel model(state, QStringLiteral("1.9"), QStringLiteral("2.0"));
        UpdateView view(&model);
        view.show();
        EXPECT_TRUE(texts(view).contains(title));
        EXPECT_TRUE(texts(view).contains(QStringLiteral("1.9  \u2192  2.0")));
        // The installing caption appears only in Installing, not in Checking or Restarting.
        EXPECT_EQ(texts(view).contains(UpdateText::installingCaption()), std::holds_alternative<S::Installing>(state));
        EXPECT_TRUE(shown<QPushButton>(view).isEmpty());
    }
}

TEST(UpdateViewTest, aLongVersionLineShrinksToOneLine)
{
    const QString longer = QStringLiteral("123456.123456.123456.123456");
    // One very long version is used for both sides, so the line with its arrow is wider than the
    // window.
    UpdateViewModel model(S::Ready{longer, longer}, longer, longer);
    UpdateView view(&model);
    view.show();
    const QLabel *line = view.findChild<QLabel *>(QStringLiteral("versionLine"));
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->wordWrap());
    EXPECT_LT(line->font().pointSizeF(), Theme::versionJumpFont().pointSizeF());
    // The version line stays on a single line and its font shrinks below the theme's version font,
    // but never under 60% of it. The 0.01 allows for floating-point rounding.
    EXPECT_GE(line->font().pointSizeF(), Theme::versionJumpFont().pointSizeF() * 0.6 - 0.01);
}

} // namespace
