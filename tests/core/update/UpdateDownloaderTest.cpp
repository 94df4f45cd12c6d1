/*
 * Tests UpdateDownloader::download, which gets the package a promise describes into a folder and
 * reports progress as a fraction. It either gives the saved path or throws UpdateDownloadFailure,
 * and PackageServer::download turns both outcomes into one variant so tests can compare them. A
 * good download must match the promised bytes, be saved as Kelvandrum-<version>.pkg with mode
 * 0600, report rising progress ending at 1.0, and log its size. Every bad reply must fail with the
 * expected case after one request and leave the folder empty. An item already at the target must
 * stay untouched, with no connection made.
 */
#include "update/UpdateDownloader.h"

#include "update/UpdateNetwork.h"

#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "RowName.h"
#include "TestAsync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kelvandrum;
using namespace kelvandrum::test;

namespace {

// Deterministic bytes, so promises and bodies built from the same size describe the same package.
QByteArray package(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Version 2.0 names the target file Kelvandrum-2.0.pkg; digest and size come from the bytes
// themselves.
UpdateInfo promise(const QByteArray &bytes)
{
    return UpdateInfo{*AppVersion::parse(QStringLiteral("2.0")), sha256(bytes), bytes.size()};
}

// An idle time-out that only guards, and a short one for a server that falls silent on purpose.
constexpr double guardIdle = 30.0;
constexpr double shortIdle = 1.0;

struct PackageServer {
    explicit PackageServer(double idle = guardIdle)
        : server(TestTls::server())
        , network(server.url(QStringLiteral("/projects/kelvandrum/")).toString(), TestTls::caCertificates(),
                  UpdateLimits{65'536, idle, idle, 900.0})
        , downloader(network, *AppVersion::parse(QStringLiteral("1.2")))
    {
    }
    // The file's path, or the failure's case.
    std::variant<QString, UpdateDownloadFailure::Case> download(const UpdateInfo &info)
    {
        try {
            // Each progress fraction is recorded so the test can check order and the final value.
            return await(downloader.download(info, folder.path(), [this](double f) { progress.append(f); }));
        } catch (const UpdateDownloadFailure &failure) {
            return failure.kind();
        }
    }
    // The file name the downloader must use in the temporary folder for version 2.0.
    QString target() const { return QDir(folder.path()).filePath(QStringLiteral("Kelvandrum-2.0.pkg")); }

    LocalHttpServer server;
    UpdateNetwork network;
    UpdateDownloader downloader;
    QTemporaryDir folder;
    QList<double> progress;
};

TEST(UpdateDownloaderTest, keepsExactlyThePromisedPackagePrivately)
{
    PackageServer packages;
    const QByteArray bytes = package(300'000);
    CannedReply reply;
    reply.body = bytes;
    packages.server.setReply(reply);
    LogCapture log;

    const auto result = packages.download(promise(bytes));
    ASSERT_TRUE(std::holds_alternative<QString>(result));
    EXPECT_EQ(std::get<QString>(result), packages.target());
    QFile file(packages.target());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(packages.target()).constData(), &st), 0);
    // Only permission bits are compared: owner read and write, nothing for group or others.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(packages.server.requests().first().path, "/projects/kelvandrum/Kelvandrum-2.0.pkg");

    // Progress rises, is the share received so far, and ends with 1.0.
    ASSERT_FALSE(packages.progress.isEmpty());
    EXPECT_EQ(packages.progress.last(), 1.0);
    // Equal neighbours are allowed; progress may repeat but must never fall.
    for (qsizetype i = 1; i < packages.progress.size(); ++i)
        EXPECT_LE(packages.progress[i - 1], packages.progress[i]);
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("update"), QStringLiteral("update download: 2.0 done, 300000 bytes, ")));
}

struct BadPackageRow {
    const char *name;
    // The body the server sends for a promise of 200,000 bytes.
    std::function<CannedReply(const QByteArray &promised)> reply;
    UpdateDownloadFailure::Case expected;
    // Only a server that stops sending on purpose needs the short idle time-out.
    bool serverFallsSilent = false;
};

CannedReply sending(QByteArray body)
{
    CannedReply reply;
    reply.body = std::move(body);
    return reply;
}

class BadPackage : public ::testing::TestWithParam<BadPackageRow>
{
};

TEST_P(BadPackage, failsAndLeavesNoFile)
{
    const BadPackageRow &row = GetParam();
    // A bad row must end in about a second when its server falls silent, and otherwise is not cut
    // short by a slow machine.
    PackageServer packages(row.serverFallsSilent ? shortIdle : guardIdle);
    const QByteArray promised = package(200'000);
    const CannedReply reply = row.reply(promised);
    packages.server.setReply(reply);
    // A server that keeps connections serves one download first, so the download under test goes
    // out on the kept connection.
    const qsizetype earlier = reply.keepAliveThenHangUp ? 1 : 0;
    if (earlier) {
        const auto first = packages.download(promise(promised));
        ASSERT_TRUE(std::holds_alternative<QString>(first));
        // The first download's file is removed so the folder is empty again before the download
        // under test.
        ASSERT_TRUE(QFile::remove(std::get<QString>(first)));
        ASSERT_EQ(packages.server.requests().size(), 1);
    }
    LogCapture log;
    const auto result = packages.download(promise(promised));
    ASSERT_TRUE(std::holds_alternative<UpdateDownloadFailure::Case>(result));
    EXPECT_EQ(std::get<UpdateDownloadFailure::Case>(result), row.expected);
    // One request, never sent again.
    EXPECT_EQ(packages.server.requests().size(), earlier + 1);
    EXPECT_FALSE(QFileInfo::exists(packages.target()));
    // Not just the target: no hidden or partial file may remain in the folder.
    EXPECT_TRUE(QDir(packages.folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("update"),
                                   QStringLiteral("update download: 2.0 failed (%1), ")
                                       .arg(QLatin1String(UpdateDownloadFailure::caseName(row.expected)))));
}

INSTANTIATE_TEST_SUITE_P(
    UpdateDownloaderTest, BadPackage,
    ::testing::Values(
        BadPackageRow{"oneByteMore", [](const QByteArray &p) { return sending(p + 'x'); },
                      UpdateDownloadFailure::Case::notAsPromised},
        BadPackageRow{"endlessBody",
                      [](const QByteArray &p) {
                          CannedReply reply;
                          // The promised bytes, then 'x' without end, so the body never stops at
                          // the promised size.
                          reply.streamed = [p](qint64 offset, qint64 count) {
                              return offset < p.size() ? p.mid(offset, count) : QByteArray(count, 'x');
                          };
                          return reply;
                      },
                      UpdateDownloadFailure::Case::notAsPromised},
        BadPackageRow{"oneByteLess", [](const QByteArray &p) { return sending(p.chopped(1)); },
                      UpdateDownloadFailure::Case::notAsPromised},
        BadPackageRow{"oneByteChanged",
                      [](const QByteArray &p) {
                          QByteArray changed = p;
                          // Flips the low bit of one byte in the middle, keeping the size right so
                          // only the digest can catch it.
                          changed[100'000] = static_cast<char>(changed[100'000] ^ 1);
                          return sending(changed);
                      },
                      UpdateDownloadFailure::Case::notAsPromised},
        BadPackageRow{"cutHalfway",
                      [](const QByteArray &p) {
                          CannedReply reply = sending(p.left(100'000));
                          // Announcing the full length and sending half makes this a cut-off
                          // reply, which is noAnswer, not notAsPromised.
                          reply.announcedLength = p.size();
                          return reply;
                      },
                      UpdateDownloadFailure::Case::noAnswer},
        BadPackageRow{"silentHalfway",
                      [](const QByteArray &p) {
                          CannedReply reply;
                          reply.streamedLength = p.size();
                          reply.streamed = [p](qint64 offset, qint64 count) {
                              // Sends the first 100,000 bytes, then empty chunks while the
                              // announced length is still unmet, so the server goes silent
                              // mid-body.
                              return offset < 100'000 ? p.mid(offset, std::min<qint64>(count, 100'000 - offset))
                                                      : QByteArray();
                          };
                          return reply;
                      },
                      UpdateDownloadFailure::Case::noAnswer, true},
        BadPackageRow{"notFound",
                      [](const QByteArray &p) {
                          CannedReply reply = sending(p);
                          reply.status = 404;
                          return reply;
                      },
                      UpdateDownloadFailure::Case::noAnswer},
        BadPackageRow{"closedWithoutAnswer",
                      [](const QByteArray &p) {
                          CannedReply reply = sending(p);
                          reply.closeWithoutAnswer = true;
                          return reply;
                      },
                      UpdateDownloadFailure::Case::noAnswer},
        // The server served a download and kept its connection, then hangs up when the next
        // download sends its request there.
        BadPackageRow{"closedWithoutAnswerOnAKeptConnection",
                      [](const QByteArray &p) {
                          CannedReply reply = sending(p);
                          reply.keepAliveThenHangUp = true;
                          return reply;
                      },
                      UpdateDownloadFailure::Case::noAnswer},
        BadPackageRow{"redirect",
                      [](const QByteArray &p) {
                          CannedReply reply = sending(p);
                          reply.status = 302;
                          reply.headers = {{"Location", "/elsewhere/Kelvandrum-2.0.pkg"}};
                          return reply;
                      },
                      UpdateDownloadFailure::Case::noAnswer}),
    RowName());

// Also a step of the redirect row's rule: a 302 is not followed, and as with 404 the result is
// noAnswer after one request.
TEST(UpdateDownloaderTest, anItemAlreadyThereIsLeftAloneAndNoRequestIsSent)
{
    PackageServer packages;
    const QByteArray bytes = package(1000);
    packages.server.setReply(sending(bytes));
    const QString other = QDir(packages.folder.path()).filePath(QStringLiteral("elsewhere"));
    // An existing file so the symbolic link made below points at something real.
    QFile(other).open(QIODevice::WriteOnly);
    // A plain file, a folder and a symbolic link are each put at the target in turn, and each must
    // make the download fail without touching it.
    for (const char *kind : {"file", "folder", "link"}) {
        SCOPED_TRACE(kind);
        const QString target = packages.target();
        if (QByteArray(kind) == "file") {
            QFile existing(target);
            ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
            existing.write("mine");
        } else if (QByteArray(kind) == "folder") {
            ASSERT_TRUE(QDir().mkdir(target));
        } else {
            ASSERT_TRUE(QFile::link(other, target));
        }
        LogCapture log;
        const auto result = packages.download(promise(bytes));
        ASSERT_TRUE(std::holds_alternative<UpdateDownloadFailure::Case>(result));
        EXPECT_EQ(std::get<UpdateDownloadFailure::Case>(result), UpdateDownloadFailure::Case::noAnswer);
        EXPECT_TRUE(log.contains(QStringLiteral("update"), QStringLiteral("update download: 2.0 failed (a file is already there)")));
        // isSymLink covers the link case independently of whether its target exists.
        EXPECT_TRUE(QFileInfo(target).isSymLink() || QFileInfo::exists(target));
        if (QByteArray(kind) == "file") {
            QFile existing(target);
            ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
            EXPECT_EQ(existing.readAll(), "mine");
        }
        // remove clears a file or a link and rmdir a folder; each does nothing on the other kinds,
        // so the next kind starts from an empty target.
        QFile::remove(target);
        QDir().rmdir(target);
    }
    // No kind of existing item led to a connection, so the check comes before any request.
    EXPECT_EQ(packages.server.connectionCount(), 0);
}

} // namespace
