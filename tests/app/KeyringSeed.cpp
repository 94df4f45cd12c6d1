// Puts one item in the Secret Service of the session, as the app does when it saves a key:
//
//   test_KeyringSeed SERVICE ACCOUNT
//
// The uninstall run seeds the app's two services with it before the app starts.
#include "platform/KeychainKeyStore.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: test_KeyringSeed SERVICE ACCOUNT\n");
        return 2;
    }
    try {
        kelvandrum::KeychainKeyStore(QString::fromUtf8(argv[1])).save("seeded key", QString::fromUtf8(argv[2]));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "test_KeyringSeed: %s\n", error.what());
        return 1;
    }
    return 0;
}
