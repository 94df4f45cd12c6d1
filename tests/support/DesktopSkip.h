#pragma once

#include <QtGlobal>

#include <gtest/gtest.h>

namespace kelvandrum::test {

// scripts/test sets KELVANDRUM_REQUIRE_DESKTOP: there the set-up has installed every tool and a
// private display and bus are made for the desktop tests, so one that finds none is a broken run.
inline bool desktopRequired()
{
    return qEnvironmentVariableIntValue("KELVANDRUM_REQUIRE_DESKTOP") != 0;
}

} // namespace kelvandrum::test

// Skips a test for want of a display, a bus or a desktop tool; fails it under scripts/test.
// Skips for other reasons (no root) stay GTEST_SKIP.
#define KELVANDRUM_SKIP_WITHOUT_DESKTOP(reason)                                                                      \
    do {                                                                                                             \
        if (::kelvandrum::test::desktopRequired())                                                                   \
            FAIL() << (reason) << " (KELVANDRUM_REQUIRE_DESKTOP is set: a desktop test may not skip)";                \
        else                                                                                                         \
            GTEST_SKIP() << (reason);                                                                                \
    } while (false)
