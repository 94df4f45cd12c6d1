#include "base/KeyCodes.h"

#include "base/Shortcut.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace kelvandrum;

TEST(KeyCodes, everyNamedKeyHasOneXKeycodeOfItsOwn)
{
    QSet<std::uint16_t> evdevCodes;
    int named = 0;
    for (std::uint32_t mac = 0; mac < 128; ++mac) {
        const auto evdev = KeyCodes::evdevCode(std::uint16_t(mac));
        const bool hasName = !Shortcut::keyName(std::uint16_t(mac)).startsWith(QStringLiteral("Key "));
        if (hasName) {
            ++named;
            EXPECT_TRUE(evdev.has_value()) << "named key " << mac << " has no X keycode";
        }
        if (!evdev)
            continue;
        EXPECT_FALSE(evdevCodes.contains(*evdev)) << "two keys share evdev code " << *evdev;
        evdevCodes.insert(*evdev);
        ASSERT_TRUE(KeyCodes::xKeycode(std::uint16_t(mac)).has_value());
        EXPECT_EQ(*KeyCodes::xKeycode(std::uint16_t(mac)), *evdev + 8);
        EXPECT_EQ(KeyCodes::macKeyCode(*evdev + 8), mac) << "read back";
    }
    EXPECT_GE(named, 80);
    // The modifier keys and fn are no shortcut keys; codes beyond the keyboard have no key.
    for (const std::uint16_t mac : {54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 200, 65535})
        EXPECT_FALSE(KeyCodes::xKeycode(mac).has_value()) << mac;
    // As the X server of the tests numbers A and F5.
    EXPECT_EQ(KeyCodes::xKeycode(0), 38);
    EXPECT_EQ(KeyCodes::xKeycode(96), 71);
}
