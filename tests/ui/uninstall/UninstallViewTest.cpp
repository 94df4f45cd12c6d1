/*
 * Drives the uninstall window through its confirm, working and done phases by clicking and
 * pressing keys on real widgets found by object name, then checks both what is on screen and the
 * model's state. The fixture builds a model whose run callback records the screenshots choice and
 * captures the note text and control enablement at the moment the run executes, then returns the
 * report the test filled in beforehand. The cancel and quit callbacks only count calls, so each
 * test can assert which key or click reached which of them. A test must set the report before
 * clicking Uninstall, because the run reads it only when it executes.
 */
#include "uninstall/UninstallView.h"

#include "shell/Theme.h"
#include "uninstall/UninstallText.h"

#include "QtPrinters.h"
#include "TestAsync.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvandrum;
using kelvandrum::test::spinUntil;

namespace {

// The window over a model whose run gives `report` and records what the view showed meanwhile.
class UninstallViewTest : public ::testing::Test
{
protected:
    // The callbacks capture this, so they read report and write the counters when the model calls
    // them, not when SetUp runs. That is why tests can fill the report after SetUp but before
    // runToDone.
    void SetUp() override
    {
        auto *model = new UninstallViewModel(
            [this](bool also) {
                // One entry per run, holding the checkbox choice passed to it, so a test can check
                // both that exactly one run happened and which choice reached it.
                runs.append(also);
                // What is on screen while the uninstall blocks the thread.
                shownWhileRunning = note()->text();
                // True if any of the three controls is still enabled while the run blocks, meaning
                // the view did not lock its controls before starting the work.
                controlsEnabledWhileRunning = box()->isEnabled() || button("cancel")->isEnabled()
                    || button("uninstall")->isEnabled();
                return report;
            },
            [this] { ++cancels; }, [this] { ++quits; });
        view = std::make_unique<UninstallView>(model);
        view->show();
        // The window must actually be mapped before tests compare widget geometry and visibility.
        // An assertion failure here stops the test before its body runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // The lookup is by object name and returns null when no child has that name. Callers that
    // dereference the result rely on the view naming its buttons "cancel", "uninstall" and "quit".
    QPushButton *button(const char *name) const { return view->findChild<QPushButton *>(QString::fromLatin1(name)); }
    QCheckBox *box() const { return view->findChild<QCheckBox *>(QStringLiteral("alsoScreenshots")); }
    QLabel *note() const { return view->findChild<QLabel *>(QStringLiteral("note")); }
    UninstallViewModel *model() const { return view->model(); }

    void clickButton(const char *name)
    {
        QPushButton *b = button(name);
        // In gtest, a failed assertion inside a void helper returns only from the helper.
        // Streaming the name shows which button was missing.
        ASSERT_TRUE(b) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    void runToDone()
    {
        clickButton("uninstall");
        // The event loop is spun until the model reports done, so the run callback and the view's
        // switch to the done content have both happened before the test reads widgets.
        ASSERT_TRUE(spinUntil([&] { return model()->isDone(); }));
    }

    // Left default-constructed; tests fill removed, failed, notNeeded and screenshotsKept before
    // running.
    UninstallReport report;
    QList<bool> runs;
    int cancels = 0;
    int quits = 0;
    QString shownWhileRunning;
    // Starts true, so if the run never executes, the later expectation of false fails instead of
    // passing by default.
    bool controlsEnabledWhileRunning = true;
    // Declared last, so it is destroyed first, before the fields that its model's callbacks write
    // to.
    std::unique_ptr<UninstallView> view;
};

TEST_F(UninstallViewTest, ConfirmShowsTheTextsAndReturnOrEscapeCancel)
{
    // 360 x 380 points, taller where the text needs it.
    EXPECT_EQ(view->width(), Theme::pixels(360));
    // The width is fixed, but the height is only a minimum, because the window may grow with its
    // text.
    EXPECT_GE(view->height(), Theme::pixels(380));
    // No confirm text is cut: each wrapping label has the height its text needs.
    for (QLabel *label : view->findChildren<QLabel *>()) {
        // Hidden labels and non-wrapping labels are skipped. heightForWidth gives the height the
        // label's text needs at its current width.
        if (label->isVisible() && label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
        }
    }
    EXPECT_EQ(view->windowTitle(), QStringLiteral("Uninstall Kelvandrum"));
    for (const QString &bullet : UninstallText::bullets()) {
        const auto labels = view->findChildren<QLabel *>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel *l) { return l->text() == bullet; }))
            << bullet.toStdString();
    }
    EXPECT_EQ(note()->text(), UninstallText::pairedMacStays());

