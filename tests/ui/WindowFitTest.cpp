// Every window in every state shows each of its texts whole: a wrapping label is as tall as its
// text needs at its width, a label that does not wrap is as wide as its text, a button, tab, field
// or list fits what it shows, nothing lies outside the window, and a scroll bar shows only where
// there is something to scroll. The same binary runs at 96 dpi and with fonts at 144 dpi
// (WindowFitTest.cmake), where the text is half as large again.
//
// With KELVANDRUM_FIT_GRABS set to a folder, each state is also saved there as a picture.

#include "clipboard/ClipboardImageReading.h"
#include "clipboard/ClipboardImageView.h"
#include "clipboard/ClipboardImageViewModel.h"
#include "history/HistoryView.h"
#include "history/HistoryViewModel.h"
#include "pairing/PairView.h"
#include "pairing/PairViewModel.h"
#include "permissions/PermissionView.h"
#include "permissions/PermissionViewModel.h"
#include "settings/SettingsView.h"
#include "settings/SettingsViewModel.h"
#include "shots/HistoryStore.h"
#include "shots/ReceivedStore.h"
#include "uninstall/UninstallView.h"
#include "update/UpdateView.h"
#include "update/UpdateViewModel.h"

#include "FailingKeyStore.h"
#include "FakePorts.h"
#include "FakeShortcutRegistrar.h"
#include "ScreenshotFolderTools.h"
#include "TestAsync.h"
#include "pairing/PairingFakes.h"
#include "permissions/PermissionFakes.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kelvandrum {
namespace {

// Before the application starts: on the X display the test was given, and with QT_FONT_DPI the
// fonts' dpi without Qt's scaling, which would otherwise turn that dpi back into 96 and a pixel ratio.
const bool environmentSet = [] {
    // Runs during static initialisation, before main builds the application, which reads these
    // variables as it starts; the xcb platform is chosen only when the test was given an X
    // display, so without one every test below skips.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // With a forced font dpi, high-dpi scaling is switched off so that dpi reaches the fonts as it
    // is: 144 dpi makes text half as large again instead of becoming a device pixel ratio of 1.5
    // at 96 dpi.
    if (!qEnvironmentVariableIsEmpty("QT_FONT_DPI"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    return true;
}();

// Starts a failure line with the widget's class and the text in quotes, such as QLabel "Saved".
QString describe(const QWidget *widget, const QString &text)
{
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), text);
}

// Writes a size as width x height, such as 640x480.
QString sizeText(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// Whether a parent between the widget and the window scrolls it (then it may lie below the fold).
bool insideScrolledArea(const QWidget *widget, const QWidget *window)
{
    // Starts at the parent and stops before reaching the window. A scroll area that is the widget
    // itself, or that is the window, does not count.
    for (const QWidget *w = widget->parentWidget(); w && w != window; w = w->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea *>(w))
            return true;
    }
    return false;
}

// The texts the window shows only in part, one line each.
QStringList cutTexts(QWidget &window)
{
    // One line per problem found; an empty list means the window passed.
    QStringList cuts;
    const QRect inWindow = window.rect();
    // findChildren searches the whole tree, so nested widgets are checked too, each in the
    // window's own coordinates.
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        // Hidden widgets show nothing. Children that are windows of their own, such as popups, are
        // not bounded by this window.
        if (!widget->isVisible() || widget->isWindow())
            continue;
        // The whole widget inside its window, across at least; down too, unless it scrolls.
        const QRect rect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        // A widget outside any scrolled area must lie wholly inside the window. One inside may run
        // past the bottom, below the fold, but not past either side.
        const bool scrolled = insideScrolledArea(widget, &window);
        if (!scrolled && !inWindow.contains(rect))
            cuts << describe(widget, widget->objectName()) + QStringLiteral(" lies outside the window");
        // QRect::right() is left + width - 1, so a widget exactly as wide as the window passes
        // this test.
        if (scrolled && (rect.left() < 0 || rect.right() > inWindow.right()))
            cuts << describe(widget, widget->objectName()) + QStringLiteral(" is wider than the window");

        // Only one branch of this chain runs for a widget, and the most specific type is tested
        // first. QPushButton comes before QAbstractButton, so check boxes and radio buttons fall
        // to the size-hint test instead.
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            const QString text = label->text();
            // A label whose text is blank (a picture label, a spacer) is not measured. The
            // continue also skips the list check at the end, which a label never needs.
            if (text.trimmed().isEmpty())
                continue;
            // The room is the contents rectangle less the label's margin on each side: the area
            // the label lays its text out in.
            const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                              -label->margin());
            // Measured as the label measures itself, from the top.
            const int flags = int(label->alignment() & Qt::AlignHorizontal_Mask) | (label->wordWrap() ? Qt::TextWordWrap : 0)
                | Qt::TextExpandTabs;
            // A height of 2^20 pixels lets the text grow downwards freely, so the rectangle tells
            // how tall it needs to be at the label's width. With 17-pixel lines, a wrapping label
            // that takes three lines needs 51 and fails with 34. A label that does not wrap fails
            // on width instead.
            const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 1 << 20), flags, text);
            // Falling short on either axis counts as a cut.
            if (needed.width() > room.width() || needed.height() > room.height())
                cuts << describe(label, text) + QStringLiteral(" needs %1, has %2").arg(sizeText(needed.size()), sizeText(room.size()));
        } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
            // A button with no text, such as an icon-only button, is not checked.
            const QString text = button->text();
            if (text.isEmpty())
                continue;
            // A flat button is its text; any other also needs its frame and margins.
            const QSize needed = button->isFlat()
                ? QSize(button->fontMetrics().horizontalAdvance(text), button->fontMetrics().height())
                : button->sizeHint();
            // Measured against the size the layout actually gave the button, not its hint.
            if (needed.width() > button->width() || needed.height() > button->height())
                cuts << describe(button, text) + QStringLiteral(" needs %1, has %2").arg(sizeText(needed), sizeText(button->size()));
        } else if (auto *box = qobject_cast<QAbstractButton *>(widget)) {
            // Check boxes, radio buttons and tool buttons: the whole size hint, indicator and text
            // together, must fit the widget.
            if (!box->text().isEmpty() && (box->sizeHint().width() > box->width() || box->sizeHint().height() > box->height()))
                cuts << describe(box, box->text()) + QStringLiteral(" is cut");
        } else if (auto *tabs = qobject_cast<QTabBar *>(widget)) {
            // For each tab, its text's advance must fit the tab's rectangle, and the tab must lie
            // inside the bar. A tab pushed out of view by scroll buttons also counts as cut.
            for (int i = 0; i < tabs->count(); ++i) {
                const QRect tab = tabs->tabRect(i);
                const int needed = tabs->fontMetrics().horizontalAdvance(tabs->tabText(i));
                if (needed > tab.width() || !tabs->rect().contains(tab))
                    cuts << describe(tabs, tabs->tabText(i)) + QStringLiteral(" tab is cut");
            }
        } else if (auto *field = qobject_cast<QLineEdit *>(widget)) {
            // A field's width is not checked, because its text may scroll. Only its height is
            // compared with the minimum size hint, below which the text no longer shows whole. The
            // placeholder names the field in the message.
            if (field->height() < field->minimumSizeHint().height())
                cuts << describe(field, field->placeholderText())
                        + QStringLiteral(" is squeezed to %1 high").arg(field->height());
        } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            // The option is filled as the combo box fills its own, so the style reports the same
            // edit-field rectangle the current item is drawn in.
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.editable = combo->isEditable();
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                               QStyle::SC_ComboBoxEditField, combo);
            // Every item must fit the field, not only the current one, since any of them may be
            // chosen.
            for (int i = 0; i < combo->count(); ++i) {
                if (combo->fontMetrics().horizontalAdvance(combo->itemText(i)) > field.width())
                    cuts << describe(combo, combo->itemText(i)) + QStringLiteral(" does not fit the box");
            }
            // A combo box squeezed below its minimum height cuts whatever item it shows.
            if (combo->height() < combo->minimumSizeHint().height())
                cuts << describe(combo, combo->currentText()) + QStringLiteral(" is squeezed");
        } else if (auto *bar = qobject_cast<QScrollBar *>(widget)) {
            // Any visible horizontal bar fails, because no window should scroll sideways. A
            // vertical bar fails when its range is empty, such as minimum 0 and maximum 0.
            if (bar->orientation() == Qt::Horizontal)
                cuts << describe(bar, QString()) + QStringLiteral(" scrolls sideways");
            else if (bar->maximum() <= bar->minimum())
                cuts << describe(bar, QString()) + QStringLiteral(" shows with nothing to scroll");
        }
        // Not part of the else chain: every item view is checked here, whichever branch ran above.
        // Each row's hint in column 0 must fit inside the viewport.
        if (auto *list = qobject_cast<QAbstractItemView *>(widget)) {
            QAbstractItemModel *rows = list->model();
            // A view without a model has no rows to check.
            for (int i = 0; rows && i < rows->rowCount(); ++i) {
                if (list->sizeHintForIndex(rows->index(i, 0)).width() > list->viewport()->width())
                    cuts << describe(list, QString::number(i)) + QStringLiteral(" row is wider than the list");
            }
        }
    }
    // Order follows findChildren, so each message stays next to related ones from the same
    // subtree.
    return cuts;
}

