#include "base/KeyCodes.h"

#include <utility>

namespace kelvandrum::KeyCodes {

namespace {

// macOS virtual key code → Linux evdev code (linux/input-event-codes.h). Every key the stored
// shortcuts can name; keys with no counterpart on a PC keyboard are left out.
constexpr std::pair<std::uint16_t, std::uint16_t> keyTable[] = {
    // Letters.
    {0, 30}, {11, 48}, {8, 46}, {2, 32}, {14, 18}, {3, 33}, {5, 34}, {4, 35}, {34, 23}, {38, 36}, {40, 37},
    {37, 38}, {46, 50}, {45, 49}, {31, 24}, {35, 25}, {12, 16}, {15, 19}, {1, 31}, {17, 20}, {32, 22},
    {9, 47}, {13, 17}, {7, 45}, {16, 21}, {6, 44},
    // Digits of the main block.
    {29, 11}, {18, 2}, {19, 3}, {20, 4}, {21, 5}, {23, 6}, {22, 7}, {26, 8}, {28, 9}, {25, 10},
    // Punctuation: ` - = [ ] \ ; ' , . / and the ISO key beside the left shift.
    {50, 41}, {27, 12}, {24, 13}, {33, 26}, {30, 27}, {42, 43}, {41, 39}, {39, 40}, {43, 51}, {47, 52},
    {44, 53}, {10, 86},
    // Space, return, tab, backspace, escape, forward delete, help (insert on a PC keyboard).
    {49, 57}, {36, 28}, {48, 15}, {51, 14}, {53, 1}, {117, 111}, {114, 110},
    // Arrows, home, end, page up, page down.
    {123, 105}, {124, 106}, {125, 108}, {126, 103}, {115, 102}, {119, 107}, {116, 104}, {121, 109},
    // Function keys F1 to F20.
    {122, 59}, {120, 60}, {99, 61}, {118, 62}, {96, 63}, {97, 64}, {98, 65}, {100, 66}, {101, 67},
    {109, 68}, {103, 87}, {111, 88}, {105, 183}, {107, 184}, {113, 185}, {106, 186}, {64, 187}, {79, 188},
    {80, 189}, {90, 190},
    // Keypad.
    {82, 82}, {83, 79}, {84, 80}, {85, 81}, {86, 75}, {87, 76}, {88, 77}, {89, 71}, {91, 72}, {92, 73},
    {65, 83}, {67, 55}, {69, 78}, {75, 98}, {76, 96}, {78, 74}, {81, 117}, {71, 69},
    // Volume keys and the two Japanese keys that PC keyboards have too.
    {72, 115}, {73, 114}, {74, 113}, {93, 124}, {94, 89},
};

} // namespace

std::optional<std::uint16_t> evdevCode(std::uint16_t macKeyCode)
{
    for (const auto &[mac, evdev] : keyTable)
        if (mac == macKeyCode)
            return evdev;
    return std::nullopt;
}

std::optional<std::uint8_t> xKeycode(std::uint16_t macKeyCode)
{
    const auto evdev = evdevCode(macKeyCode);
    if (!evdev || *evdev + 8 > 255)
        return std::nullopt;
    return std::uint8_t(*evdev + 8);
}

std::optional<std::uint16_t> macKeyCode(std::uint32_t xKeycode)
{
    if (xKeycode < 8)
        return std::nullopt;
    for (const auto &[mac, evdev] : keyTable)
        if (evdev == xKeycode - 8)
            return mac;
    return std::nullopt;
}

} // namespace kelvandrum::KeyCodes
