/*
 * Checks the pairing window on screen with real X input. The fixture builds the model as the app
 * does, with a close callback that closes the view, and the view over it. SetUp skips without a
 * display and shows the window focused, which starts the first host. Tests then type and click and
 * look up visible labels and buttons by their exact text. They open the fakes' gates to let a
 * host's code or a join's outcome arrive.
 */
#include "pairing/PairView.h"

#include "pairing/PairText.h"
#include "pairing/PairViewModel.h"
#include "shell/Theme.h"

#include "../XInput.h"
#include "PairingFakes.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kelvandrum {
namespace {

using test::FakeHost;
using test::FakeJoiner;
using test::XTestClient;

// The pairing window as the app makes it: a view over a model whose close callback closes the
// window, with a fake host and joiner behind it.
class PairWindow : public ::testing::Test
{
protected:
    PairWindow()
    {
        // Unlike the model tests, the hosts keep FakeHost's default code "123456" unless a test
        // sets one.
        model = std::make_unique<PairViewModel>(
            [this](std::function<void(PairingHostState)> report) {
                auto host = std::make_shared<FakeHost>();
                host->report = std::move(report);
                hosts.push_back(host);
                return host;
            },
            joiner, [this] { view->close(); });
        // The view is made even when there is no display; only SetUp skips.
        view = std::make_unique<PairView>(model.get());
    }
    ~PairWindow() override
    {
        for (const std::shared_ptr<FakeHost> &host : hosts)
            host->gate.open();
        joiner->gate.open();
        // Opening every gate and settling lets suspended starts and joins end before the view and
        // model are destroyed.
        test::settle();
    }

    void SetUp() override
    {
        if (!keys.isConnected())
            GTEST_SKIP() << "no display";
        // Showing the window is what makes the model start its first host, which the first test
        // checks.
        ASSERT_TRUE(test::showFocused(*view));
    }

    QLabel *labelWith(const QString &text) const
    {
        // Returns the first visible label whose text is exactly the given text, or nullptr. Tests
        // wait on this to see a line appear or disappear.
        for (QLabel *label : view->findChildren<QLabel *>()) {
            if (label->isVisible() && label->text() == text)
                return label;
        }
        return nullptr;
    }
    QPushButton *button(const QString &text) const
    {
        // The same lookup for visible push buttons, by their exact text.
        for (QPushButton *b : view->findChildren<QPushButton *>()) {
            if (b->isVisible() && b->text() == text)
                return b;
        }
        return nullptr;
    }

    XTestClient keys;
    std::vector<std::shared_ptr<FakeHost>> hosts;
    std::shared_ptr<FakeJoiner> joiner = std::make_shared<FakeJoiner>();
    std::unique_ptr<PairViewModel> model;
    std::unique_ptr<PairView> view;
};

TEST_F(PairWindow, ShowsTheCodeInTwoGroupsAndEscapeWhileWaitingCloses)
{
    ASSERT_EQ(hosts.size(), 1u) << "coming on screen did not start a host";
    EXPECT_NE(labelWith(PairText::waiting()), nullptr);
    // Set before the gate opens, so this is the code the start returns.
    hosts[0]->code = QStringLiteral("123456");
    hosts[0]->gate.open();
    // The six digits are shown in two groups of three with a space between.
    ASSERT_TRUE(test::spinUntil([&] { return labelWith(QStringLiteral("123 456")) != nullptr; }));
    // The accessible name spells the digits one by one, so a screen reader reads them singly.
    EXPECT_EQ(labelWith(QStringLiteral("123 456"))->accessibleName(), QStringLiteral("Pairing code 1 2 3 4 5 6"));

    keys.tap({}, test::returnKey); // no default button while waiting
    test::settle();
    EXPECT_TRUE(view->isVisible());
    // Escape while waiting closes the window through the model's close callback and cancels the
    // host once.
    keys.tap({}, test::escapeKey);
    ASSERT_TRUE(test::spinUntil([&] { return !view->isVisible(); }));
    EXPECT_EQ(hosts[0]->cancels, 1);
}

TEST_F(PairWindow, TypedCodeAndReturnReachTheJoinerAndAWrongCodeIsShownUntilTheNextKey)
{
    auto *tabs = view->findChild<QTabBar *>();
    ASSERT_NE(tabs, nullptr);
    // Tab 1 is the enter-code tab. Choosing it cancels the show tab's host.
    test::click(keys, tabs->mapToGlobal(tabs->tabRect(1).center()));
    ASSERT_TRUE(test::spinUntil([&] { return model->tab() == PairViewModel::Tab::enterCode; }));
    EXPECT_EQ(hosts[0]->cancels, 1) << "the show tab's host went on";
    auto *field = view->findChild<QLineEdit *>();
    ASSERT_TRUE(field && field->isVisible());
    test::click(keys, field->mapToGlobal(field->rect().center()));
    ASSERT_TRUE(test::spinUntil([&] { return field->hasFocus(); }));

    QPushButton *pair = button(PairText::pair());
    ASSERT_NE(pair, nullptr);
    EXPECT_FALSE(pair->isEnabled());
    // With an empty field the Pair button is disabled and Return starts no join.
    keys.tap({}, test::returnKey); // nothing typed: Return does nothing
    test::settle();
    EXPECT_TRUE(joiner->codes.isEmpty());

    // The wrong-code outcome is set before typing, so the first join ends with it.
    joiner->outcome = std::make_exception_ptr(PairingError(PairingError::Case::wrongCode));
    test::typeText(keys, QStringLiteral("123 456"));
    ASSERT_TRUE(test::spinUntil([&] { return model->typedCode() == QStringLiteral("123 456"); }));
    EXPECT_TRUE(pair->isEnabled());
    keys.tap({}, test::returnKey);
    ASSERT_TRUE(test::spinUntil([&] { return !joiner->codes.isEmpty(); }));
    EXPECT_EQ(joiner->codes, QStringList{QStringLiteral("123 456")});
    // While the join is held at the gate, the field is disabled and the button reads as pairing.
    EXPECT_FALSE(field->isEnabled());
    EXPECT_EQ(pair->text(), PairText::pairing());
    joiner->gate.open();
    ASSERT_TRUE(test::spinUntil([&] { return labelWith(PairText::wrongCode()) != nullptr; }));
    // The wrong-code line uses the theme's failure colour.
    EXPECT_EQ(labelWith(PairText::wrongCode())->palette().color(QPalette::WindowText), Theme::failColor());

    ASSERT_TRUE(test::spinUntil([&] { return field->hasFocus(); }));
    // Any key typed into the field clears the wrong-code line.
    keys.tap({}, XTestClient::aKey);
    ASSERT_TRUE(test::spinUntil([&] { return labelWith(PairText::wrongCode()) == nullptr; }));
}

TEST_F(PairWindow, TheOtherComputersNameShowsLiterally)
{
    hosts[0]->gate.open();
    test::settle();
    // A name full of markup and an ampersand, so rich-text display would change it.
    const QString name = QStringLiteral("<b>Anna</b> & <i>Ben</i>");
    hosts[0]->end(PairingHostStates::Paired{name});
    QLabel *line = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return (line = labelWith(PairText::paired(name))) != nullptr; }));
    // Plain text format shows the tags literally, and word wrap lets a long name break over lines.
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    EXPECT_TRUE(line->wordWrap());
    EXPECT_NE(button(PairText::done()), nullptr);
    // Once paired, Return presses Done, and the window closes.
    keys.tap({}, test::returnKey);
    ASSERT_TRUE(test::spinUntil([&] { return !view->isVisible(); }));
}

} // namespace
} // namespace kelvandrum
