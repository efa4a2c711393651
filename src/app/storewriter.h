#pragma once

// Writes "store.dat" on a thread of its own. With tens of thousands of servers, turning the model
// into text takes a few hundred milliseconds; done on the GUI thread, every save after a change
// froze the window for that long.
//
// The GUI thread hands in a copy of the model: the lists are implicitly shared, so the copy costs
// next to nothing, and a change made while the writer still reads them gives the GUI thread lists
// of its own instead of changing the ones being written. The writer keeps only the newest copy
// not yet begun, and writes one at a time: the file on disk always ends as the last copy handed
// in, never as an older one written after it.

#include "records/appsettings.h"
#include "records/records.h"
#include "records/subscription.h"

#include <QList>
#include <QSaveFile>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zorta {

// The model as it stood at one moment.
struct StoreSnapshot
{
    AppSettings settings;
    bool localAuthInit = false;
    bool localAuthAuto = false;
    QList<Subscription> subscriptions;
    QList<Profile> profiles;
    QString selectedId;
};

// The whole content of "store.dat" for a snapshot: the tag, then the compact JSON. Empty when
// abandon is set while it is being made.
QByteArray storeFileBytes(const StoreSnapshot &snapshot, const std::atomic_bool *abandon = nullptr);

// A save file for the file at path holding storeFileBytes(snapshot), readable and writable by the
// owner only, written in pieces as the text is made: the text of a large store is never held
// whole. None when the save file could not be opened or written, or abandon was set; the old file
// is then left as it was. Committing it replaces the file (readers see the old or the new
// content, never a mix).
std::unique_ptr<QSaveFile> writeStoreSaveFile(const QString &path, const StoreSnapshot &snapshot,
                                              const std::atomic_bool *abandon = nullptr);

// Removes what saves cut short by the end of the program left beside the store at path: where the
// file system cannot make a file without a name, a save file is named after the store with a dot
// and six letters or digits, and a kill while it was written left it there, one more at every
// such kill. Only those that hold no whole store go. For the one instance that saves the store,
// before its first save.
void removeCutShortSaveFiles(const QString &path);

class StoreWriter
{
public:
    explicit StoreWriter(const QString &path);
    // Writes what was handed in and not written yet, then ends the thread.
    ~StoreWriter();

    StoreWriter(const StoreWriter &) = delete;
    StoreWriter &operator=(const StoreWriter &) = delete;

    // Hands a snapshot to the writing thread and returns at once; it replaces one handed in
    // earlier whose writing has not begun yet.
    void write(StoreSnapshot snapshot);
    // Returns once everything handed in has been written, has failed or was let go.
    void waitUntilWritten();
    // Lets go of the snapshot waiting and of the one being turned into text, if any, and returns
    // once the writer holds neither: for the GUI thread right before it changes the lists in
    // place, which would otherwise copy them whole first. A snapshot already turned into text is
    // still written. The caller hands in a newer snapshot afterwards.
    void letGo();

private:
    void run();

    const QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;     // a snapshot is waiting, or the writer is to end
    std::condition_variable m_released; // the writer let go of the snapshot it was reading
    std::condition_variable m_idle;     // nothing waits and nothing is being written
    std::optional<StoreSnapshot> m_pending;
    bool m_reading = false; // the writer holds a snapshot and turns it into text
    bool m_working = false; // the writer has taken a snapshot and not finished writing it
    bool m_ending = false;
    std::atomic_bool m_abandon = false;
    std::thread m_thread; // started with the first snapshot
};

} // namespace zorta
