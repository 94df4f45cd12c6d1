#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

// Core tests run inside a QCoreApplication so that coroutines, timers and sockets have an event
// loop; standard paths point at test folders so no test touches the user's real files.
int main(int argc, char **argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
