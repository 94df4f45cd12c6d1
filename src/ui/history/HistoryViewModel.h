#pragma once

#include "history/HistoryTimeText.h"
#include "link/TaskKeeper.h"
#include "shots/HistoryStore.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QTimeZone>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

namespace kelvandrum {

class ClipboardPort;

// What the status line says, and its colour class.
enum class HistoryStatus { count, copied, readFailed, trashFailed, revealFailed };
enum class HistoryStatusKind { normal, ok, fail };

// The screenshot history window's model: the kept screenshots newest first, exactly one picked
// while any is listed, and Copy, Delete and Show in Folder on the picked one, each ending in a
// status. Listing, thumbnails, the preview picture and the Copy check run on worker threads (a
// pool of the history's own, under the screenshot check's pixel cap) and are awaited; results that come after a newer reload or a new pick are dropped, and
// nothing is touched once the model is gone. Main thread; never logs.
class HistoryViewModel final : public QObject
{
    Q_OBJECT
public:
    // Shows the file in a folder; calls `failed` (possibly later) when nothing could show it.
    using Reveal = std::function<void(const QUrl &, std::function<void()> failed)>;
    using Clock = std::function<QDateTime()>;
    enum class PreviewState { none, loading, shown, failed };

    static constexpr std::int64_t copyLimit = 52'428'800;
    static constexpr int thumbnailSide = 128;

    // `store` and `clipboard` must outlive every worker job the model starts (the app's do).
    // Starts the first listing.
    HistoryViewModel(HistoryStore &store, ClipboardPort &clipboard, Reveal reveal, Clock now = &QDateTime::currentDateTime,
                     QLocale locale = QLocale::system(), QTimeZone zone = QTimeZone::systemTimeZone(),
                     QObject *parent = nullptr);
    ~HistoryViewModel() override;

    const QList<HistoryEntry> &entries() const { return m_entries; }
    // Empty when nothing is picked.
    const QUrl &pickedURL() const { return m_pickedURL; }
    HistoryStatus status() const { return m_status; }
    // True once the first listing has come in.
    bool loaded() const { return m_loaded; }
    bool isEmpty() const { return m_entries.isEmpty(); }
    std::optional<HistoryEntry> picked() const;
    QString statusText() const;
    HistoryStatusKind statusKind() const;

    void pick(const QUrl &url);
    QCoro::Task<void> copy();
    QCoro::Task<void> remove();
    void showInFinder();
    // Lists the folder again; ends when the listing is applied (or dropped for a newer one).
    QCoro::Task<void> reload();

    QString timeText(const HistoryEntry &entry) const;
    static QString sizeText(const HistoryEntry &entry);
    // The cached thumbnail; a null image when there is none yet, in which case it is made in the
    // background and thumbnailReady reports it.
    QImage thumbnail(const HistoryEntry &entry);
    // The picked screenshot's picture, once loaded (previewState shown).
    const QImage &picture() const { return m_picture; }
    PreviewState previewState() const { return m_previewState; }

    // Worker jobs still running (for a test that waits for quiet).
    int jobsRunning() const { return m_jobs; }

Q_SIGNALS:
    // entries, pickedURL, status, loaded or the preview changed.
    void changed();
    void thumbnailReady(const QUrl &url);

private:
    void apply(const QList<HistoryEntry> &list);
    void setPicked(const QUrl &url);
    void setStatus(HistoryStatus status);
    void loadPicture();
    void pumpThumbnails();
    QCoro::Task<void> runReload();
    QCoro::Task<void> runPicture(QUrl url, std::uint64_t generation);
    QCoro::Task<void> runThumbnail(QUrl url);

    HistoryStore &m_store;
    ClipboardPort &m_clipboard;
    Reveal m_reveal;
    Clock m_now;
    HistoryTimeText m_timeText;

    QList<HistoryEntry> m_entries;
    QUrl m_pickedURL;
    HistoryStatus m_status = HistoryStatus::count;
    bool m_loaded = false;
    std::uint64_t m_reloadGeneration = 0;

    QImage m_picture;
    PreviewState m_previewState = PreviewState::none;
    std::uint64_t m_pictureGeneration = 0;

    QHash<QUrl, QImage> m_thumbnails;
    // Rows asked for lately come first: the rows on screen now, not those scrolled past.
    QList<QUrl> m_thumbnailQueue;
    QList<QUrl> m_thumbnailsLoading;
    int m_jobs = 0;
    bool m_busy = false;
    TaskKeeper m_tasks;
};

} // namespace kelvandrum
