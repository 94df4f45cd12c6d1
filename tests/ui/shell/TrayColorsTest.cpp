#include "shell/StatusItemController.h"

#include "XTestClient.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

using namespace kelvandrum;
using test::XTestClient;

namespace {

xcb_atom_t atom(XTestClient &x, const char *name)
{
    auto *reply = xcb_intern_atom_reply(x.connection(), xcb_intern_atom(x.connection(), 0, std::uint16_t(std::strlen(name)), name),
                                        nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

struct TrayCase {
    const char *name;
    bool tray;
    std::vector<std::uint32_t> colors; // empty: the tray sets none
    std::optional<QColor> foreground;
};

// A tray host as far as its colours go: the owner of the screen's tray selection, with or without
// _NET_SYSTEM_TRAY_COLORS on its window.
class TrayColorsTest : public ::testing::TestWithParam<TrayCase>
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display";
        ASSERT_TRUE(x.isConnected());
        if (!GetParam().tray)
            return;
        xcb_connection_t *c = x.connection();
        manager = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, manager, x.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        if (!GetParam().colors.empty())
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, manager, atom(x, "_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, 32,
                                std::uint32_t(GetParam().colors.size()), GetParam().colors.data());
        xcb_set_selection_owner(c, manager, atom(x, "_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
        x.sync();
    }
    void TearDown() override
    {
        if (manager != XCB_WINDOW_NONE) {
            xcb_destroy_window(x.connection(), manager);
            x.sync();
        }
    }

    XTestClient x;
    xcb_window_t manager = XCB_WINDOW_NONE;
};

TEST_P(TrayColorsTest, theIconTakesTheTraysTextColourWhereItSaysOne)
{
    EXPECT_EQ(StatusItemController::trayForeground(x.connection()), GetParam().foreground);

    // The item drawn as the app draws it: in the tray's colour with no ring where it says one.
    StatusItemController controller;
    controller.show(IconState::idle);
    const QImage icon = controller.trayIcon()->icon().pixmap(QSize(36, 36)).toImage();
    ASSERT_EQ(icon.size(), QSize(36, 36));
    // Beside the bottom-left bracket (x 2, y 5 in points from the bottom), half a point out: the
    // ring where there is one, nothing where the tray gave its colour.
    const QColor bracket = icon.pixelColor(4, 26);
    const QColor beside = icon.pixelColor(6, 26);
    if (GetParam().foreground) {
        EXPECT_EQ(bracket.rgb(), GetParam().foreground->rgb());
        EXPECT_EQ(beside.alpha(), 0);
    } else {
        EXPECT_GT(beside.alpha(), 100) << "no ring around the marks";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trays, TrayColorsTest,
    ::testing::Values(TrayCase{"noTray", false, {}, std::nullopt},
                      TrayCase{"trayWithoutColours", true, {}, std::nullopt},
                      TrayCase{"darkPanelsTray", true,
                               {0xeeee, 0xeeee, 0xeeee, 0xffff, 0, 0, 0xffff, 0xaaaa, 0, 0, 0xffff, 0},
                               QColor::fromRgbF(float(0xeeee / 65535.0), float(0xeeee / 65535.0), float(0xeeee / 65535.0))},
                      TrayCase{"shortProperty", true, {0xffff, 0xffff}, std::nullopt}),
    [](const ::testing::TestParamInfo<TrayCase> &info) { return std::string(info.param.name); });

} // namespace
