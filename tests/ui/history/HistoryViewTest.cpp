/*
 * Drives the history window end to end with real X input. Each test writes PNG files into a
 * temporary folder and backdates them, then opens a model over a store on that folder and a view
 * over the model. Once the first load is done, it presses keys and clicks rows and checks what
 * reached the recording clipboard, which files remain, the model's pick and the list's selection.
 * Files must be added before open(), because open() waits for the model to load. The fixture's
 * members go in reverse order of declaration, so the view goes before the model, and the model
 * before the store and the folder.
 */
#include "history/HistoryView.h"

#include "history/HistoryViewModel.h"
#include "shell/Theme.h"

#include "../XInput.h"
#include "FakePorts.h"
#include "ScreenshotFolderTools.h"
#include "TestPng.h"

#include <QBuffer>
#include <QLabel>
#include <QPushButton>
#include <QListView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kelvandrum {
namespace {

using test::XTestClient;

// The history window over a real store in a temporary folder, with a recording clipboard.
class HistoryWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test needs a live X connection for its input events, so without one the whole test
        // is skipped before any folder or store is made.
        if (!keys.isConnected())
            GTEST_SKIP() << "no display";
        folder = dir.filePath(QStringLiteral("Taken"));
        QDir().mkpath(folder);
        // The store deletes a removed screenshot outright with QFile::remove, which lets the
        // Delete tests check that the file no longer exists on disk.
        store = std::make_unique<HistoryStore>(folder, ReceivedStore::systemClock,
                                               [](const QString &path) { QFile::remove(path); });
    }
    void TearDown() override
    {
        // Waits for the model's background jobs to reach zero before the members are destroyed, so
        // no job outlives the model, store or temporary folder it uses.
        if (model)
            test::spinUntil([&] { return model->jobsRunning() == 0; });
    }

    // Writes name.png into the folder and sets its modification time minutesAgo minutes back; for
    // example, minutesAgo 2 gives -120 seconds. The tests expect the newest file in row 0, so the
    // file at 1 minute is the first row and the first pick.
    QString add(const QString &name, int minutesAgo, const QByteArray &png)
    {
        const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
        test::writeFile(path, png);
        test::setModified(path, QDateTime::currentDateTime().addSecs(-60 * minutesAgo));
        return path;
    }

    void open()
    {
        // The reveal callback records every URL it is given, and when nothingShowsFolders is set
        // it calls the failure callback at once, as if no program could show folders.
        model = std::make_unique<HistoryViewModel>(*store, clipboard, [this](const QUrl &url, std::function<void()> failed) {
            revealed.append(url);
            if (nothingShowsFolders)
                failed();
        });
        view = std::make_unique<HistoryView>(model.get());
        // The model must finish its first load before the view is shown, so that the rows exist
        // when tests compute their positions.
        ASSERT_TRUE(test::spinUntil([&] { return model->loaded(); }));
        ASSERT_TRUE(test::showFocused(*view));
    }

    QPoint rowCentre(int row) const
    {
        QListView *list = view->list();
        // The row's rectangle is in viewport coordinates, so its centre is mapped to screen
        // coordinates, which the pointer helpers take.
        return list->viewport()->mapToGlobal(list->visualRect(list->model()->index(row, 0)).center());
    }

    // A click as a hand gives it: the pointer moves a little while the button is down.
    void handClick(QPoint at)
    {
        test::pointerTo(keys, at);
        // Presses button 1 at the current pointer position, syncs so the server has the press,
        // moves 3 by 2 pixels and releases. The press and release are therefore at slightly
        // different points.
        xcb_test_fake_input(keys.connection(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        keys.sync();
        test::pointerTo(keys, at + QPoint(3, 2));
        xcb_test_fake_input(keys.connection(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        keys.sync();
    }

    // The pick is read as a bare file name, such as "b.png", so that tests compare names rather
    // than full URLs.
    QString pickedName() const { return model->pickedURL().fileName(); }

    XTestClient keys;
    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<HistoryStore> store;
    test::FakeClipboard clipboard;
    std::unique_ptr<HistoryViewModel> model;
    std::unique_ptr<HistoryView> view;
    QList<QUrl> revealed;
    bool nothingShowsFolders = false;
};

TEST_F(HistoryWindow, DoubleClickReturnAndCtrlCCopyAndDeleteTrashesAndPicksTheNext)
{
    // The three PNGs have different sizes, so their bytes differ and each clipboard entry shows
    // which file was copied.
    const QByteArray a = test::makePng(30, 20), b = test::makePng(31, 21), c = test::makePng(32, 22);
    add(QStringLiteral("a"), 1, a);
    add(QStringLiteral("b"), 2, b);
    add(QStringLiteral("c"), 3, c);
    open();
    ASSERT_EQ(pickedName(), QStringLiteral("a.png"));

    // A double-click on row 1 both picks "b" and copies it, which is the first clipboard entry.
    test::click(keys, rowCentre(1), 2);
    ASSERT_TRUE(test::spinUntil([&] { return clipboard.screenshots.size() == 1; }));
    EXPECT_EQ(clipboard.screenshots[0], b);
    EXPECT_EQ(pickedName(), QStringLiteral("b.png"));
    EXPECT_EQ(model->status(), HistoryStatus::copied);

    // Return copies the pick again and Ctrl+C a third time. Each wait counts entries, so a copy
    // that did not happen times out instead of passing.
    keys.tap({}, test::returnKey);
    ASSERT_TRUE(test::spinUntil([&] { return clipboard.screenshots.size() == 2; }));
    keys.tap({XTestClient::controlKey}, test::cKey);
    ASSERT_TRUE(test::spinUntil([&] { return clipboard.screenshots.size() == 3; }));
    EXPECT_EQ(clipboard.screenshots[2], b);

    // Deleting "b" from the middle of three rows leaves two. The next row, "c", becomes the pick
    // and is now row 1, which the list's current index must follow.
    keys.tap({}, test::deleteKey);
    ASSERT_TRUE(test::spinUntil([&] { return model->entries().size() == 2 && pickedName() == QStringLiteral("c.png"); }));
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("b.png"))));
    EXPECT_EQ(view->list()->currentIndex().row(), 1) << "the list's selection did not follow the pick";
}

