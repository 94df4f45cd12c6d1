/*
 * Holds the history window's state: the listed entries, the picked URL, the status, a thumbnail
 * cache and the picked picture. Listing, reading, checking and decoding run on the history thread
 * pool and return to the model's thread through co_await. After each await, a QPointer to the
 * model ends the coroutine if the model is gone. Generation counters drop listings or pictures
 * that a newer request has overtaken. State changes end in changed, and a cached thumbnail ends in
 * thumbnailReady.
 */
#include "history/HistoryViewModel.h"

#include "base/BlockingCalls.h"
#include "base/OutputPorts.h"
#include "history/HistoryPictures.h"
#include "history/HistoryText.h"
#include "shots/ScreenshotValidator.h"

#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>

namespace kelvandrum {

namespace {

// Thumbnails made at once; the third thread stays free for listings, Copy checks and the preview.
constexpr int thumbnailJobs = 2;

} // namespace

HistoryViewModel::HistoryViewModel(HistoryStore &store, ClipboardPort &clipboard, Reveal reveal, Clock now,
                                   QLocale locale, QTimeZone zone, QObject *parent)
    : QObject(parent), m_store(store), m_clipboard(clipboard), m_reveal(std::move(reveal)), m_now(std::move(now)),
      m_timeText(std::move(locale), std::move(zone))
{
    // The store reports from whichever thread changed it; the context object carries the report
    // to this model's thread, and the connection goes with the model.
    connect(&m_store, &HistoryStore::didChange, this, [this] { m_tasks.keep(reload()); }, Qt::QueuedConnection);
    m_tasks.keep(reload());
}

HistoryViewModel::~HistoryViewModel() = default;

std::optional<HistoryEntry> HistoryViewModel::picked() const
{
    // An empty pick, or one no longer listed, gives no entry, so Copy, Delete and Show in Folder
    // then do nothing.
    if (m_pickedURL.isEmpty())
        return std::nullopt;
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&](const HistoryEntry &entry) { return entry.url == m_pickedURL; });
    if (found == m_entries.end())
        return std::nullopt;
    return *found;
}

QString HistoryViewModel::statusText() const
{
    switch (m_status) {
    case HistoryStatus::count:
        return HistoryText::count(m_entries.size());
    case HistoryStatus::copied:
        return HistoryText::copied();
    case HistoryStatus::readFailed:
        return HistoryText::readFailed();
    case HistoryStatus::trashFailed:
        return HistoryText::trashFailed();
    case HistoryStatus::revealFailed:
        return HistoryText::revealFailed();
    }
    return {};
}

HistoryStatusKind HistoryViewModel::statusKind() const
{
    switch (m_status) {
    case HistoryStatus::count:
        return HistoryStatusKind::normal;
    case HistoryStatus::copied:
        return HistoryStatusKind::ok;
    case HistoryStatus::readFailed:
    case HistoryStatus::trashFailed:
    case HistoryStatus::revealFailed:
        return HistoryStatusKind::fail;
    }
    return HistoryStatusKind::normal;
}

QCoro::Task<void> HistoryViewModel::reload()
{
    return runReload();
}

QCoro::Task<void> HistoryViewModel::runReload()
{
    QPointer<HistoryViewModel> self(this);
    // Each call takes the next number. If calls 3 and 4 overlap and 3 finishes last, 3 sees a
    // newer number and drops its result.
    const std::uint64_t generation = ++m_reloadGeneration;
    // A copy of the folder: the store may be gone before the listing runs (a quit while the window
    // is open).
    const HistoryFolder folder = m_store.folderCopy();
    ++m_jobs;
    QFuture<QList<HistoryEntry>> listing =
        QtConcurrent::run(&BlockingCalls::historyPool(), [folder] { return folder.entries(); });
    const QList<HistoryEntry> list = co_await listing;
    if (!self)
        co_return;
    --m_jobs;
    // A newer listing is on its way; it has the last word.
    if (generation != m_reloadGeneration)
        co_return;
    apply(list);
}

void HistoryViewModel::apply(const QList<HistoryEntry> &list)
{
    // A first listing counts as a change even when empty, so the view learns that the model has
    // loaded.
    const bool changedList = list != m_entries || !m_loaded;
    m_entries = list;
    m_loaded = true;
    // Thumbnails of entries that left the list are dropped from the cache.
    for (auto it = m_thumbnails.begin(); it != m_thumbnails.end();) {
        const QUrl url = it.key();
        const bool listed = std::any_of(list.begin(), list.end(), [&](const HistoryEntry &e) { return e.url == url; });
        it = listed ? std::next(it) : m_thumbnails.erase(it);
    }
    const bool pickListed = !m_pickedURL.isEmpty() && std::any_of(list.begin(), list.end(), [&](const HistoryEntry &e) {
        return e.url == m_pickedURL;
    });
    // A pick that is still listed keeps its status and picture; changed fires only if the list
    // differs.
    if (pickListed) {
        if (changedList)
            Q_EMIT changed();
        return;
    }
    // Otherwise the pick moves to the first entry, or to none on an empty list, and the status
    // returns to the count.
    m_status = HistoryStatus::count;
    setPicked(list.isEmpty() ? QUrl() : list.first().url);
    Q_EMIT changed();
}

