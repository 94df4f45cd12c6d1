/*
 * Tests the screen capturer by running small shell scripts in place of the screenshot program,
 * then checking the result, the "capture" log line, the isCapturing flag and that the scratch
 * folder is left empty. The fixture gives each test two temporary folders. One holds the fake
 * tools and marker files. The other is the root under which the capturer makes its Kelvandrum
 * scratch folder. Parameterised rows cover how a tool can end, tools that cannot start, and
 * spoiled scratch-folder places that must be refused before any tool runs. Single tests cover
 * arguments and scratch-file names, overlapping captures, a capture that outlives its capturer,
 * the defaults, and a real drag capture against a private X server.
 */
#include "shots/ScreenCapturer.h"

#include "base/PrivateFolder.h"

#include "DesktopSkip.h"
#include "FakePorts.h"
#include "LogCapture.h"
#include "TestAsync.h"
#include "RowName.h"
#include "XServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <variant>

#include <csignal>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Readable failure messages for texts and lists of texts.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

using namespace kelvandrum;
using kelvandrum::test::await;
using kelvandrum::test::LogCapture;

namespace {

using CaptureResults::Busy;
using CaptureResults::Cancelled;
using CaptureResults::Failed;
using CaptureResults::Screenshot;

// True only for the Screenshot alternative; Busy, Cancelled and Failed all give false.
bool isScreenshot(const CaptureResult &result)
{
    return std::holds_alternative<Screenshot>(result);
}

// A stand-in for the screenshot tool: a shell script that gets the scratch file as its last
// argument in "$f".
class FakeTool
{
public:
    // The script's loop "for f; do :; done" walks every argument and leaves the last one in $f
    // before the caller's body runs. If the file cannot be opened, nothing is written, but path()
    // still names the intended file.
    explicit FakeTool(const QTemporaryDir &dir, const QString &body, const QString &name = QStringLiteral("tool"))
        : m_path(dir.filePath(name))
    {
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write("#!/bin/sh\nfor f; do :; done\n");
        file.write(body.toUtf8());
        file.write("\n");
        file.close();
        // Permissions are set after closing, and only the owner may read, write or execute the
        // script.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QString &path() const { return m_path; }

private:
    QString m_path;
};

// Hidden and system entries are listed too, so a leftover dot-file still fails the emptiness
// checks. A folder that does not exist also lists as empty.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

class ScreenCapturerFixture : public ::testing::Test
{
protected:
    // Both folders must exist, because every fixture test builds tools in one and scratch files
    // under the other.
    void SetUp() override
    {
        ASSERT_TRUE(tools.isValid());
        ASSERT_TRUE(temp.isValid());
    }

    // Every fixture capturer passes the single argument --flag ahead of the scratch path and uses
    // temp as its root. The timeout defaults to 10 and the kill delay to 2, unless a row overrides
    // them.
    std::unique_ptr<ScreenCapturer> capturerFor(const QString &toolPath, double timeout = 10.0, double killDelay = 2.0)
    {
        return std::make_unique<ScreenCapturer>(toolPath, QStringList{QStringLiteral("--flag")}, timeout, temp.path(),
                                                killDelay);
    }
    // The folder the tests expect the capturer to use: the Kelvandrum child of the root it was
    // given.
    QString scratchFolder() const { return temp.filePath(QStringLiteral("Kelvandrum")); }

