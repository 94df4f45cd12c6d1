#include "link/SecureParameters.h"
#include "shots/ScreenshotValidator.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Core tests run inside a QCoreApplication so that coroutines, timers and sockets have an event
// loop; standard paths point at test folders so no test touches the user's real files.
int main(int argc, char **argv)
{
    // As the app does first.
    kelvandrum::keepTlsLibraryUntilExit();
    // ctest runs every case as its own process, many at once: a home folder per process keeps their
    // settings and picture folders apart.
    QTemporaryDir home;
    if (home.isValid())
        qputenv("HOME", QFile::encodeName(home.path()));
    QStandardPaths::setTestModeEnabled(true);
    // As the app does at start-up.
    kelvandrum::ScreenshotValidator::allowDecodingPicturesUpToTheCap();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
