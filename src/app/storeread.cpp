#include "app/storeread.h"

#include "app/storedprofile.h"
#include "app/storeparts.h"

#include "platform/blobtag.h"
#include "records/repeatedparts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <type_traits>
#include <vector>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// The value rebuilt from scratch: it shares no storage with the document it was read from.
QJsonValue ownCopy(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QJsonArray copy;
        for (const QJsonValue &element : value.toArray())
            copy.append(ownCopy(element));
        return copy;
    }
    case QJsonValue::Object: {
        QJsonObject copy;
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            copy.insert(it.key(), ownCopy(it.value()));
        return copy;
    }
    default:
        return value;
    }
}

// The JSON values a profile keeps, copied out of the stored document, so that nothing of the
// document stays in use once it is freed.
void copyOutOfDocument(Profile &profile)
{
    if (!profile.opts.isEmpty())
        profile.opts = ownCopy(profile.opts).toObject();
    if (profile.transport)
        profile.transport->extra = ownCopy(profile.transport->extra);
    if (profile.custom) {
        profile.custom->json = ownCopy(profile.custom->json).toObject();
        if (profile.custom->deps)
            profile.custom->deps = ownCopy(*profile.custom->deps).toArray();
    }
}

// Below this many profiles for each thread, more threads would cost more than they save. Parsing
// the profiles is most of the time of a start with a large store, and the window waits for it:
// with ten thousand servers, eight threads shorten that wait by a sixth to a half (by the machine's
// load) against four.
constexpr qsizetype kProfilesPerThread = 1000;

// Below this many bytes of text for each thread, cutting the text on more threads would cost more
// than it saves.
constexpr qsizetype kCutBytesPerThread = 256 * 1024;

// The threads a store's text of `bytes` bytes is cut on.
qsizetype cuttingThreads(qsizetype bytes, qsizetype maxThreads)
{
    const qsizetype cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<qsizetype>(bytes / kCutBytesPerThread, 1, std::min(cores, maxThreads));
}

// One stored profile's text parsed on its own into object; false when it is not JSON. Anything
// but an object is only checked: in the array, too, it holds no profile.
bool parseStoredProfile(QByteArrayView text, QJsonObject *object)
{
    QJsonParseError error;
    if (text.startsWith('{')) {
        *object = QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), text.size()), &error)
                      .object();
    } else {
        QJsonDocument::fromJson('[' + text.toByteArray() + ']', &error);
    }
    return error.error == QJsonParseError::NoError;
}

// The stored profiles [from, to) (of a parsed array, or the texts of its elements) into their
// places in `into`; one without an id is left a default profile, to be dropped. False when one of
// the texts is not JSON.
template<typename Stored>
bool readProfileRun(const Stored &stored, qsizetype from, qsizetype to, Profile *into)
{
    RepeatedParts repeated;
    for (qsizetype i = from; i < to; ++i) {
        Profile profile;
        // Read straight from the text, the few values kept as JSON (options, a transport's extra
        // values) come from documents of their own, of that value alone: nothing to copy out.
        bool ownValues = false;
        if constexpr (std::is_same_v<Stored, QJsonArray>) {
            profile = profileFromJson(stored.at(i).toObject());
        } else if (std::optional<Profile> written = readWrittenProfile(stored.at(i))) {
            profile = std::move(*written);
            ownValues = true;
        } else {
            // Not as the writer writes it: as the parser reads it.
            QJsonObject object;
            if (!parseStoredProfile(stored.at(i), &object))
                return false;
            profile = profileFromJson(object);
        }
        if (profile.id.isEmpty())
            continue;
        if (!ownValues)
            copyOutOfDocument(profile);
        repeated.share(profile);
        into[i] = std::move(profile);
    }
    return true;
}

// The stored profiles with an id appended in stored order; a long list is read in runs on
// several threads. False, with nothing appended, when one of the texts is not JSON.
template<typename Stored>
bool appendStoredProfiles(QList<Profile> &profiles, const Stored &stored, qsizetype maxThreads)
{
    const qsizetype first = profiles.size();
    const qsizetype count = stored.size();
    // Reserved first: growing by resize rounds the block up to a power of two, a third more at
    // fifty thousand profiles.
    profiles.reserve(first + count);
    profiles.resize(first + count);
    Profile *into = profiles.data() + first;
    const qsizetype cores = std::max(1u, std::thread::hardware_concurrency());
    const qsizetype threads =
        std::clamp<qsizetype>(count / kProfilesPerThread, 1, std::min(cores, maxThreads));
    std::atomic_bool failed = false;
    const auto readRun = [&](qsizetype run) {
        if (!readProfileRun(stored, count * run / threads, count * (run + 1) / threads, into))
            failed = true;
    };
    std::vector<std::thread> helpers;
    for (qsizetype run = 1; run < threads; ++run)
        helpers.emplace_back(readRun, run);
    readRun(0);
    for (std::thread &helper : helpers)
        helper.join();
    if (failed) {
        profiles.resize(first);
        return false;
    }
    profiles.erase(std::remove_if(profiles.begin() + first, profiles.end(),
                                  [](const Profile &profile) { return profile.id.isEmpty(); }),
                   profiles.end());
    return true;
}