    // Scripts and marker files live here rather than under temp, so they never show up in the
    // scratch folder's listing.
    QTemporaryDir tools;
    QTemporaryDir temp;
    // Collects log messages so tests can look up lines in the "capture" category.
    LogCapture log;
};

// One way a tool can end: the script body, the capturer's timeout and kill delay, the expected
// result and the expected log line.
struct OutcomeRow {
    const char *name;
    const char *script;
    double timeout;
    double killDelay;
    CaptureResult expected;
    const char *line;  // a whole line, or a prefix when it ends in a space
};
void PrintTo(const OutcomeRow &row, std::ostream *out)
{
    *out << row.name;
}

class CaptureOutcome : public ScreenCapturerFixture, public ::testing::WithParamInterface<OutcomeRow> {};

// Each capture runs to completion, so the emptiness check covers removal of the scratch file on
// every path, the time-limit paths included.
TEST_P(CaptureOutcome, givesItsResultAndLeavesNoScratchFile)
{
    const OutcomeRow &row = GetParam();
    FakeTool tool(tools, QString::fromUtf8(row.script));
    auto capturer = capturerFor(tool.path(), row.timeout, row.killDelay);

    const CaptureResult result = await(capturer->capture());

    EXPECT_EQ(result, row.expected);
    const QString line = QString::fromUtf8(row.line);
    // A trailing space marks a prefix match. The picture row needs it because its log line goes on
    // past "in ".
    if (line.endsWith(QLatin1Char(' ')))
        EXPECT_TRUE(log.containsPrefix(QStringLiteral("capture"), line)) << log.messages("capture").join('|').toStdString();
    else
        EXPECT_TRUE(log.contains(QStringLiteral("capture"), line)) << log.messages("capture").join('|').toStdString();
    EXPECT_FALSE(capturer->isCapturing());
    EXPECT_EQ(entries(scratchFolder()), QStringList());
}

// A written picture gives its bytes back and logs their count (8). Exit 0 without a file, a
// non-zero exit even after writing, an empty file, or death by signal 9 (logged as status 9) all
// cancel. A folder in place of the file fails. With a 0.2 timeout, a sleeping tool is terminated.
// A tool that traps TERM, writes late and exits 0 still counts as timed out. One that ignores TERM
// is killed after the 0.3 kill delay.
INSTANTIATE_TEST_SUITE_P(
    ScreenCapturer, CaptureOutcome,
    ::testing::Values(
        OutcomeRow{"picture", "printf 'PNGBYTES' > \"$f\"", 10, 2, Screenshot{"PNGBYTES"},
                   "capture done: 8 bytes in "},
        OutcomeRow{"exitZeroWithoutFile", "exit 0", 10, 2, Cancelled{}, "capture cancelled: no picture written"},
        OutcomeRow{"exitOneAfterFile", "printf x > \"$f\"; exit 1", 10, 2, Cancelled{},
                   "capture cancelled: tool exited with status 1"},
        OutcomeRow{"emptyFile", ": > \"$f\"", 10, 2, Cancelled{}, "capture cancelled: empty picture"},
        OutcomeRow{"endedBySignal", "printf x > \"$f\"; kill -9 $$", 10, 2, Cancelled{},
                   "capture cancelled: tool exited with status 9"},
        OutcomeRow{"unreadablePicture", "mkdir \"$f\"", 10, 2, Failed{},
                   "capture failed: the picture could not be read"},
        OutcomeRow{"timeLimitTerminates", "printf x > \"$f\"; exec sleep 30", 0.2, 30, Cancelled{},
                   "capture cancelled: time limit reached"},
        OutcomeRow{"timeLimitWinsOverCleanExit", "sleep 30 >/dev/null 2>&1 & trap 'kill $!; printf late > \"$f\"; exit 0' TERM; wait", 0.2, 30,
                   Cancelled{}, "capture cancelled: time limit reached"},
        OutcomeRow{"killAfterTerminateIgnored",
                   "trap '' TERM; printf x > \"$f\"; while :; do sleep 0.05; done", 0.2, 0.3, Cancelled{},
                   "capture cancelled: time limit reached"}),
    RowName());

// The tool appends each argument as its own line to a record file. Two captures therefore give
// four lines: --flag and a scratch path, twice.
TEST_F(ScreenCapturerFixture, passesItsArgumentsThenAFreshScratchFile)
{
    const QString record = tools.filePath(QStringLiteral("arguments"));
    FakeTool tool(tools, QStringLiteral("for a; do printf '%s\\n' \"$a\"; done >> '%1'; printf P > \"$f\"").arg(record));
    auto capturer = capturerFor(tool.path());

    ASSERT_TRUE(isScreenshot(await(capturer->capture())));
    ASSERT_TRUE(isScreenshot(await(capturer->capture())));

    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("--flag"));
    EXPECT_EQ(lines[2], QStringLiteral("--flag"));
    // Scratch names are an uppercase hex 8-4-4-4-12 group followed by .png. Both paths must sit
    // directly in the scratch folder and must differ between calls.
    const QRegularExpression scratchName(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png$"));
    for (const QString &path : {lines[1], lines[3]}) {
        const QFileInfo info(path);
        EXPECT_EQ(info.absolutePath(), scratchFolder());
        EXPECT_TRUE(scratchName.match(info.fileName()).hasMatch()) << path.toStdString();
    }
    EXPECT_NE(lines[1], lines[3]);

    // lstat, not stat, so a link standing in for the folder would be seen as a link. The 07777
    // mask keeps the setuid, setgid and sticky bits, so the mode must be exactly 0700.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(scratchFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(entries(scratchFolder()), QStringList());
}

// The tool spins until the go file exists, which holds the first capture open while a second one
// is tried.
TEST_F(ScreenCapturerFixture, secondCaptureWhileOneRunsIsBusy)
{
    const QString go = tools.filePath(QStringLiteral("go"));
    FakeTool tool(tools, QStringLiteral("while [ ! -e '%1' ]; do sleep 0.02; done; printf P > \"$f\"").arg(go));
    auto capturer = capturerFor(tool.path());

    auto first = capturer->capture();
    EXPECT_TRUE(capturer->isCapturing());
    // The second capture finishes at once with Busy, logs that it was ignored, and leaves the
    // first one running.
    const CaptureResult second = await(capturer->capture());
    EXPECT_EQ(second, CaptureResult(Busy{}));
    EXPECT_TRUE(log.contains(QStringLiteral("capture"), QStringLiteral("capture ignored: another capture is running")));
    EXPECT_TRUE(capturer->isCapturing());

    // Creating the empty go file releases the waiting tool. After that, the first capture gives
    // its picture and a fresh capture works again.
    QFile(go).open(QIODevice::WriteOnly);
    EXPECT_EQ(await(std::move(first)), CaptureResult(Screenshot{"P"}));
    EXPECT_FALSE(capturer->isCapturing());
    EXPECT_EQ(await(capturer->capture()), CaptureResult(Screenshot{"P"}));
}

// The capturer is destroyed while its capture runs. The returned capture must still deliver the
// picture and still remove its scratch file.
TEST_F(ScreenCapturerFixture, captureOutlivesItsCapturer)
{
    FakeTool tool(tools, QStringLiteral("sleep 0.2; printf P > \"$f\""));
    auto capturer = capturerFor(tool.path());
    auto running = capturer->capture();
    capturer.reset();
    EXPECT_EQ(await(std::move(running)), CaptureResult(Screenshot{"P"}));
    EXPECT_EQ(entries(scratchFolder()), QStringList());
}

// makeTool builds, inside the tools folder, a path that names something that cannot be run.
struct StartFailureRow {
    const char *name;
    std::function<QString(const QTemporaryDir &)> makeTool;
};
void PrintTo(const StartFailureRow &row, std::ostream *out)
{
    *out << row.name;
}

class ToolThatCannotStart : public ScreenCapturerFixture, public ::testing::WithParamInterface<StartFailureRow> {};

// Start failure must give Failed, log its own line, clear the busy flag and leave no scratch file
// behind.
TEST_P(ToolThatCannotStart, failsAndFreesTheCapturer)
{
    auto capturer = capturerFor(GetParam().makeTool(tools));
    EXPECT_EQ(await(capturer->capture()), CaptureResult(Failed{}));
    EXPECT_TRUE(log.contains(QStringLiteral("capture"), QStringLiteral("capture failed: the tool could not be started")));
    EXPECT_FALSE(capturer->isCapturing());
    EXPECT_EQ(entries(scratchFolder()), QStringList());
}

// Three paths: one that does not exist, a script whose permissions are never changed to add
// execute, and a folder.
INSTANTIATE_TEST_SUITE_P(
    ScreenCapturer, ToolThatCannotStart,
    ::testing::Values(
        StartFailureRow{"missing", [](const QTemporaryDir &dir) { return dir.filePath(QStringLiteral("absent")); }},
        StartFailureRow{"notExecutable",
                        [](const QTemporaryDir &dir) {
                            const QString path = dir.filePath(QStringLiteral("plain"));
                            QFile file(path);
                            if (file.open(QIODevice::WriteOnly))
                                file.write("#!/bin/sh\nexit 0\n");
                            return path;
                        }},
        StartFailureRow{"folder", [](const QTemporaryDir &dir) { return dir.path(); }}),
    RowName());

// Each row spoils the place of the scratch folder; the capture must refuse it before running the tool.
struct FolderRow {
    const char *name;
    std::function<bool(const QString &root)> spoil;  // false: the row cannot be set up here
    const char *rootChild;                             // the temporary folder, below the test's root
};
void PrintTo(const FolderRow &row, std::ostream *out)
{
    *out << row.name;
}

class UnsafeScratchFolder : public ScreenCapturerFixture, public ::testing::WithParamInterface<FolderRow> {};

// The root is temp itself for "." rows, or a path below a plain file for the file/below row, where
// no folder can be made. spoil prepares temp and returns false when this user cannot build the
// case.
TEST_P(UnsafeScratchFolder, refusedWithoutRunningTheTool)
{
    const QString root = temp.filePath(QString::fromUtf8(GetParam().rootChild));
    if (!GetParam().spoil(temp.path()))
        GTEST_SKIP() << "cannot set this case up as this user";
    // The tool first creates the ran marker, so its absence proves the tool was never started.
    const QString ran = tools.filePath(QStringLiteral("ran"));
    FakeTool tool(tools, QStringLiteral(": > '%1'; printf P > \"$f\"").arg(ran));
    // An empty argument list and the default kill delay; only the root changes from row to row.
    ScreenCapturer capturer(tool.path(), {}, 10.0, root);

    EXPECT_EQ(await(capturer.capture()), CaptureResult(Failed{}));
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("capture"), QStringLiteral("capture failed: no temporary folder (")))
        << log.messages("capture").join('|').toStdString();
    EXPECT_FALSE(QFile::exists(ran));
    EXPECT_FALSE(capturer.isCapturing());
}