void HistoryViewModel::setPicked(const QUrl &url)
{
    if (url == m_pickedURL)
        return;
    m_pickedURL = url;
    loadPicture();
}

void HistoryViewModel::setStatus(HistoryStatus status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT changed();
}

void HistoryViewModel::pick(const QUrl &url)
{
    // Empty, unchanged or unlisted URLs are ignored; a real pick clears any Copy or failure status
    // back to the count.
    if (url.isEmpty() || url == m_pickedURL)
        return;
    if (std::none_of(m_entries.begin(), m_entries.end(), [&](const HistoryEntry &e) { return e.url == url; }))
        return;
    m_status = HistoryStatus::count;
    setPicked(url);
    Q_EMIT changed();
}

QCoro::Task<void> HistoryViewModel::copy()
{
    const std::optional<HistoryEntry> entry = picked();
    // m_busy lets only one Copy read at a time, and it also holds off Delete until that read ends.
    if (!entry || m_busy)
        co_return;
    QPointer<HistoryViewModel> self(this);
    m_busy = true;
    ++m_jobs;
    const QString path = entry->url.toLocalFile();
    // Read once from a descriptor that cannot be a link or a FIFO, then check the very bytes that go
    // to the clipboard.
    QThreadPool &pool = BlockingCalls::historyPool();
    QFuture<std::optional<QByteArray>> reading = QtConcurrent::run(&pool, [path]() -> std::optional<QByteArray> {
        std::optional<QByteArray> bytes = HistoryPictures::readPlainFile(path, copyLimit);
        if (!bytes)
            return std::nullopt;
        try {
            // Any exception from the check counts as unreadable, so only bytes that pass reach the
            // clipboard.
            ScreenshotValidator::validate(*bytes, copyLimit);
        } catch (...) {
            return std::nullopt;
        }
        return bytes;
    });
    const std::optional<QByteArray> bytes = co_await reading;
    if (!self)
        co_return;
    --m_jobs;
    m_busy = false;
    if (!bytes) {
        // Reloads first, as the file may be gone, and then sets the failure, so a status set by a
        // reload that moves the pick cannot replace it.
        co_await reload();
        if (self)
            setStatus(HistoryStatus::readFailed);
        co_return;
    }
    m_clipboard.setScreenshot(*bytes);
    setStatus(HistoryStatus::copied);
}

QCoro::Task<void> HistoryViewModel::remove()
{
    const std::optional<HistoryEntry> entry = picked();
    if (!entry || m_busy)
        co_return;
    // Example: with entries A, B, C and C picked, the neighbour is B; with B picked, it is C; a
    // lone entry has no neighbour.
    const qsizetype at = m_entries.indexOf(*entry);
    if (at < 0)
        co_return;
    QUrl neighbour;
    if (at + 1 < m_entries.size())
        neighbour = m_entries[at + 1].url;
    else if (at > 0)
        neighbour = m_entries[at - 1].url;

    // On the main thread, as the store is used: the store checks the entry against a fresh listing
    // and reports the change there.
    bool moved = true;
    try {
        // Any exception from the store means the file stayed; the list is reloaded and the failure
        // is shown.
        m_store.moveToTrash(*entry);
    } catch (...) {
        moved = false;
    }
    QPointer<HistoryViewModel> self(this);
    const HistoryEntry gone = *entry;
    if (!moved) {
        co_await reload();
        if (self)
            setStatus(HistoryStatus::trashFailed);
        co_return;
    }
    m_thumbnails.remove(gone.url);
    // If this reload applies, the trashed pick is gone and apply moves the pick to the first
    // entry. The lines below then choose the neighbour instead, and the picture generation drops
    // that first load.
    co_await reload();
    if (!self)
        co_return;
    const bool neighbourListed = !neighbour.isEmpty() && std::any_of(m_entries.begin(), m_entries.end(), [&](const HistoryEntry &e) {
        return e.url == neighbour;
    });
    m_status = HistoryStatus::count;
    setPicked(neighbourListed ? neighbour : (m_entries.isEmpty() ? QUrl() : m_entries.first().url));
    Q_EMIT changed();
}

