#include "app/storewriter.h"

#include "app/storetext.h"

#include "platform/blobtag.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

StoreRecords recordsOf(const StoreSnapshot &snapshot, const std::atomic_bool *abandon)
{
    return {snapshot.settings,
            snapshot.localAuthInit,
            snapshot.localAuthAuto,
            snapshot.subscriptions,
            snapshot.profiles,
            snapshot.selectedId,
            abandon};
}

// The file's tag goes in front as the text is made: "PLAIN1" followed by the JSON.
QByteArray fileTag()
{
    return platform::wrapPlain(QByteArray());
}

// How every whole store ends.
constexpr QByteArrayView kStoreEnd = "\"version\":1}";

} // namespace

void removeCutShortSaveFiles(const QString &path)
{
    const QFileInfo store(path);
    const QString prefix = store.fileName() + u'.';
    const QRegularExpression saveFileName(u"\\A"_s + QRegularExpression::escape(prefix) +
                                          u"[A-Za-z0-9]{6}\\z"_s);
    const QFileInfoList candidates = store.dir().entryInfoList(
        {prefix + u"??????"_s}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &candidate : candidates) {
        if (!saveFileName.match(candidate.fileName()).hasMatch())
            continue;
        QFile file(candidate.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A save file whose text was written to the end is a whole store, and kept.
        if (file.size() >= kStoreEnd.size() && file.seek(file.size() - kStoreEnd.size()) &&
            file.read(kStoreEnd.size()) == kStoreEnd)
            continue;
        file.close();
        QFile::remove(candidate.filePath());
    }
}

QByteArray storeFileBytes(const StoreSnapshot &snapshot, const std::atomic_bool *abandon)
{
    return storeJsonText(recordsOf(snapshot, abandon), fileTag());
}

std::unique_ptr<QSaveFile> writeStoreSaveFile(const QString &path, const StoreSnapshot &snapshot,
                                              const std::atomic_bool *abandon)
{
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly))
        return nullptr;
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const bool written =
        writeStoreJsonText(recordsOf(snapshot, abandon), fileTag(), [&file](QByteArrayView piece) {
            return file->write(piece.data(), piece.size()) == piece.size();
        });
    // The last piece may still lie in the file's buffer: written out here, since committing does
    // not look at whether that write failed (a full disk then left a cut-off store in place of
    // the whole one).
    if (!written || !file->flush()) {
        file->cancelWriting();
        return nullptr;
    }
    return file;
}

StoreWriter::StoreWriter(const QString &path)
    : m_path(path)
{}

StoreWriter::~StoreWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void StoreWriter::write(StoreSnapshot snapshot)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = std::move(snapshot);
        if (!m_thread.joinable())
            m_thread = std::thread(&StoreWriter::run, this);
    }
    m_wake.notify_one();
}

void StoreWriter::waitUntilWritten()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_pending && !m_working; });
}

void StoreWriter::letGo()
{
    std::optional<StoreSnapshot> waiting;
    std::unique_lock lock(m_mutex);
    waiting.swap(m_pending);
    if (m_reading) {
        m_abandon = true;
        m_released.wait(lock, [this] { return !m_reading; });
    }
    if (!m_working)
        m_idle.notify_all();
}

void StoreWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_pending || m_ending; });
        if (!m_pending)
            return;
        std::optional<StoreSnapshot> snapshot;
        snapshot.swap(m_pending);
        m_reading = true;
        m_working = true;
        m_abandon = false;
        lock.unlock();

        // The text goes to the save file as it is made; writing it hands it to the system's
        // cache, the disk comes later.
        std::unique_ptr<QSaveFile> file = writeStoreSaveFile(m_path, *snapshot, &m_abandon);
        // Let go of the lists before the slow part, the disk: while they are shared, a change on
        // the GUI thread has to copy them first.
        snapshot.reset();
        lock.lock();
        m_reading = false;
        m_released.notify_all();
        lock.unlock();

        // A failure is not reported: the previous file stays whole and the next save tries
        // again. Nothing is written for a snapshot let go of.
        if (file)
            file->commit();
        file.reset();

        lock.lock();
        m_working = false;
        if (!m_pending)
            m_idle.notify_all();
    }
}

} // namespace zorta
