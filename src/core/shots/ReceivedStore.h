#pragma once

#include "base/SentKind.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

namespace kelvandrum {

// One folder of screenshots: checks each picture, saves it under a free name and deletes our own
// pictures after 30 days. The received folder uses it directly; the history holds one on its folder.
//
// No lock and no state besides the constructor's values (only the names of the scratch files that
// saves hold are noted, process-wide, for removeLeftoverScratch): every call works on the file
// system and blocks its caller, so any thread may call, and never the main thread for big pictures.
class ReceivedStore final
{
public:
    using Clock = std::function<QDateTime()>;
    using LogCategory = const QLoggingCategory &(*)();

    // What a symbolic link at the folder's own path means. The received folder follows it (a
    // Pictures folder moved to another disk often leaves one behind); the history's Taken folder
    // refuses it. Links at file names inside the folder are never followed either way.
    enum class FolderLink { follow, refuse };

    // Nothing is created on disk; the folder is made by the first save.
    ReceivedStore(QString folder, Clock now, std::int64_t limit, LogCategory logCategory,
                  FolderLink folderLink = FolderLink::follow);

    // "Kelvandrum" in the user's Pictures folder.
    static QString defaultFolder();
    static QDateTime systemClock();

    // True when the item at `folder` is a directory and not a link to one, or when nothing is there
    // yet (so that a first save may create it): the rule for folders that refuse a link.
    static bool isSafeFolder(const QString &folder);

    // Gives the saved file's absolute path. Throws ScreenshotError: tooBig or notAPNG from the PNG
    // check (nothing written), saveFailed for every file-system failure. The picture is written to a
    // hidden scratch file (mode 0600) and then published under a free screenshot name without ever
    // replacing one, so readers see only whole pictures and same-second saves never collide.
    QString save(const QByteArray &data) const;

    // Deletes our own PNG files (regular files, not links) modified more than 30 days before now;
    // gives how many. Scratch files that a crash left behind go too once as old, uncounted. Never
    // throws; an unreadable folder, or a link where links are refused, gives 0.
    std::int64_t cleanUp() const;
    // Deletes every scratch file in the folder that no save of this process holds, whatever its
    // age: those a receive or a save cut off by a crash, a kill or a quit left behind (one copy of
    // the app runs per user, so no other process saves here). Only our own scratch names, regular
    // files and never through a link; a folder where links are refused that is one gives 0. Gives
    // how many; never throws.
    std::int64_t removeLeftoverScratch() const;

    const QString &folder() const { return m_folder; }

    class Incoming;

private:
    friend class Incoming;
    // Checks the folder (creating it) and creates a fresh hidden scratch file in it, mode 0600,
    // exclusively; gives its descriptor and path. Throws ScreenshotError saveFailed, logged as a
    // failed save of that kind.
    int createScratch(QString &path, SentKind kind = SentKind::screenshot) const;
    // Makes the whole scratch file durable and publishes it under a free screenshot name without
    // replacing anything; gives the name's path. Throws ScreenshotError saveFailed; the scratch
    // file then stays for its owner to remove.
    QString publish(int fd, const QString &scratch, std::int64_t size) const;

    QString m_folder;
    Clock m_now;
    std::int64_t m_limit;
    LogCategory m_log;
    FolderLink m_folderLink;
};

// A payload arriving piece by piece into a hidden scratch file of the store's folder (mode 0600),
// so that it is never held in memory whole. The file is created by the first write and removed with
// this object unless it was published. Blocks its caller like the store: one thread at a time,
// never the main thread.
class ReceivedStore::Incoming final
{
public:
    // A failed write is logged as one of the payload's kind.
    explicit Incoming(ReceivedStore store, SentKind kind = SentKind::screenshot)
        : m_store(std::move(store)), m_kind(kind)
    {
    }
    ~Incoming();
    Incoming(const Incoming &) = delete;
    Incoming &operator=(const Incoming &) = delete;

    // Appends the bytes. Throws ScreenshotError saveFailed (logged) when the file cannot be made or
    // written; the file is then gone.
    void write(const char *data, std::int64_t size);
    // Checks the whole file as a picture of the store's limit and publishes it as save() does;
    // gives the saved file's path, still held open by this object. Throws ScreenshotError like
    // save(); the scratch file is then gone.
    QString publishScreenshot();
    // Removes the scratch file now (the published picture stays).
    void remove();
    // Removes only the scratch file's name: nobody sees the file any more, and no pages are freed
    // while this object still holds it open (remove() or the destructor closes it).
    void removeName();

    std::int64_t size() const { return m_size; }
    // The scratch file while there is one; empty otherwise.
    const QString &scratchFile() const { return m_path; }

private:
    friend class ReceivedStore;
    ReceivedStore m_store;
    SentKind m_kind;
    int m_fd = -1;
    QString m_path;
    std::int64_t m_size = 0;
};

} // namespace kelvandrum
