/*
 * Checks on an X display that the permission window shows fail-coloured and ok-coloured dots,
 * recolours a dot once its permission turns allowed with no user action, hides that permission's
 * hint, and lets Return run the close callback. A scripted checker feeds the model's polling,
 * screenshots of the window are scanned for the theme colours, and keys go in through XTEST.
 */
#include "permissions/PermissionView.h"

#include "permissions/PermissionText.h"
#include "permissions/PermissionViewModel.h"
#include "shell/Theme.h"

#include "../XInput.h"
#include "PermissionFakes.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace kelvandrum {
namespace {

// How many pixels of the window have exactly this colour.
int pixelsOf(QWidget &window, const QColor &color)
{
    // RGB32 stores every pixel with full alpha, so pixel() can be compared directly with
    // color.rgb(), which also carries full alpha.
    const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            count += shot.pixel(x, y) == color.rgb();
    return count;
}

TEST(PermissionWindow, ADotTurnsGreenByItselfAndReturnContinues)
{
    test::XTestClient keys;
    if (!keys.isConnected())
        GTEST_SKIP() << "no display";
    test::ScriptedChecker checker;
    checker.states = {{AppPermission::screenRecording, PermissionStatus::allowed},
                      {AppPermission::localNetwork, PermissionStatus::allowed}};
    PermissionViewModel model(checker, 0.02);
    int closes = 0;
    // The close callback counts the close and tells the model, as the real window would.
    PermissionView view(&model, [&] {
        ++closes;
        model.windowClosed();
    });
    ASSERT_TRUE(test::showFocused(view));
    model.start();
    // Notifications is not in the scripted states, so after at least three checks the model must
    // still report a permission that is not allowed.
    ASSERT_TRUE(test::spinUntil([&] { return checker.checks >= 3 && !model.allAllowed(); }));
    test::settle();
    const int red = pixelsOf(view, Theme::failColor());
    const int green = pixelsOf(view, Theme::okColor());
    EXPECT_GT(red, 20) << "no red dot";
    // One red dot against two green ones: more than 20 fail pixels and more than 40 ok pixels.
    EXPECT_GT(green, 2 * 20) << "no green dots";

    checker.states[AppPermission::notifications] = PermissionStatus::allowed;
    ASSERT_TRUE(test::spinUntil([&] { return model.allAllowed(); }));
    test::settle();
    EXPECT_EQ(pixelsOf(view, Theme::failColor()), 0) << "a red dot is left";
    // Every pixel that was red is now green, so the new green count is exactly the old green plus
    // the old red.
    EXPECT_EQ(pixelsOf(view, Theme::okColor()), green + red);
    bool hintShown = false;
    for (QLabel *label : view.findChildren<QLabel *>())
        hintShown |= label->isVisible() && label->text() == PermissionText::hint(AppPermission::notifications);
    EXPECT_FALSE(hintShown);

    keys.tap({}, test::returnKey);
    ASSERT_TRUE(test::spinUntil([&] { return closes == 1; }));
}

} // namespace
} // namespace kelvandrum