// Clicks that would leave no row highlighted while the model keeps its pick (a click where no row
// is, Ctrl and a click on the picked row): the pick stays highlighted, and Copy and Delete act on
// the row one sees.
struct KeptPickClick {
    // The row's test name, used to name the generated test.
    const char *name;
    // True aims the click at the picked row's centre; false aims it 20 pixels below the last row.
    bool onPickedRow;
    // True holds Control down for the whole hand click.
    bool withControl;
};

// Runs the same click-then-act steps for each KeptPickClick row, so every kind of click must leave
// the pick and its highlight unchanged.
class HistoryWindowKeepsThePick : public HistoryWindow, public ::testing::WithParamInterface<KeptPickClick>
{
protected:
    // Control is pressed before the click and released after it, then the connection is synced, so
    // the view sees the whole click as a Control click.
    void clickAsInTheRow(QPoint at)
    {
        if (GetParam().withControl)
            keys.key(XTestClient::controlKey, true);
        handClick(at);
        if (GetParam().withControl)
            keys.key(XTestClient::controlKey, false);
        keys.sync();
    }
    // Gives the screen point for the row's kind of click. For a point below the rows it uses the
    // last row's centre x and a y 20 pixels under that row's bottom edge.
    QPoint target(int pickedRow) const
    {
        QListView *list = view->list();
        if (GetParam().onPickedRow)
            return rowCentre(pickedRow);
        const QRect last = list->visualRect(list->model()->index(list->model()->rowCount() - 1, 0));
        return list->viewport()->mapToGlobal(QPoint(last.center().x(), last.bottom() + 20));
    }
};

TEST_P(HistoryWindowKeepsThePick, AClickKeepsThePickedRowHighlighted)
{
    add(QStringLiteral("a"), 1, test::makePng(30, 20));
    add(QStringLiteral("b"), 2, test::makePng(31, 21));
    open();
    // Picked by key, so that the click below is not the second of a double-click.
    keys.tap({}, XTestClient::downKey);
    ASSERT_TRUE(test::spinUntil([&] { return pickedName() == QStringLiteral("b.png"); }));
    QListView *list = view->list();
    ASSERT_TRUE(list->selectionModel()->isRowSelected(1));
    // The empty-space target must still fall inside the viewport. Otherwise the click would land
    // outside the list and test nothing.
    ASSERT_LT(list->visualRect(list->model()->index(1, 0)).bottom() + 20, list->viewport()->height());

    clickAsInTheRow(target(1));
    // The click has been handled once a key pressed after it has arrived: Delete trashes the pick.
    keys.tap({}, test::deleteKey);
    ASSERT_TRUE(test::spinUntil([&] { return model->entries().size() == 1; }));
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("b.png"))));
    // "b" was the last row, so deleting it moves the pick back up to "a" in row 0.
    ASSERT_EQ(pickedName(), QStringLiteral("a.png"));
    EXPECT_TRUE(list->selectionModel()->isRowSelected(0));

    // A second round on the one remaining row checks that Ctrl+C then copies the row that is still
    // highlighted.
    clickAsInTheRow(target(0));
    keys.tap({XTestClient::controlKey}, test::cKey);
    ASSERT_TRUE(test::spinUntil([&] { return clipboard.screenshots.size() == 1; }));
    EXPECT_EQ(pickedName(), QStringLiteral("a.png"));
    EXPECT_TRUE(list->selectionModel()->isRowSelected(0)) << "the picked row is not highlighted";
    // Exactly one row is selected, so the click added no second selection beside the pick.
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 1);
}