    // No widget is given focus first, so Return reaches the dialog's default button, which is
    // Cancel.
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(cancels, 1);
    // Return with the focus on Uninstall still presses Cancel, the default button.
    button("uninstall")->setFocus();
    QTest::keyClick(button("uninstall"), Qt::Key_Return);
    EXPECT_EQ(cancels, 2);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(cancels, 3);
    // Pending events are flushed so that any run queued by a key press would have shown up in runs
    // before it is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(runs.isEmpty());
    EXPECT_TRUE(model()->isConfirming());
}

TEST_F(UninstallViewTest, BoxThenUninstallRunsWithScreenshotsAndWorkingDisablesEverything)
{
    // The box's label toggles it, as a person clicks it.
    auto *label = view->findChild<QLabel *>(QStringLiteral("alsoScreenshotsLabel"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), UninstallText::alsoScreenshots());
    // A click on the label alone must flip the model's choice, just like a click on the box
    // itself.
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_TRUE(model()->alsoScreenshots());
    QTest::mouseClick(box(), Qt::LeftButton);
    EXPECT_FALSE(model()->alsoScreenshots());
    QTest::mouseClick(box(), Qt::LeftButton);
    EXPECT_TRUE(box()->isChecked());
    clickButton("uninstall");
    // Once Uninstall is pressed, the label no longer toggles the box.
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_TRUE(box()->isChecked()) << "the choice cannot change once Uninstall is pressed";

    // Working: the same content, every control disabled, the note replaced, Escape and close do nothing.
    EXPECT_TRUE(model()->isWorking());
    EXPECT_FALSE(box()->isEnabled());
    EXPECT_FALSE(button("cancel")->isEnabled());
    EXPECT_FALSE(button("uninstall")->isEnabled());
    // The working phase replaces the note while the rest of the confirm content stays.
    EXPECT_EQ(note()->text(), QStringLiteral("Uninstalling…"));
    QTest::keyClick(view.get(), Qt::Key_Escape);
    QTest::keyClick(view.get(), Qt::Key_Return);
    // close() returns false when the window refuses to close. No cancel is counted, so the refusal
    // does not turn into a cancel either.
    EXPECT_FALSE(view->close());
    EXPECT_EQ(cancels, 0);

    ASSERT_TRUE(spinUntil([&] { return model()->isDone(); }));
    EXPECT_EQ(runs, QList<bool>{true});
    // This was captured inside the run, so it shows the note had already changed before the
    // blocking work began.
    EXPECT_EQ(shownWhileRunning, QStringLiteral("Uninstalling…"));
    EXPECT_FALSE(controlsEnabledWhileRunning);
    // Finishing the run keeps the window open on its done content.
    EXPECT_TRUE(view->isVisible());
}

TEST_F(UninstallViewTest, DoneListsFailuresInOrderAndColourAndReturnQuits)
{
    // Two removed items, one failure without a path and one with a path, and kept screenshots. The
    // view must render all of this.
    report.removed = {UninstallItem::loginItem, UninstallItem::keys};
    report.failed = {{UninstallItem::permissions, std::nullopt},
                     {UninstallItem::app, QStringLiteral("/usr/local/bin/kelvandrum")}};
    report.screenshotsKept = true;
    runToDone();

    EXPECT_EQ(view->windowTitle(), QStringLiteral("Kelvandrum is uninstalled"));
    EXPECT_EQ(button("cancel")->isVisible(), false) << "no control of the confirm content remains";
    EXPECT_FALSE(box()->isVisible());
    auto *removed = view->findChild<QWidget *>(QStringLiteral("removed"));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->findChild<QLabel *>(QStringLiteral("rowText"))->text(), model()->removedText());

    const QList<UninstallLeftLine> lines = model()->leftLines();
    // The expected count comes from this report. Kind and text are read from the model, so the
    // loop checks that the view renders whatever lines the model computes, in the same order,
    // named leftLine0 upward.
    ASSERT_EQ(lines.size(), 3);
    for (int i = 0; i < lines.size(); ++i) {
        auto *row = view->findChild<QWidget *>(QStringLiteral("leftLine%1").arg(i));
        ASSERT_TRUE(row) << i;
        const QList<QLabel *> labels = row->findChildren<QLabel *>();
        ASSERT_EQ(labels.size(), 2);
        const bool failed = lines[i].kind == UninstallLeftLine::Kind::fail;
        // Each row has a mark label followed by a text label. A failure gets a cross mark and
        // every other line gets a bullet.
        EXPECT_EQ(labels[0]->text(), failed ? QStringLiteral("✕") : QStringLiteral("•"));
        EXPECT_EQ(labels[1]->text(), lines[i].text);
        for (QLabel *label : labels) {
            // The colour is read from each label's palette, so both the mark and the text of a
            // failed line must use the fail colour.
            const QColor shown = label->palette().color(QPalette::WindowText);
            if (failed)
                EXPECT_EQ(shown, Theme::failColor()) << i;
            else
                EXPECT_NE(shown, Theme::failColor()) << i;
        }
    }
    auto *kept = view->findChild<QLabel *>(QStringLiteral("kept"));
    ASSERT_TRUE(kept);
    // The report kept screenshots, so the test expects keptText to hold a value and dereferences
    // it.
    EXPECT_EQ(kept->text(), *model()->keptText());

    // Escape has no effect once done; Return and the close button quit.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(cancels, 0);
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(quits, 1);
    // The close is refused, yet it still counts as a quit. The window's close button acts as Quit
    // in the done phase.
    EXPECT_FALSE(view->close());
    EXPECT_EQ(quits, 2);
    QTest::mouseClick(button("quit"), Qt::LeftButton);
    EXPECT_EQ(quits, 3);
}

