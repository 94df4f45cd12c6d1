/*
 * Checks that the journal log handler sends each Qt log line as one native journal datagram with
 * its message, priority, category and app identifier. The test binds the journal socket path
 * itself in a private /run, reads the datagrams in order and parses their KEY=value and
 * length-prefixed binary fields. JournalHandler swaps Qt's message handler only for the scope of
 * each test, and the checks run after that scope ends, on datagrams already queued in the socket.
 */
#include "platform/JournalLog.h"

#include "base/Log.h"

#include "QtPrinters.h"

#include <QByteArray>
#include <QHash>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kelvandrum;

namespace {

constexpr char socketPath[] = "/run/systemd/journal/socket";

// The journal's own socket, taken by the test (JournalLogTest.cmake gives it a private /run).
class JournalSocket
{
public:
    JournalSocket()
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
        ::unlink(socketPath);
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    }
    ~JournalSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        ::unlink(socketPath);
    }
    bool bound() const { return m_bound; }

    // The fields of the next entry, or none when none comes within the guard.
    std::optional<QHash<QByteArray, QByteArray>> next()
    {
        pollfd waiting{m_fd, POLLIN, 0};
        // One descriptor polled, so 1 means a datagram is ready; 0 after the 10 s timeout or -1 on
        // error gives no entry.
        if (::poll(&waiting, 1, 10000) != 1)
            return std::nullopt;
        // recv reads one whole datagram per call; a datagram longer than 256 KiB would be cut to
        // that size.
        QByteArray datagram(256 * 1024, Qt::Uninitialized);
        const ssize_t size = ::recv(m_fd, datagram.data(), datagram.size(), 0);
        if (size < 0)
            return std::nullopt;
        datagram.truncate(size);
        return parse(datagram);
    }

private:
    // The journal's native format: "KEY=value\n", or for a value holding a newline "KEY\n", its
    // length as 64-bit little-endian, the value and "\n".
    static QHash<QByteArray, QByteArray> parse(const QByteArray &datagram)
    {
        QHash<QByteArray, QByteArray> fields;
        qsizetype at = 0;
        while (at < datagram.size()) {
            const qsizetype end = datagram.indexOf('\n', at);
            if (end < 0)
                break;
            const QByteArray line = datagram.mid(at, end - at);
            const qsizetype equals = line.indexOf('=');
            if (equals >= 0) {
                fields.insert(line.left(equals), line.mid(equals + 1));
                at = end + 1;
                continue;
            }
            quint64 length = 0;
            if (end + 1 + 8 > datagram.size())
                break;
            // The eight length bytes are little-endian, so they are read from the last one back:
            // bytes 05 00 00 00 00 00 00 00 give length 5.
            for (int i = 7; i >= 0; --i)
                length = (length << 8) | static_cast<unsigned char>(datagram[end + 1 + i]);
            fields.insert(line, datagram.mid(end + 1 + 8, static_cast<qsizetype>(length)));
            // Skips the key line's newline, 8 length bytes, the value and its closing newline: for
            // "MESSAGE\n", length 5 and "a\nb c\n", the next field starts 1 + 8 + 5 + 1 bytes
            // after the key line ends.
            at = end + 1 + 8 + static_cast<qsizetype>(length) + 1;
        }
        return fields;
    }

    int m_fd = -1;
    bool m_bound = false;
};

// Installs the journal handler for one test and puts the test binary's own handler back after it.
class JournalHandler
{
public:
    JournalHandler()
    {
        // Putting back the default handler returns the one the test binary had, kept to restore it
        // in the destructor; the journal handler is installed after that.
        m_before = qInstallMessageHandler(nullptr);
        JournalLog::install();
    }
    ~JournalHandler() { qInstallMessageHandler(m_before); }

private:
    QtMessageHandler m_before = nullptr;
};

class JournalLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("KELVANDRUM_PRIVATE_JOURNAL"))
            GTEST_SKIP() << "no private mount namespace for the journal socket here";
        ASSERT_TRUE(socket.bound());
    }
    JournalSocket socket;
};

TEST_F(JournalLogTest, eachLineCarriesItsCategoryLevelAndTheAppIdentifier)
{
    {
        JournalHandler handler;
        qCInfo(lcSend, "send done in %s s", "0.25");
        qCCritical(lcCapture, "capture failed: the tool could not be started");
    }
    const auto info = socket.next();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->value("MESSAGE"), QByteArray("send done in 0.25 s"));
    // Journal priorities follow syslog levels: qCInfo maps to 6 and qCCritical to 3.
    EXPECT_EQ(info->value("PRIORITY"), QByteArray("6"));
    EXPECT_EQ(info->value("CATEGORY"), QByteArray("send"));
    EXPECT_EQ(info->value("SYSLOG_IDENTIFIER"), QByteArray("com.ostravelmund.kelvandrum"));

    // Datagrams arrive in the order they were sent, so the second entry is the critical line.
    const auto error = socket.next();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->value("MESSAGE"), QByteArray("capture failed: the tool could not be started"));
    EXPECT_EQ(error->value("PRIORITY"), QByteArray("3"));
    EXPECT_EQ(error->value("CATEGORY"), QByteArray("capture"));
}

// A line may hold text from outside (a peer's name); a newline in it must not add fields.
TEST_F(JournalLogTest, aNewlineInALineAddsNoField)
{
    {
        JournalHandler handler;
        qCInfo(lcReceive, "%s", "from Anna\nCATEGORY=forged\nPRIORITY=0");
    }
    const auto entry = socket.next();
    ASSERT_TRUE(entry.has_value());
    // The newlines stay inside MESSAGE, which the handler therefore sends in the length-prefixed
    // form; CATEGORY and PRIORITY keep their real values instead of the forged ones.
    EXPECT_EQ(entry->value("MESSAGE"), QByteArray("from Anna\nCATEGORY=forged\nPRIORITY=0"));
    EXPECT_EQ(entry->value("CATEGORY"), QByteArray("receive"));
    EXPECT_EQ(entry->value("PRIORITY"), QByteArray("6"));
}

} // namespace