// Lets every posted layout run, shows the window and checks it; saves it when asked.
void expectWhole(QWidget &window, const std::string &name)
{
    // A window that its fixture already showed is left as it is. Otherwise it is shown here and
    // must become exposed first.
    if (!window.isVisible()) {
        window.show();
        // An ASSERT inside a void function returns from that function only: a window that never
        // gets exposed is neither saved nor checked, and the test is marked failed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // A layout pass can post new layout requests, for example when a wrapping label's height for
    // its width changes its parent's size. Three rounds let those chains settle before anything is
    // measured.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    // Unset or empty means no pictures are saved.
    const QByteArray folder = qgetenv("KELVANDRUM_FIT_GRABS");
    if (!folder.isEmpty()) {
        // Each picture is named after its state, so the file name matches the test's row name.
        const QString file = QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromStdString(name) + QStringLiteral(".png"));
        // A picture that cannot be saved is its own failure, but the window is still checked.
        EXPECT_TRUE(window.grab().save(file)) << file.toStdString();
    }
    const QStringList cuts = cutTexts(window);
    // The message carries the window's size and the dpi in use, so a failure at 144 dpi can be
    // told apart from one at 96.
    EXPECT_TRUE(cuts.isEmpty()) << sizeText(window.size()).toStdString() << " at "
                                << QGuiApplication::primaryScreen()->logicalDotsPerInchY() << " dpi:\n"
                                << cuts.join(QLatin1Char('\n')).toStdString();
}

