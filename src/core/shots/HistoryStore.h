#pragma once

#include "base/Error.h"
#include "base/SendingPorts.h"
#include "base/SystemTrash.h"
#include "shots/ReceivedStore.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <utility>

namespace kelvandrum {

// One kept screenshot as the history lists it.
struct HistoryEntry {
    QUrl url;       // a local file URL
    QDateTime date; // the file's modification time
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    friend bool operator==(const HistoryEntry &, const HistoryEntry &) = default;
};

enum class HistoryErrorCase { unsafeFolder, notInHistory };

// Why the history refused. It has no text of its own; describe() gives the case name.
class HistoryError final : public Error<HistoryError, HistoryErrorCase>
{
public:
    static constexpr EnumText<Case> caseNames[] = {{Case::unsafeFolder, "unsafeFolder"},
                                                   {Case::notInHistory, "notInHistory"}};
    explicit HistoryError(Case c) : Error(c) {}
};

// The history's folder: the folder "Taken" inside the received folder, written through a
// ReceivedStore on the same folder (names, PNG check, 30-day clean-up), refusing a folder that is
// not a plain directory. A value: work off the main thread takes a copy of it, never a pointer to
// the store, so it may run on after the store is gone. Safe on any thread.
class HistoryFolder final
{
public:
    HistoryFolder(QString folder, ReceivedStore::Clock now);

    // Gives the saved file's path; throws HistoryError::unsafeFolder or the inner store's
    // ScreenshotError.
    QString save(const QByteArray &png) const;
    // Logs and swallows every failure; true when the picture was saved.
    bool keep(const QByteArray &png) const;
    std::int64_t cleanUp() const;
    // Read afresh each time, newest first; equal times by file name, greater first.
    QList<HistoryEntry> entries() const;

    const QString &folder() const { return m_folder; }

private:
    QString m_folder;
    ReceivedStore m_inner;
};

// The history of taken screenshots over its files. `keep` and `cleanUpInBackground`, awaited on the
// store's thread, do their file work on Qt's pool with a copy of the folder (the store may go
// meanwhile) and tell the change on the store's thread. `save`, `cleanUp` and the rest work on the
// calling thread and emit didChange() there; receivers connect with a context object of their
// own thread.
class HistoryStore final : public QObject, public HistoryKeeping
{
    Q_OBJECT
public:
    // Moves the item at a path to the Trash or throws (TrashError from the system one).
    using TrashFunction = std::function<void(const QString &path)>;

    // Nothing is created on disk.
    explicit HistoryStore(QString folder = defaultFolder(), ReceivedStore::Clock now = ReceivedStore::systemClock,
                          TrashFunction trash = moveToSystemTrash, QObject *parent = nullptr);

    // "Taken" inside ReceivedStore::defaultFolder().
    static QString defaultFolder();

    // Gives the saved file's path; throws HistoryError::unsafeFolder or the inner store's
    // ScreenshotError.
    QString save(const QByteArray &png);
    // Checks and writes the picture on a worker thread; logs and swallows every failure.
    QCoro::Task<void> keep(QByteArray png) override;
    std::int64_t cleanUp();
    // The clean-up on a worker thread; gives the count deleted.
    QCoro::Task<std::int64_t> cleanUpInBackground();
    // Read afresh each time, newest first; equal times by file name, greater first.
    QList<HistoryEntry> entries() const;
    // Throws HistoryError, or whatever the trash function throws.
    void moveToTrash(const HistoryEntry &entry);

    const QString &folder() const { return m_taken.folder(); }
    HistoryFolder folderCopy() const { return m_taken; }

Q_SIGNALS:
    void didChange();

private:
    HistoryFolder m_taken;
    TrashFunction m_trash;
};

} // namespace kelvandrum
