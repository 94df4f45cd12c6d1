#include "history/HistoryView.h"

#include "history/HistoryViewModel.h"

#include "../XInput.h"
#include "FakePorts.h"
#include "ScreenshotFolderTools.h"
#include "TestPng.h"

#include <QBuffer>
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
        if (!keys.isConnected())
            GTEST_SKIP() << "no display";
        folder = dir.filePath(QStringLiteral("Taken"));
        QDir().mkpath(folder);
        store = std::make_unique<HistoryStore>(folder, ReceivedStore::systemClock,
                                               [](const QString &path) { QFile::remove(path); });
    }
    void TearDown() override
    {
        if (model)
            test::spinUntil([&] { return model->jobsRunning() == 0; });
    }

    QString add(const QString &name, int minutesAgo, const QByteArray &png)
    {
        const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
        test::writeFile(path, png);
        test::setModified(path, QDateTime::currentDateTime().addSecs(-60 * minutesAgo));
        return path;
    }

    void open()
    {
        model = std::make_unique<HistoryViewModel>(*store, clipboard, [](const QUrl &) {});
        view = std::make_unique<HistoryView>(model.get());
        ASSERT_TRUE(test::spinUntil([&] { return model->loaded(); }));
        ASSERT_TRUE(test::showFocused(*view));
    }

    QPoint rowCentre(int row) const
    {
        QListView *list = view->list();
        return list->viewport()->mapToGlobal(list->visualRect(list->model()->index(row, 0)).center());
    }

    QString pickedName() const { return model->pickedURL().fileName(); }

    XTestClient keys;
    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<HistoryStore> store;
    test::FakeClipboard clipboard;
    std::unique_ptr<HistoryViewModel> model;
    std::unique_ptr<HistoryView> view;
};

TEST_F(HistoryWindow, DoubleClickReturnAndCtrlCCopyAndDeleteTrashesAndPicksTheNext)
{
    const QByteArray a = test::makePng(30, 20), b = test::makePng(31, 21), c = test::makePng(32, 22);
    add(QStringLiteral("a"), 1, a);
    add(QStringLiteral("b"), 2, b);
    add(QStringLiteral("c"), 3, c);
    open();
    ASSERT_EQ(pickedName(), QStringLiteral("a.png"));

    test::click(keys, rowCentre(1), 2);
    ASSERT_TRUE(test::spinUntil([&] { return clipboard.screenshots.size() == 1; }));
    EXPECT_EQ(clipboard.screenshots[0], b);
    EXPECT_EQ(pickedName(), QStringLiteral("b.png"));
    EXPECT_EQ(model->status(), HistoryStatus::copied);

    keys.tap({}, test::returnKey);
    ASSERT_TRUE(test::spinUntil([&] { return clipboard.screenshots.size() == 2; }));
    keys.tap({XTestClient::controlKey}, test::cKey);
    ASSERT_TRUE(test::spinUntil([&] { return clipboard.screenshots.size() == 3; }));
    EXPECT_EQ(clipboard.screenshots[2], b);

    keys.tap({}, test::deleteKey);
    ASSERT_TRUE(test::spinUntil([&] { return model->entries().size() == 2 && pickedName() == QStringLiteral("c.png"); }));
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral("b.png"))));
    EXPECT_EQ(view->list()->currentIndex().row(), 1) << "the list's selection did not follow the pick";
}

TEST_F(HistoryWindow, ASmallScreenshotIsPreviewedAtItsOwnSize)
{
    QImage picture(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            picture.setPixel(x, y, qRgb(x * 6, y * 8, (x * y) % 256));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    add(QStringLiteral("small"), 1, png);
    open();
    ASSERT_TRUE(test::spinUntil([&] { return model->previewState() == HistoryViewModel::PreviewState::shown; }));
    test::settle();

    // Find the picture in the window's own pixels: every pixel equal, so neither scaled nor cut.
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.devicePixelRatio(), 1.0);
    bool found = false;
    for (int y = 0; y + 30 <= shot.height() && !found; ++y) {
        for (int x = 0; x + 40 <= shot.width() && !found; ++x) {
            if (shot.pixel(x, y) != picture.pixel(0, 0) || shot.pixel(x + 39, y + 29) != picture.pixel(39, 29))
                continue;
            found = shot.copy(x, y, 40, 30) == picture;
        }
    }
    EXPECT_TRUE(found) << "the 40 x 30 picture is not shown pixel for pixel";
}

} // namespace
} // namespace kelvandrum