// The store at path into content; file, when given, is set to the file as it was opened. Stops
// early, leaving content incomplete, once cancelled is set.
void readStore(const QString &path, StoreContent &content, std::optional<struct stat> *file,
               const std::atomic_bool *cancelled, qsizetype maxThreads)
{
    QFile input(path);
    QByteArray bytes;
    bool readable = false;
    if (!input.open(QIODevice::ReadOnly)) {
        // Nothing there is the first start. Something there that cannot be opened (a directory,
        // a file of another owner after a run under sudo) is kept, and set aside by the caller
        // instead of being replaced by an empty model at the next save.
        content.status = !QFileInfo::exists(path) && !QFileInfo(path).isSymLink()
                             ? StoreContent::Missing
                             : StoreContent::Unreadable;
        return;
    }
    if (file) {
        struct stat opened = {};
        if (fstat(input.handle(), &opened) == 0)
            *file = opened;
    }
    bytes = input.readAll();
    readable = input.error() == QFileDevice::NoError;
    input.close();

    // The profiles, most of a large store, are cut out of the text and read apart, both on
    // several threads, the rest of the object here: each as the writer writes it straight into
    // its record, any other through the JSON parser. Should a piece not parse, the text is parsed
    // whole and decides as it always did.
    QByteArray json;
    std::optional<StoreParts> parts;
    QJsonObject root;
    if (cancelled && *cancelled)
        return;
    if (readable) {
        bool wasPlain = false;
        json = platform::unwrapPlain(std::move(bytes), &wasPlain);
        if (wasPlain) {
            parts = splitStoreText(json, cuttingThreads(json.size(), maxThreads));
            root = QJsonDocument::fromJson(parts ? parts->rest : json).object();
        }
    }
    if (cancelled && *cancelled)
        return;

    // The records are read on threads of their own: their many small blocks then come from those
    // threads' heaps instead of from between the large blocks of the text and the document, so
    // that those, the last things this thread allocated, go back to the system whole once they
    // are freed (with ten thousand servers, a fifth of the program's memory).
    std::thread([&content, &json, &parts, &root, maxThreads] {
        if (root.isEmpty())
            return;
        const bool read =
            parts && appendStoredProfiles(content.profiles, parts->profiles, maxThreads);
        if (parts && !read)
            root = QJsonDocument::fromJson(json).object();
        if (root.isEmpty())
            return;
        if (!read)
            appendStoredProfiles(content.profiles, root.value(u"profiles"_s).toArray(), maxThreads);
        content.settings = settingsFromJson(root.value(u"settings"_s).toObject());
        content.localAuthInit = root.value(u"localAuthInit"_s).toBool(false);
        content.localAuthAuto = root.value(u"localAuthAuto"_s).toBool(false);
        for (const QJsonValue &value : root.value(u"subscriptions"_s).toArray()) {
            Subscription subscription = subscriptionFromJson(value.toObject());
            if (!subscription.id.isEmpty())
                content.subscriptions.append(std::move(subscription));
        }
        content.selectedId = root.value(u"selectedId"_s).toString();
    }).join();
    content.status = root.isEmpty() ? StoreContent::Unreadable : StoreContent::Read;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

QString storeFilePath(const QString &dir)
{
    return QDir(dir).filePath(u"store.dat"_s);
}

StoreContent readStoreFile(const QString &path, qsizetype maxThreads)
{
    StoreContent content;
    readStore(path, content, nullptr, nullptr, maxThreads);
    return content;
}

StoreRead::StoreRead(const QString &path)
    : m_path(path)
    , m_thread([this] {
        readStore(m_path, m_content, &m_readFile, &m_cancelled, kMaxStoreReadingThreads);
    })
{}

StoreRead::~StoreRead()
{
    // Not taken (another instance runs): what is still to parse is not needed.
    m_cancelled = true;
    wait();
}

void StoreRead::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

std::optional<StoreContent> StoreRead::take()
{
    wait();
    if (m_taken)
        return std::nullopt;
    m_taken = true;
    const QByteArray name = QFile::encodeName(m_path);
    struct stat now = {};
    switch (m_content.status) {
    case StoreContent::Missing:
        // Still nothing there, not even a dangling link.
        if (lstat(name.constData(), &now) != 0 && errno == ENOENT)
            return std::move(m_content);
        return std::nullopt;
    case StoreContent::Read:
    case StoreContent::Unreadable:
        if (m_readFile && stat(name.constData(), &now) == 0 && sameFile(*m_readFile, now))
            return std::move(m_content);
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace zorta