void HistoryViewModel::showInFinder()
{
    const std::optional<HistoryEntry> entry = picked();
    if (!entry)
        return;
    // Any earlier Copy or failure status is cleared before revealing.
    setStatus(HistoryStatus::count);
    if (!m_reveal)
        return;
    QPointer<HistoryViewModel> self(this);
    // The failure callback guards with its own QPointer, so a report after the model is gone does
    // nothing.
    m_reveal(entry->url, [self] {
        if (self)
            self->setStatus(HistoryStatus::revealFailed);
    });
}

QString HistoryViewModel::timeText(const HistoryEntry &entry) const
{
    // An injected clock supplies a fixed now; without one, the system's current time is used.
    return m_timeText.text(entry.date, m_now ? m_now() : QDateTime::currentDateTime());
}

QString HistoryViewModel::sizeText(const HistoryEntry &entry)
{
    return QString::number(entry.pixelWidth) + QStringLiteral(" \u00D7 ") + QString::number(entry.pixelHeight);
}

QImage HistoryViewModel::thumbnail(const HistoryEntry &entry)
{
    const auto found = m_thumbnails.constFind(entry.url);
    if (found != m_thumbnails.constEnd())
        return *found;
    // A URL already loading is not queued again. A queued one moves to the back, and the queue is
    // served from the back.
    if (!m_thumbnailsLoading.contains(entry.url)) {
        m_thumbnailQueue.removeOne(entry.url);
        m_thumbnailQueue.append(entry.url);
        pumpThumbnails();
    }
    return {};
}

void HistoryViewModel::pumpThumbnails()
{
    // At most two thumbnails load at once. The newest request goes first, so rows painted last,
    // such as those just scrolled into view, are not stuck behind earlier ones.
    while (m_thumbnailsLoading.size() < thumbnailJobs && !m_thumbnailQueue.isEmpty()) {
        const QUrl url = m_thumbnailQueue.takeLast();
        m_thumbnailsLoading.append(url);
        m_tasks.keep(runThumbnail(url));
    }
}

QCoro::Task<void> HistoryViewModel::runThumbnail(QUrl url)
{
    QPointer<HistoryViewModel> self(this);
    ++m_jobs;
    const QString path = url.toLocalFile();
    QFuture<QImage> making = QtConcurrent::run(&BlockingCalls::historyPool(), [path] {
        const std::optional<QByteArray> bytes = HistoryPictures::readPlainFile(path, copyLimit);
        // Thumbnails decode at thumbnailSide; a failed read or decode gives a null image.
        return bytes ? HistoryPictures::decode(*bytes, thumbnailSide) : QImage();
    });
    const QImage image = co_await making;
    if (!self)
        co_return;
    --m_jobs;
    m_thumbnailsLoading.removeOne(url);
    // A thumbnail for an entry removed while it was loading is discarded.
    const bool listed = std::any_of(m_entries.begin(), m_entries.end(), [&](const HistoryEntry &e) { return e.url == url; });
    // A failure is not remembered: the next paint asks again.
    if (listed && !image.isNull()) {
        m_thumbnails.insert(url, image);
        Q_EMIT thumbnailReady(url);
    }
    pumpThumbnails();
}

void HistoryViewModel::loadPicture()
{
    // Bumping the generation makes any earlier runPicture drop its result.
    const std::uint64_t generation = ++m_pictureGeneration;
    m_picture = QImage();
    if (m_pickedURL.isEmpty()) {
        m_previewState = PreviewState::none;
        return;
    }
    m_previewState = PreviewState::loading;
    m_tasks.keep(runPicture(m_pickedURL, generation));
}

QCoro::Task<void> HistoryViewModel::runPicture(QUrl url, std::uint64_t generation)
{
    QPointer<HistoryViewModel> self(this);
    ++m_jobs;
    const QString path = url.toLocalFile();
    QFuture<QImage> loading = QtConcurrent::run(&BlockingCalls::historyPool(), [path] {
        const std::optional<QByteArray> bytes = HistoryPictures::readPlainFile(path, copyLimit);
        return bytes ? HistoryPictures::decode(*bytes) : QImage();
    });
    const QImage image = co_await loading;
    if (!self)
        co_return;
    --m_jobs;
    // A newer pick has started its own load, so this picture is stale.
    if (generation != m_pictureGeneration)
        co_return;
    m_picture = image;
    // A null image means the read or decode failed, and the preview then shows its failure note.
    m_previewState = image.isNull() ? PreviewState::failed : PreviewState::shown;
    Q_EMIT changed();
}

} // namespace kelvandrum