// Three rows of kinds of clicks, each named by its name field, which gtest needs to be a plain
// identifier.
INSTANTIATE_TEST_SUITE_P(Clicks, HistoryWindowKeepsThePick,
                         ::testing::Values(KeptPickClick{"onEmptySpace", false, false},
                                           KeptPickClick{"withCtrlOnEmptySpace", false, true},
                                           KeptPickClick{"withCtrlOnThePickedRow", true, true}),
                         [](const ::testing::TestParamInfo<KeptPickClick> &info) { return std::string(info.param.name); });

TEST_F(HistoryWindow, ShowInFolderWithNothingToShowFoldersSaysSoInTheStatusLine)
{
    add(QStringLiteral("a"), 1, test::makePng(30, 20));
    // Set before open() so the reveal callback the model receives already fails.
    nothingShowsFolders = true;
    open();
    QPushButton *reveal = view->revealButton();
    // Clicks the reveal button's centre in screen coordinates.
    test::click(keys, reveal->mapToGlobal(reveal->rect().center()));
    ASSERT_TRUE(test::spinUntil([&] { return !revealed.isEmpty(); }));
    EXPECT_EQ(revealed.first().fileName(), QStringLiteral("a.png"));
    // The failure shows in the status line as fixed text, coloured with the theme's failure
    // colour.
    EXPECT_EQ(view->statusLine()->text(), QStringLiteral("Couldn't show it in a folder."));
    EXPECT_EQ(view->statusLine()->palette().color(QPalette::WindowText), Theme::failColor());
}

TEST_F(HistoryWindow, ASmallScreenshotIsPreviewedAtItsOwnSize)
{
    // The red channel is x*6 and the green channel is y*8, so every pixel of the 40 by 30 picture
    // differs from every other. The largest values, 234 and 232 at (39, 29), stay under 256. A
    // shifted or rescaled copy cannot match.
    QImage picture(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            picture.setPixel(x, y, qRgb(x * 6, y * 8, (x * y) % 256));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encodes the picture as PNG bytes in memory, which add() then writes to disk.
    picture.save(&buffer, "PNG");
    add(QStringLiteral("small"), 1, png);
    open();
    // Waits for the preview to report shown, and settle() then lets the window paint before it is
    // grabbed.
    ASSERT_TRUE(test::spinUntil([&] { return model->previewState() == HistoryViewModel::PreviewState::shown; }));
    test::settle();

    // Find the picture in the window's own pixels: every pixel equal, so neither scaled nor cut.
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A ratio of 1 means one grabbed pixel per picture pixel. At any other ratio an exact match
    // could not be expected.
    ASSERT_EQ(shot.devicePixelRatio(), 1.0);
    bool found = false;
    // Tries every top-left position where a 40 by 30 block still fits inside the grab, and stops
    // at the first full match.
    for (int y = 0; y + 30 <= shot.height() && !found; ++y) {
        for (int x = 0; x + 40 <= shot.width() && !found; ++x) {
            // The two corner pixels are compared first, so the full block comparison runs only at
            // positions where both corners already match.
            if (shot.pixel(x, y) != picture.pixel(0, 0) || shot.pixel(x + 39, y + 29) != picture.pixel(39, 29))
                continue;
            // Compares the cut-out block with the picture; the grab was converted to RGB32 above
            // so that the two images share a format.
            found = shot.copy(x, y, 40, 30) == picture;
        }
    }
    EXPECT_TRUE(found) << "the 40 x 30 picture is not shown pixel for pixel";
}

} // namespace
} // namespace kelvandrum
