#pragma once

// Reading "store.dat" into records apart from the controller that keeps them. The program begins
// the read on a thread of its own before its window and controller exist (StoreRead); the
// controller takes what was read when the file is still the one that was read.

#include "records/appsettings.h"
#include "records/records.h"
#include "records/subscription.h"

#include <QList>
#include <QString>

#include <atomic>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace zorta {

// What the store held.
struct StoreContent
{
    enum Status {
        Missing,    // nothing there: the first start
        Unreadable, // something there that cannot be opened, or is not a stored object
        Read,
    };
    Status status = Missing;
    AppSettings settings;
    bool localAuthInit = false;
    bool localAuthAuto = false;
    QList<Subscription> subscriptions; // those with an id
    QList<Profile> profiles;           // those with an id, in stored order
    QString selectedId;                // as stored
};

// "store.dat" in the data directory dir.
QString storeFilePath(const QString &dir);

// The most threads a long list of servers is parsed on.
inline constexpr qsizetype kMaxStoreReadingThreads = 8;

// The store at path, read and parsed; a long list of servers is parsed on up to maxThreads
// threads.
StoreContent readStoreFile(const QString &path, qsizetype maxThreads = kMaxStoreReadingThreads);

// A read of the store at path, begun on a thread of its own when constructed.
class StoreRead
{
public:
    explicit StoreRead(const QString &path);
    ~StoreRead();
    StoreRead(const StoreRead &) = delete;
    StoreRead &operator=(const StoreRead &) = delete;

    const QString &path() const { return m_path; }
    // Until the read has ended.
    void wait();

    // What was read, once, when the file at the path is still the one that was read (the same
    // file with the same size and times, or still nothing there); otherwise nothing, and the
    // caller reads the store itself.
    std::optional<StoreContent> take();

private:
    QString m_path;
    StoreContent m_content;
    std::optional<struct stat> m_readFile; // the file as it was opened, when it was
    bool m_taken = false;
    std::atomic_bool m_cancelled = false;
    std::thread m_thread;
};

} // namespace zorta