// One state of a window. name becomes the test's suffix and the saved picture's name. reach brings
// a freshly built fixture into that state.
template<typename Fixture>
struct Row {
    const char *name;
    std::function<void(Fixture &)> reach;
};

// gtest names each instance after its row, such as
// States/PairWindowFit.showsEveryTextWhole/RanOut. Row names must therefore hold only letters,
// digits and underscores, and be unique within a suite.
template<typename Fixture>
std::string rowName(const ::testing::TestParamInfo<Row<Fixture>> &info)
{
    return info.param.name;
}

// A base for the fixtures whose tests need a real window system, read through
// KELVANDRUM_NEEDS_DISPLAY.
class NeedsDisplay
{
protected:
    // True only on the xcb platform, which the static set-up above picks only when DISPLAY is set.
    static bool onDisplay() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }
};

// A bare if with no braces, so it must stand as a statement of its own at the top of a test body.
// GTEST_SKIP returns from the test before reach runs. It calls onDisplay, so it works only inside
// a NeedsDisplay fixture.
#define KELVANDRUM_NEEDS_DISPLAY()                                                                                     \
    if (!onDisplay())                                                                                                  \
    GTEST_SKIP() << "needs an X display"

// --- Pairing -----------------------------------------------------------------------------------

class PairWindowFit : public ::testing::TestWithParam<Row<PairWindowFit>>, protected NeedsDisplay
{
public:
    // The first argument makes a host each time the model starts showing a code. Each host gets
    // the model's report callback and the failStart value current at that moment, plus an open
    // gate so it goes ahead at once. hosts keeps every host made, so a row can end the latest one.
    PairWindowFit()
    {
        model = std::make_unique<PairViewModel>(
            [this](std::function<void(PairingHostState)> report) {
                auto host = std::make_shared<test::FakeHost>();
                host->report = std::move(report);
                host->failStart = failStart;
                host->gate.open();
                hosts.push_back(host);
                return host;
            },
            joiner, [] {});
        view = std::make_unique<PairView>(model.get());
    }
    // Teardown first opens every gate, so a pairing still waiting can finish. It then waits for
    // the join task, drops the view before the model it was built on, and lets deferred work run
    // in settle.
    ~PairWindowFit() override
    {
        joiner->gate.open();
        for (const auto &host : hosts)
            host->gate.open();
        // Waits only when a join was started, and only until spinUntil gives up. Its result is not
        // checked here.
        test::spinUntil([&] { return !join || join->isReady(); });
        view.reset();
        model.reset();
        test::settle();
    }

    // Showing the view starts a code. The wait ends once the model leaves its starting state,
    // whichever state it reaches next: waiting, or could not show when failStart was set.
    void openShowTab()
    {
        view->show();
        ASSERT_TRUE(test::spinUntil([&] { return model->showState().kind != PairShowState::Kind::starting; }));
    }
    // With answer false, the joiner's gate stays shut and pair() stays pending, so the window
    // shows pairing in progress. The task is kept in join, so teardown can release the gate and
    // wait for it.
    void joinWith(std::variant<PairedMac, std::exception_ptr> outcome, bool answer = true)
    {
        // Pairing from the enter-code tab with a six-digit code typed in, as a user would.
        model->select(PairViewModel::Tab::enterCode);
        model->setTypedCode(QStringLiteral("123456"));
        // Set before the gate opens, so the joiner answers with this outcome and not an earlier
        // one.
        joiner->outcome = std::move(outcome);
        if (answer)
            joiner->gate.open();
        // Keeps the task alive in the fixture. With answer true, it then waits until the outcome,
        // a paired computer or an error, has reached the model.
        join.emplace(model->pair());
        if (answer) {
            ASSERT_TRUE(test::spinUntil([&] { return join->isReady(); }));
        }
    }
    // A pairing failure in the exception_ptr form the joiner's outcome takes.
    static std::exception_ptr error(PairingError::Case c) { return std::make_exception_ptr(PairingError(c)); }

