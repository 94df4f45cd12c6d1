#include "link/SecureParameters.h"
#include "shots/ScreenshotValidator.h"

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Widget tests run on Qt's offscreen platform unless a display was chosen on purpose.
int main(int argc, char **argv)
{
    // As the app does first.
    kelvandrum::keepTlsLibraryUntilExit();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // ctest runs every case as its own process, many at once: a home folder per process keeps their
    // settings and picture folders apart.
    QTemporaryDir home;
    if (home.isValid())
        qputenv("HOME", QFile::encodeName(home.path()));
    QStandardPaths::setTestModeEnabled(true);
    // As the app does at start-up.
    kelvandrum::ScreenshotValidator::allowDecodingPicturesUpToTheCap();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