// chmod follows mkdir because mkdir's mode is reduced by the umask. For example, 0777 under umask
// 022 would give 0755 without it. mkdir fails if the path already exists.
bool makeFolder(const QString &path, mode_t mode)
{
    return ::mkdir(QFile::encodeName(path).constData(), mode) == 0
        && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The rows are: a file where the root's parent should be, a plain file named Kelvandrum, and a
// link named Kelvandrum to a 0700 folder, which is refused even though its target would pass. Then
// folders at 0777 and 0750, and a 0700 folder handed to uid 65534. The last needs the right to
// chown, so without it the row skips.
INSTANTIATE_TEST_SUITE_P(
    ScreenCapturer, UnsafeScratchFolder,
    ::testing::Values(
        FolderRow{"rootBelowAFile",
                  [](const QString &root) {
                      QFile file(root + QStringLiteral("/file"));
                      return file.open(QIODevice::WriteOnly);
                  },
                  "file/below"},
        FolderRow{"scratchIsAFile",
                  [](const QString &root) {
                      QFile file(root + QStringLiteral("/Kelvandrum"));
                      return file.open(QIODevice::WriteOnly);
                  },
                  "."},
        FolderRow{"scratchIsALinkToAPrivateFolder",
                  [](const QString &root) {
                      return makeFolder(root + QStringLiteral("/elsewhere"), 0700)
                          && QFile::link(root + QStringLiteral("/elsewhere"), root + QStringLiteral("/Kelvandrum"));
                  },
                  "."},
        FolderRow{"scratchOpenToOthers",
                  [](const QString &root) { return makeFolder(root + QStringLiteral("/Kelvandrum"), 0777); }, "."},
        FolderRow{"scratchReadableByGroup",
                  [](const QString &root) { return makeFolder(root + QStringLiteral("/Kelvandrum"), 0750); }, "."},
        FolderRow{"scratchOfAnotherUser",
                  [](const QString &root) {
                      const QByteArray path = QFile::encodeName(root + QStringLiteral("/Kelvandrum"));
                      return makeFolder(root + QStringLiteral("/Kelvandrum"), 0700)
                          && ::chown(path.constData(), 65534, 65534) == 0;
                  },
                  "."}),
    RowName());

// With no root, the scratch folder is the app's private scratch folder. With a root, it is the
// root plus Kelvandrum, and the trailing slash in "/tmp/x/" does not double.
TEST(ScreenCapturer, keepsItsScratchFilesInTheAppsPrivateScratchFolder)
{
    EXPECT_EQ(ScreenCapturer(QStringLiteral("/bin/true")).scratchFolder(), privateScratchFolder());
    EXPECT_EQ(ScreenCapturer(QStringLiteral("/bin/true"), {}, 1.0, QStringLiteral("/tmp/x/")).scratchFolder(),
              QStringLiteral("/tmp/x/Kelvandrum"));
}

// A default-built capturer runs /usr/bin/maim, and the arguments it passes are this fixed list of
// four flags.
TEST(ScreenCapturer, systemToolIsTheInteractiveRegionTool)
{
    ScreenCapturer capturer;
    EXPECT_EQ(capturer.toolPath(), QStringLiteral("/usr/bin/maim"));
    EXPECT_EQ(ScreenCapturer::systemToolArguments(),
              (QStringList{QStringLiteral("--select"), QStringLiteral("--hidecursor"), QStringLiteral("--format=png"),
                           QStringLiteral("--quiet")}));
}

// Points DISPLAY at a server for the life of the object (the capturer's tool inherits it).
class DisplayVariable
{
public:
    // The members below are initialised before this body runs, so the old DISPLAY is saved before
    // being replaced.
    explicit DisplayVariable(const QString &display)
    {
        qputenv("DISPLAY", display.toLatin1());
    }
    // Restores the earlier value, or removes the variable if there was none, so later tests see
    // the environment unchanged.
    ~DisplayVariable()
    {
        if (m_had)
            qputenv("DISPLAY", m_saved);
        else
            qunsetenv("DISPLAY");
    }

private:
    bool m_had = qEnvironmentVariableIsSet("DISPLAY");
    QByteArray m_saved = qgetenv("DISPLAY");
};

// Runs the real maim on a private Xvfb server while xdotool keeps dragging from 100,100 to
// 300,250. The test skips when maim, xdotool or Xvfb is missing.
TEST(ScreenCapturer, takesARealScreenshotOfADraggedRegion)
{
    const QString maim = QStringLiteral("/usr/bin/maim");
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (!QFileInfo(maim).isExecutable() || xdotool.isEmpty())
        KELVANDRUM_SKIP_WITHOUT_DESKTOP("maim or xdotool is not installed");
    test::XServer server;
    if (server.display().isEmpty())
        KELVANDRUM_SKIP_WITHOUT_DESKTOP("Xvfb is not available");
    DisplayVariable variable(server.display());

    // The tool waits for a drag. Drag the mouse over and over from the side until it is done: the
    // first drags may come before the tool has taken the pointer.
    QProcess mouse;
    // Its own process group, so that stopping it stops the xdotool it is running too.
    mouse.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    // sh gets xdotool's path as $0. It waits 0.3 s, then repeats press, two moves and release,
    // pausing 0.3 s between drags until it is killed.
    mouse.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("sleep 0.3; while :; do \"$0\" mousemove 100 100 mousedown 1 sleep 0.1 "
                                "mousemove 200 200 sleep 0.1 mousemove 300 250 sleep 0.1 mouseup 1; sleep 0.3; done"),
                 xdotool});
    // The drag loop must be running before the capture starts.
    ASSERT_TRUE(mouse.waitForStarted(5000));

    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    LogCapture log;
    // The capturer's own limit is 10 with a kill delay of 1, while await allows 15 seconds, so the
    // capture's limit ends it first.
    ScreenCapturer capturer(maim, ScreenCapturer::systemToolArguments(), 10.0, temp.path(), 1.0);
    const CaptureResult result = await(capturer.capture(), std::chrono::seconds(15));
    ::kill(-static_cast<pid_t>(mouse.processId()), SIGKILL);
    mouse.waitForFinished(3000);

    ASSERT_TRUE(isScreenshot(result)) << ::testing::PrintToString(result) << " "
                                      << log.messages("capture").join('|').toStdString();
    const QByteArray png = std::get<Screenshot>(result).png;
    // The bytes must start with the PNG signature and fall between 100 bytes and a raw 640 x 480
    // RGBA picture plus 4096 bytes of slack.
    EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_GT(png.size(), 100);
    EXPECT_LT(png.size(), 640 * 480 * 4 + 4096);
    const QImage image = QImage::fromData(png, "PNG");
    ASSERT_FALSE(image.isNull());
    // The dragged 200 x 150 region, give or take the edge pixels; a press that came before the
    // tool had the pointer turns the drag into a click, which picks the whole screen.
    const bool dragged = qAbs(image.width() - 200) <= 2 && qAbs(image.height() - 150) <= 2;
    // 640 x 480 is the size the test takes for the whole screen of the server.
    const bool wholeScreen = image.width() == 640 && image.height() == 480;
    EXPECT_TRUE(dragged || wholeScreen) << image.width() << "x" << image.height();
    EXPECT_TRUE(log.containsPrefix(QStringLiteral("capture"), QStringLiteral("capture done: ")));
    // The real tool's scratch file must be removed just like the fake tools' files.
    EXPECT_EQ(entries(capturer.scratchFolder()), QStringList());
}

} // namespace