    // Read when a host is made, so it must be set before openShowTab to affect the first host.
    bool failStart = false;
    std::vector<std::shared_ptr<test::FakeHost>> hosts;
    std::shared_ptr<test::FakeJoiner> joiner = std::make_shared<test::FakeJoiner>();
    std::unique_ptr<PairViewModel> model;
    std::unique_ptr<PairView> view;
    std::optional<QCoro::Task<void>> join;
};

TEST_P(PairWindowFit, showsEveryTextWhole)
{
    KELVANDRUM_NEEDS_DISPLAY();
    // A fatal failure inside reach returns only from reach's helper, so the window is still
    // checked in whatever state it reached.
    GetParam().reach(*this);
    expectWhole(*view, std::string("pairing_") + GetParam().name);
}

// A long name for the paired states: it has to wrap or fit in every text that shows it.
const QString longName = QStringLiteral("Anna's workstation in the upstairs office");

INSTANTIATE_TEST_SUITE_P(
    States, PairWindowFit,
    ::testing::Values(
        Row<PairWindowFit>{"Waiting", [](PairWindowFit &f) { f.openShowTab(); }},
        Row<PairWindowFit>{"RanOut",
                           [](PairWindowFit &f) {
                               f.openShowTab();
                               // hosts.back() is the host made by the latest start. Ending it
                               // moves the show tab to the matching ended state.
                               f.hosts.back()->end(PairingHostStates::RanOut{});
                           }},
        Row<PairWindowFit>{"TooManyWrongCodes",
                           [](PairWindowFit &f) {
                               f.openShowTab();
                               f.hosts.back()->end(PairingHostStates::TooManyWrongCodes{});
                           }},
        Row<PairWindowFit>{"CouldNotShow",
                           [](PairWindowFit &f) {
                               // Set before the tab opens, so the only host made fails to start.
                               f.failStart = true;
                               f.openShowTab();
                           }},
        Row<PairWindowFit>{"ShowPaired",
                           [](PairWindowFit &f) {
                               f.openShowTab();
                               f.hosts.back()->end(PairingHostStates::Paired{longName});
                           }},
        Row<PairWindowFit>{"EnterIdle",
                           [](PairWindowFit &f) {
                               f.openShowTab();
                               // Switches to the enter-code tab while the show tab's host is still
                               // running.
                               f.model->select(PairViewModel::Tab::enterCode);
                           }},
        Row<PairWindowFit>{"EnterPairing",
                           [](PairWindowFit &f) {
                               f.openShowTab();
                               // The outcome is never delivered, so the window stays in its
                               // pairing state.
                               f.joinWith(PairedMac{}, false);
                           }},
        Row<PairWindowFit>{"WrongCode",
                           [](PairWindowFit &f) {
                               f.openShowTab();
                               // Each error row differs only in the PairingError case the joiner
                               // throws.
                               f.joinWith(PairWindowFit::error(PairingError::Case::wrongCode));
                           }},
        Row<PairWindowFit>{"NoComputerShowingCode",
                           [](PairWindowFit &f) {
                               f.openShowTab();
                               f.joinWith(PairWindowFit::error(PairingError::Case::noMacShowingCode));
                           }},
        Row<PairWindowFit>{"CouldNotPair",
                           [](PairWindowFit &f) {
                               f.openShowTab();
                               f.joinWith(PairWindowFit::error(PairingError::Case::failed));
                           }},
        Row<PairWindowFit>{"CannotSave",
                           [](PairWindowFit &f) {
                               f.openShowTab();
                               f.joinWith(PairWindowFit::error(PairingError::Case::cannotSave));
                           }},
        Row<PairWindowFit>{"EnterPaired",
                           [](PairWindowFit &f) {
                               f.openShowTab();
                               // A successful join with the long name, so the paired text must fit
                               // it.
                               f.joinWith(PairedMac{QStringLiteral("ID-B"), longName});
                           }}),
    rowName<PairWindowFit>);

// --- Settings ----------------------------------------------------------------------------------

class SettingsWindowFit : public ::testing::TestWithParam<Row<SettingsWindowFit>>, protected NeedsDisplay
{
public:
    // Waits for a save still running, then drops the view. The model is reached only through the
    // view it was handed to.
    ~SettingsWindowFit() override
    {
        if (save)
            test::spinUntil([&] { return save->isReady(); });
        view.reset();
        test::settle();
    }
    void open(SettingsTab tab, KeyStore *store = nullptr)
    {
        // Uses the fixture's memory key store unless a row passes another, such as the failing
        // one.
        auto *model = new SettingsViewModel(settings, store ? *store : keys, shortcuts, {}, tab);
        view = std::make_unique<SettingsView>(model, [] {});
        // Waits until the model has read its settings, so the view shows stored values rather than
        // a loading state.
        ASSERT_TRUE(test::spinUntil([&] { return model->isLoaded(); }));
    }
    SettingsViewModel &model() { return *view->model(); }

    static constexpr std::uint16_t keyA = 0, keyG = 5;
    // Modifier flags that combine with |; ctrl | alt is the one modifier value used for Ctrl+Alt
    // below.
    static constexpr std::int64_t ctrl = Shortcut::Modifiers::control, alt = Shortcut::Modifiers::option;