TEST_F(UninstallViewTest, StepsWithNothingToDoHereShowQuietlyAndTheProgramFilesLineSaysHowTheyGo)
{
    // What an uninstall gives on a usual Linux computer.
    report.removed = {UninstallItem::loginItem, UninstallItem::keys, UninstallItem::leftovers};
    // The two not-needed steps must appear together in one muted row, not as failures.
    report.notNeeded = {UninstallItem::permissions, UninstallItem::app};
    report.screenshotsKept = true;
    runToDone();
    QCoreApplication::processEvents();

    auto *notNeeded = view->findChild<QWidget *>(QStringLiteral("notNeeded"));
    ASSERT_TRUE(notNeeded);
    EXPECT_TRUE(notNeeded->isVisible());
    EXPECT_EQ(notNeeded->findChild<QLabel *>(QStringLiteral("rowText"))->text(), model()->notNeededText());
    for (QLabel *label : notNeeded->findChildren<QLabel *>())
        EXPECT_EQ(label->foregroundRole(), QPalette::PlaceholderText) << label->text().toStdString();
    for (QLabel *label : view->findChildren<QLabel *>()) {
        EXPECT_NE(label->text(), QStringLiteral("✕")) << "no failure line";
        EXPECT_NE(label->palette().color(QPalette::WindowText), Theme::failColor()) << label->text().toStdString();
    }
    // The second left line, at index 1, is the one about program files, and its text is fixed.
    auto *programFiles = view->findChild<QWidget *>(QStringLiteral("leftLine1"));
    ASSERT_TRUE(programFiles);
    EXPECT_EQ(programFiles->findChild<QLabel *>(QStringLiteral("rowText"))->text(), UninstallText::programFilesLine());
    // A few lines fit in the list area, so the scroll area shows no vertical bar.
    EXPECT_FALSE(view->findChild<QScrollArea *>(QStringLiteral("left"))->verticalScrollBar()->isVisible())
        << "the lines fit: no scroll bar";
}

TEST_F(UninstallViewTest, ALongListScrollsWhileTheRemovedLineAndQuitStay)
{
    // Twelve failures. The last row the test looks up is leftLine12, so the list has thirteen rows
    // counting from zero.
    for (int i = 0; i < 12; ++i)
        report.failed.append({UninstallItem::leftovers, QStringLiteral("/a/rather/long/path/number/%1/Kelvandrum").arg(i)});
    runToDone();
    QCoreApplication::processEvents();

    auto *scroll = view->findChild<QScrollArea *>(QStringLiteral("left"));
    ASSERT_TRUE(scroll);
    QScrollBar *bar = scroll->verticalScrollBar();
    // A maximum above zero means the content is taller than the scroll area.
    ASSERT_GT(bar->maximum(), 0) << "the list is longer than its area";
    QPushButton *quit = button("quit");
    auto *removed = view->findChild<QWidget *>(QStringLiteral("removed"));
    // Positions are mapped into window coordinates before scrolling, so comparing them afterwards
    // shows that only the list moved.
    const QRect quitBefore(quit->mapTo(view.get(), QPoint()), quit->size());
    const QPoint removedBefore = removed->mapTo(view.get(), QPoint());
    EXPECT_LE(quitBefore.bottom(), view->height()) << "Quit stays inside the window";

    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    // Scrolling to the bar's maximum must bring the last row into view, which gives it a non-empty
    // visible region.
    auto *last = view->findChild<QWidget *>(QStringLiteral("leftLine12"));
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->visibleRegion().isEmpty() == false) << "the last line scrolled into view";
    EXPECT_EQ(QRect(quit->mapTo(view.get(), QPoint()), quit->size()), quitBefore);
    EXPECT_EQ(removed->mapTo(view.get(), QPoint()), removedBefore);
}

TEST(UninstallViewWindowTest, CancelClosesTheWindowItMade)
{
    int quits = 0;
    // Built by the factory with a run that returns an empty report and a quit callback that only
    // counts.
    std::unique_ptr<UninstallView> view(UninstallView::create([](bool) { return UninstallReport{}; }, [&quits] { ++quits; }));
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("cancel")), Qt::LeftButton);
    // Cancel on a window made by create hides that window and does not call quit.
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(quits, 0);
}

} // namespace