    // A settings domain of its own per fixture, named with a fresh UUID, so tests running at once
    // or one after another never share stored shortcuts.
    SettingsStore settings{QStringLiteral("com.ostravelmund.kelvandrum.tests.") + QUuid::createUuid().toString(QUuid::Id128)};
    MemoryKeyStore keys;
    test::FailingKeyStore failingKeys;
    test::FakeShortcutRegistrar shortcuts;
    std::unique_ptr<SettingsView> view;
    // Held so teardown can wait for a save that a row started.
    std::optional<QCoro::Task<bool>> save;
};

TEST_P(SettingsWindowFit, showsEveryTextWhole)
{
    KELVANDRUM_NEEDS_DISPLAY();
    GetParam().reach(*this);
    expectWhole(*view, std::string("settings_") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    States, SettingsWindowFit,
    ::testing::Values(
        Row<SettingsWindowFit>{"Shortcuts", [](SettingsWindowFit &f) { f.open(SettingsTab::shortcuts); }},
        Row<SettingsWindowFit>{"GetText", [](SettingsWindowFit &f) { f.open(SettingsTab::getText); }},
        Row<SettingsWindowFit>{"GetTextWithAKeySaved",
                               [](SettingsWindowFit &f) {
                                   // Stored before the tab opens, so it loads showing a saved key.
                                   f.keys.save("sk-saved", QStringLiteral("openai"));
                                   f.open(SettingsTab::getText);
                                   f.model().setModelID(QStringLiteral("gpt-5.4-nano"));
                               }},
        Row<SettingsWindowFit>{"Recording",
                               [](SettingsWindowFit &f) {
                                   f.open(SettingsTab::shortcuts);
                                   // Leaves the shortcuts tab waiting for a key combination.
                                   f.model().startRecording(ShortcutAction::takeScreenshot);
                               }},
        Row<SettingsWindowFit>{"NeedsModifier",
                               [](SettingsWindowFit &f) {
                                   f.open(SettingsTab::shortcuts);
                                   f.model().startRecording(ShortcutAction::getText);
                                   // A plain letter with no modifier is recorded for get text, the
                                   // state this row is named for.
                                   f.model().record(SettingsWindowFit::keyA, {});
                               }},
        Row<SettingsWindowFit>{"AlreadySetOnGetText",
                               [](SettingsWindowFit &f) {
                                   // Take screenshot already holds Ctrl+Alt+G. Recording the same
                                   // keys for get text clashes, and the row then moves to the
                                   // get-text tab to show that clash there.
                                   f.settings.setShortcut(Shortcut{SettingsWindowFit::keyG, {SettingsWindowFit::ctrl | SettingsWindowFit::alt}},
                                                          ShortcutAction::takeScreenshot);
                                   f.open(SettingsTab::shortcuts);
                                   f.model().startRecording(ShortcutAction::getText);
                                   f.model().record(SettingsWindowFit::keyG, {SettingsWindowFit::ctrl | SettingsWindowFit::alt});
                                   f.model().setTab(SettingsTab::getText);
                               }},
        Row<SettingsWindowFit>{"AnotherAppUsesOnGetText",
                               [](SettingsWindowFit &f) {
                                   f.settings.setShortcut(Shortcut{SettingsWindowFit::keyG, {SettingsWindowFit::ctrl | SettingsWindowFit::alt}},
                                                          ShortcutAction::getText);
                                   // The fake registrar refuses the get-text shortcut, as if
                                   // another program held it, before the tab opens.
                                   f.shortcuts.setRefused({ShortcutAction::getText});
                                   f.open(SettingsTab::getText);
                               }},
        Row<SettingsWindowFit>{"SaveFailed",
                               [](SettingsWindowFit &f) {
                                   // Saving through the failing key store. The row waits until the
                                   // save has ended and the model has an error line, so the window
                                   // is checked with that error showing.
                                   f.open(SettingsTab::getText, &f.failingKeys);
                                   f.model().setKey(QStringLiteral("sk-test-123"));
                                   f.save.emplace(f.model().save());
                                   ASSERT_TRUE(test::spinUntil([&] { return f.save->isReady(); }));
                                   ASSERT_TRUE(f.model().errorLine().has_value());
                               }}),
    rowName<SettingsWindowFit>);

// --- Permissions -------------------------------------------------------------------------------

class PermissionWindowFit : public ::testing::TestWithParam<Row<PermissionWindowFit>>, protected NeedsDisplay
{
public:
    // The view goes before the model it was built on, then deferred work runs.
    ~PermissionWindowFit() override
    {
        view.reset();
        model.reset();
        test::settle();
    }
    void open(std::initializer_list<AppPermission> allowed)
    {
        // Only the listed permissions are marked allowed in the scripted checker.
        for (const AppPermission permission : allowed)
            checker.states.insert(permission, PermissionStatus::allowed);
        model = std::make_unique<PermissionViewModel>(checker, 3600);
        view = std::make_unique<PermissionView>(model.get(), [] {});
        // Awaiting the first refresh lets the view show checked statuses, not unknown ones.
        test::await(model->refresh());
    }

    test::ScriptedChecker checker;
    std::unique_ptr<PermissionViewModel> model;
    std::unique_ptr<PermissionView> view;
};

TEST_P(PermissionWindowFit, showsEveryTextWhole)
{
    KELVANDRUM_NEEDS_DISPLAY();
    GetParam().reach(*this);
    expectWhole(*view, std::string("permissions_") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    States, PermissionWindowFit,
    ::testing::Values(Row<PermissionWindowFit>{"AllMissing", [](PermissionWindowFit &f) { f.open({}); }},
                      Row<PermissionWindowFit>{"Some",
                                               [](PermissionWindowFit &f) {
                                                   f.open({AppPermission::screenRecording, AppPermission::notifications});
                                               }},
                      Row<PermissionWindowFit>{"AllSet",
                                               [](PermissionWindowFit &f) {
                                                   f.open({AppPermission::screenRecording, AppPermission::localNetwork,
                                                           AppPermission::notifications});
                                               }}),
    rowName<PermissionWindowFit>);

// --- History -----------------------------------------------------------------------------------

class HistoryWindowFit : public ::testing::TestWithParam<Row<HistoryWindowFit>>, protected NeedsDisplay
{
public:
    // Pictures live in a Taken folder inside a temporary one. The store's remover deletes a file
    // directly.
    HistoryWindowFit()
    {
        folder = dir.filePath(QStringLiteral("Taken"));
        QDir().mkpath(folder);
        store = std::make_unique<HistoryStore>(folder, ReceivedStore::systemClock,
                                               [](const QString &path) { QFile::remove(path); });
    }
    ~HistoryWindowFit() override
    {
        // Waits for running jobs such as a copy, so none outlives the model.
        if (model)
            test::spinUntil([&] { return model->jobsRunning() == 0; });
        view.reset();
        model.reset();
        test::settle();
    }
    // Writes name.png and backdates its modification time by minutesAgo minutes. 60 * 30 is thirty
    // hours ago and 60 * 24 * 20 is twenty days ago. Calling it again with the same name
    // overwrites that file.
    void add(const QString &name, int minutesAgo, const QByteArray &bytes)
    {
        const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
        test::writeFile(path, bytes);
        test::setModified(path, QDateTime::currentDateTime().addSecs(-60 * minutesAgo));
    }
    void open()
    {
        // Nothing here opens folders: Show in Folder fails at once.
        model = std::make_unique<HistoryViewModel>(*store, clipboard,
                                                   [](const QUrl &, std::function<void()> failed) { failed(); });
        // The list is loaded in the background, so the wait below covers both the listing and any
        // jobs it started.
        view = std::make_unique<HistoryView>(model.get());
        ASSERT_TRUE(test::spinUntil([&] { return model->loaded() && model->jobsRunning() == 0; }));
    }
    void copy()
    {
        // The copy is awaited, then the remaining jobs drained, so status() below is final.
        test::await(model->copy());
        ASSERT_TRUE(test::spinUntil([&] { return model->jobsRunning() == 0; }));
    }

    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<HistoryStore> store;
    test::FakeClipboard clipboard;
    std::unique_ptr<HistoryViewModel> model;
    std::unique_ptr<HistoryView> view;
};

TEST_P(HistoryWindowFit, showsEveryTextWhole)
{
    KELVANDRUM_NEEDS_DISPLAY();
    GetParam().reach(*this);
    expectWhole(*view, std::string("history_") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    States, HistoryWindowFit,
    ::testing::Values(Row<HistoryWindowFit>{"Empty", [](HistoryWindowFit &f) { f.open(); }},
                      Row<HistoryWindowFit>{"List",
                                            [](HistoryWindowFit &f) {
                                                // Three ages and sizes, so the rows show different
                                                // times and dimensions, each of which must fit.
                                                f.add(QStringLiteral("a"), 1, test::makePng(1920, 1080));
                                                f.add(QStringLiteral("b"), 60 * 30, test::makePng(300, 200));
                                                f.add(QStringLiteral("c"), 60 * 24 * 20, test::makePng(30, 20));
                                                f.open();
                                            }},
                      Row<HistoryWindowFit>{"ReadFailed",
                                            [](HistoryWindowFit &f) {
                                                f.add(QStringLiteral("a"), 1, test::makePng(30, 20));
                                                f.add(QStringLiteral("b"), 2, test::makePng(30, 20));
                                                f.open();
                                                // The picked file spoilt after it was listed.
                                                f.add(QStringLiteral("a"), 1, QByteArray("not a picture"));
                                                f.copy();
                                                ASSERT_EQ(f.model->status(), HistoryStatus::readFailed);
                                            }},
                      Row<HistoryWindowFit>{"ShowInFolderFailed",
                                            [](HistoryWindowFit &f) {
                                                f.add(QStringLiteral("a"), 1, test::makePng(30, 20));
                                                f.open();
                                                // The opener given in open fails at once, so the
                                                // status moves to show-in-folder failed.
                                                f.model->showInFinder();
                                                ASSERT_TRUE(test::spinUntil(
                                                    [&] { return f.model->status() == HistoryStatus::revealFailed; }));
                                            }},
                      Row<HistoryWindowFit>{"Copied",
                                            [](HistoryWindowFit &f) {
                                                f.add(QStringLiteral("a"), 1, test::makePng(30, 20));
                                                f.open();
                                                f.copy();
                                                ASSERT_EQ(f.model->status(), HistoryStatus::copied);
                                            }}),
    rowName<HistoryWindowFit>);

// --- Clipboard image ---------------------------------------------------------------------------

// The clipboard as the test sets it; reads answer at once.
class HeldPicture final : public ClipboardImageReading
{
public:
    // A constant change count, and a read that answers synchronously with held. When no picture
    // was set, held is the default ClipboardRead.
    int changeCount() const override { return 1; }
    void readImage(std::function<void(ClipboardRead)> done) override { done(held); }
    ClipboardRead held;
};

class ClipboardWindowFit : public ::testing::TestWithParam<Row<ClipboardWindowFit>>, protected NeedsDisplay
{
public:
    ~ClipboardWindowFit() override
    {
        if (model)
            test::spinUntil([&] { return !model->isCopying(); });
        view.reset();
        model.reset();
        test::settle();
    }
    void open(bool withPicture)
    {
        if (withPicture) {
            // An 800 by 500 picture of one colour, larger than a small window, so the view has to
            // scale it.
            QImage picture(800, 500, QImage::Format_RGB32);
            picture.fill(QColor(40, 120, 200));
            reader.held = {picture, {}};
        }
        // The second argument is given a function that ignores what it gets and returns one that
        // does nothing. clipboard receives what the model copies.
        model = std::make_unique<ClipboardImageViewModel>(
            reader, [](std::function<void()>) { return std::function<void()>([] {}); }, &clipboard);
        // Started before the view is made, so the view is built on a started model.
        model->start();
        view = std::make_unique<ClipboardImageView>(model.get());
    }

    HeldPicture reader;
    test::FakeClipboard clipboard;
    std::unique_ptr<ClipboardImageViewModel> model;
    std::unique_ptr<ClipboardImageView> view;
};

TEST_P(ClipboardWindowFit, showsEveryTextWhole)
{
    KELVANDRUM_NEEDS_DISPLAY();
    GetParam().reach(*this);
    expectWhole(*view, std::string("clipboard_") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    States, ClipboardWindowFit,
    ::testing::Values(Row<ClipboardWindowFit>{"Empty", [](ClipboardWindowFit &f) { f.open(false); }},
                      Row<ClipboardWindowFit>{"Picture", [](ClipboardWindowFit &f) { f.open(true); }},
                      Row<ClipboardWindowFit>{"Copied",
                                              [](ClipboardWindowFit &f) {
                                                  f.open(true);
                                                  // Two points and the stroke's end give the model a
                                                  // drawing to copy.
                                                  f.model->draw({0.2, 0.2}, 0.01);
                                                  f.model->draw({0.6, 0.7}, 0.01);
                                                  f.model->endStroke();
                                                  f.model->copyDrawing();
                                                  ASSERT_TRUE(test::spinUntil([&] { return f.model->copied(); }));
                                              }},
                      Row<ClipboardWindowFit>{"CopyFailed",
                                              [](ClipboardWindowFit &f) {
                                                  // Set before open, so the first copy is refused and
                                                  // the model reports it.
                                                  f.clipboard.refuses = true;
                                                  f.open(true);
                                                  f.model->draw({0.2, 0.2}, 0.01);
                                                  f.model->draw({0.6, 0.7}, 0.01);
                                                  f.model->endStroke();
                                                  f.model->copyDrawing();
                                                  ASSERT_TRUE(test::spinUntil([&] { return f.model->copyFailed(); }));
                                              }}),
    rowName<ClipboardWindowFit>);

// --- Uninstall ---------------------------------------------------------------------------------

class UninstallWindowFit : public ::testing::TestWithParam<Row<UninstallWindowFit>>, protected NeedsDisplay
{
public:
    // The view is handed a newly made model for the state. alsoScreenshots is set only for the
    // working row.
    void open(UninstallState state, bool alsoScreenshots = false)
    {
        view = std::make_unique<UninstallView>(new UninstallViewModel(std::move(state), alsoScreenshots));
    }
    std::unique_ptr<UninstallView> view;
};

TEST_P(UninstallWindowFit, showsEveryTextWhole)
{
    KELVANDRUM_NEEDS_DISPLAY();
    GetParam().reach(*this);
    expectWhole(*view, std::string("uninstall_") + GetParam().name);
}

// What an uninstall leaves on a usual Linux computer.
UninstallReport usualReport()
{
    // Each item appears in exactly one list. Screenshots are kept, so that line shows too.
    UninstallReport report;
    report.removed = {UninstallItem::loginItem, UninstallItem::keys, UninstallItem::leftovers};
    report.notNeeded = {UninstallItem::permissions, UninstallItem::app};
    report.screenshotsKept = true;
    return report;
}

// Every step failed, with long paths, and a receipt: more lines than the window holds.
UninstallReport everythingFailed()
{
    UninstallReport report;
    // A long path, so the failure line that names it must wrap.
    const QString deep = QStringLiteral("/run/user/1000/Kelvandrum/capture-4f2a9c.png");
    // All six items failed, three of them with a path, so the done window holds more lines than
    // fit and scrolls.
    report.failed = {{UninstallItem::loginItem, std::nullopt},   {UninstallItem::permissions, std::nullopt},
                     {UninstallItem::keys, std::nullopt},        {UninstallItem::leftovers, deep},
                     {UninstallItem::screenshots, QStringLiteral("~/Pictures/Kelvandrum")},
                     {UninstallItem::app, QStringLiteral("/usr/local/bin/kelvandrum")}};
    report.screenshotsKept = true;
    // With a receipt as well, there is one more line to fit.
    report.installerReceipt = QStringLiteral("com.ostravelmund.kelvandrum.pkg");
    return report;
}

INSTANTIATE_TEST_SUITE_P(
    States, UninstallWindowFit,
    ::testing::Values(
        Row<UninstallWindowFit>{"Confirm", [](UninstallWindowFit &f) { f.open(UninstallStates::Confirm{}); }},
        Row<UninstallWindowFit>{"Working", [](UninstallWindowFit &f) { f.open(UninstallStates::Working{}, true); }},
        Row<UninstallWindowFit>{"DoneAsUsual", [](UninstallWindowFit &f) { f.open(UninstallStates::Done{usualReport()}); }},
        Row<UninstallWindowFit>{"DoneWithEveryFailure",
                                [](UninstallWindowFit &f) { f.open(UninstallStates::Done{everythingFailed()}); }}),
    rowName<UninstallWindowFit>);

// --- Update ------------------------------------------------------------------------------------

class UpdateWindowFit : public ::testing::TestWithParam<Row<UpdateWindowFit>>, protected NeedsDisplay
{
public:
    // The model is a child of the view, so dropping the view deletes it too; settle lets deferred
    // deletes run.
    ~UpdateWindowFit() override
    {
        view.reset();
        test::settle();
    }
    void open(UpdateWindowState state)
    {
        // Current and offered versions, shown by the states that name them.
        model = new UpdateViewModel(std::move(state), QStringLiteral("1.4.2"), QStringLiteral("1.5.0"));
        view = std::make_unique<UpdateView>(model);
        // Parented after the view exists, so the QObject tree deletes the model with the view.
        model->setParent(view.get());
    }
    UpdateViewModel *model = nullptr;
    std::unique_ptr<UpdateView> view;
};

TEST_P(UpdateWindowFit, showsEveryTextWhole)
{
    KELVANDRUM_NEEDS_DISPLAY();
    GetParam().reach(*this);
    expectWhole(*view, std::string("update_") + GetParam().name);
}

namespace U = UpdateWindowStates;

// Every update window state, with Failed in each of its three kinds.
INSTANTIATE_TEST_SUITE_P(
    States, UpdateWindowFit,
    ::testing::Values(
        Row<UpdateWindowFit>{"CheckingForUpdates", [](UpdateWindowFit &f) { f.open(U::CheckingForUpdates{}); }},
        Row<UpdateWindowFit>{"UpToDate", [](UpdateWindowFit &f) { f.open(U::UpToDate{QStringLiteral("1.4.2")}); }},
        Row<UpdateWindowFit>{"CouldNotCheck", [](UpdateWindowFit &f) { f.open(U::CouldNotCheck{}); }},
        Row<UpdateWindowFit>{"Ready",
                             [](UpdateWindowFit &f) { f.open(U::Ready{QStringLiteral("1.4.2"), QStringLiteral("1.5.0")}); }},
        Row<UpdateWindowFit>{"Downloading", [](UpdateWindowFit &f) { f.open(U::Downloading{0.42}); }},
        Row<UpdateWindowFit>{"Checking", [](UpdateWindowFit &f) { f.open(U::Checking{}); }},
        Row<UpdateWindowFit>{"Installing", [](UpdateWindowFit &f) { f.open(U::Installing{}); }},
        Row<UpdateWindowFit>{"Restarting", [](UpdateWindowFit &f) { f.open(U::Restarting{}); }},
        Row<UpdateWindowFit>{"DownloadFailed", [](UpdateWindowFit &f) { f.open(U::Failed{UpdateFailureKind::download}); }},
        Row<UpdateWindowFit>{"SafetyCheckFailed",
                             [](UpdateWindowFit &f) { f.open(U::Failed{UpdateFailureKind::safetyCheck}); }},
        Row<UpdateWindowFit>{"InstallFailed", [](UpdateWindowFit &f) { f.open(U::Failed{UpdateFailureKind::install}); }}),
    rowName<UpdateWindowFit>);

} // namespace
} // namespace kelvandrum
