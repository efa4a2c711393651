#include "app/appcontroller.h"

#include "app/storeparts.h"
#include "app/storewriter.h"

#include "platform/blobtag.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <malloc.h>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

constexpr int kMaxSubscriptionNameLength = 80;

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

// Texts whose few values repeat over thousands of servers (the group, the protocol, the transport
// and TLS forms) taken from `shared`, so that a large store holds each value once instead of once
// per server. Right after each profile is read: the copies it drops are reused at once.
void shareRepeatedTexts(Profile &profile, QSet<QString> &shared)
{
    const auto share = [&shared](QString &text) { text = *shared.insert(text); };
    // A std::optional or a SharedOptional of QString.
    const auto shareOptional = [&share](auto &text) {
        if (text)
            share(*text);
    };
    share(profile.groupId);
    share(profile.protocol);
    shareOptional(profile.method);
    shareOptional(profile.flow);
    shareOptional(profile.encryption);
    shareOptional(profile.packetEncoding);
    if (profile.tls) {
        shareOptional(profile.tls->sni);
        shareOptional(profile.tls->fp);
        shareOptional(profile.tls->spx);
        if (profile.tls->alpn) {
            for (QString &protocol : *profile.tls->alpn)
                share(protocol);
        }
    }
    if (profile.transport) {
        share(profile.transport->type);
        shareOptional(profile.transport->host);
        shareOptional(profile.transport->path);
        shareOptional(profile.transport->headerType);
        shareOptional(profile.transport->mode);
    }
}

// Below this many profiles for each thread, more threads would cost more than they save.
constexpr qsizetype kProfilesPerThread = 2000;
constexpr qsizetype kMaxReadingThreads = 4;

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
    QSet<QString> shared;
    for (qsizetype i = from; i < to; ++i) {
        QJsonObject object;
        if constexpr (std::is_same_v<Stored, QJsonArray>)
            object = stored.at(i).toObject();
        else if (!parseStoredProfile(stored.at(i), &object))
            return false;
        Profile profile = profileFromJson(object);
        if (profile.id.isEmpty())
            continue;
        copyOutOfDocument(profile);
        shareRepeatedTexts(profile, shared);
        into[i] = std::move(profile);
    }
    return true;
}

// The stored profiles with an id appended in stored order; a long list is read in runs on
// several threads. False, with nothing appended, when one of the texts is not JSON.
template<typename Stored> bool appendStoredProfiles(QList<Profile> &profiles, const Stored &stored)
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
        std::clamp<qsizetype>(count / kProfilesPerThread, 1, std::min(cores, kMaxReadingThreads));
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

} // namespace

QString AppController::storePath() const
{
    return QDir(dataDir).filePath(u"store.dat"_s);
}

void AppController::loadStore()
{
    const QString path = storePath();
    QFile file(path);
    QByteArray bytes;
    bool readable = false;
    if (!file.open(QIODevice::ReadOnly)) {
        // Nothing there is the first start. Something there that cannot be opened (a directory,
        // a file of another owner after a run under sudo) is kept and set aside below instead of
        // being replaced by an empty model at the next save.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return;
    } else {
        bytes = file.readAll();
        readable = file.error() == QFileDevice::NoError;
        file.close();
    }

    // The profiles, most of a large store, are cut out of the text and parsed apart on several
    // threads, the rest of the object here. Should a piece not parse, the text is parsed whole
    // and decides as it always did.
    QByteArray json;
    std::optional<StoreParts> parts;
    QJsonObject root;
    if (readable) {
        bool wasPlain = false;
        json = platform::unwrapPlain(std::move(bytes), &wasPlain);
        if (wasPlain) {
            parts = splitStoreText(json);
            root = QJsonDocument::fromJson(parts ? parts->rest : json).object();
        }
    }

    // The records are read on threads of their own: their many small blocks then come from those
    // threads' heaps instead of from between the large blocks of the text and the document, so
    // that those, the last things this thread allocated, go back to the system whole once they
    // are freed (with ten thousand servers, a fifth of the program's memory).
    std::thread([this, &json, &parts, &root] {
        if (root.isEmpty())
            return;
        const bool read = parts && appendStoredProfiles(profiles, parts->profiles);
        if (parts && !read)
            root = QJsonDocument::fromJson(json).object();
        if (root.isEmpty())
            return;
        if (!read)
            appendStoredProfiles(profiles, root.value(u"profiles"_s).toArray());
        settings = settingsFromJson(root.value(u"settings"_s).toObject());
        localAuthInit = root.value(u"localAuthInit"_s).toBool(false);
        localAuthAuto = root.value(u"localAuthAuto"_s).toBool(false);
        for (const QJsonValue &value : root.value(u"subscriptions"_s).toArray()) {
            Subscription subscription = subscriptionFromJson(value.toObject());
            if (!subscription.id.isEmpty())
                subscriptions.append(std::move(subscription));
        }
        selectedId = root.value(u"selectedId"_s).toString();
    }).join();
    parts.reset();
    json.clear();

    if (root.isEmpty()) {
        const QString badPath = path + u".bad"_s;
        QFile::remove(badPath);
        if (!QFile::rename(path, badPath))
            m_storeLocked = true;
        appendLog(u"app"_s,
                  u"Не удалось прочитать сохранённые данные — начинаем с чистого листа"_s);
        return;
    }
    root = QJsonObject();
    malloc_trim(0);
    profileIndexValid = false;
    if (!profileById(selectedId))
        selectedId = profiles.isEmpty() ? QString() : profiles.constFirst().id;
}

StoreSnapshot AppController::storeSnapshot() const
{
    StoreSnapshot snapshot;
    snapshot.settings = settings;
    snapshot.localAuthInit = localAuthInit;
    snapshot.localAuthAuto = localAuthAuto;
    // The few subscriptions are copied into a list of their own, so that the controller's list is
    // never shared and a lookup through findSubscription never moves it while pointers from
    // subscriptionById are held. The profiles are too many to copy here.
    snapshot.subscriptions = QList<Subscription>(subscriptions.cbegin(), subscriptions.cend());
    snapshot.profiles = profiles;
    snapshot.selectedId = selectedId;
    return snapshot;
}

void AppController::saveStore()
{
    saveStoreInBackground();
    if (m_storeWriter)
        m_storeWriter->waitUntilWritten();
}

void AppController::saveStoreInBackground()
{
    saveTimer->stop();
    if (m_storeLocked)
        return;
    if (!m_storeWriter)
        m_storeWriter = std::make_unique<StoreWriter>(storePath());
    m_storeWriter->write(storeSnapshot());
}

void AppController::scheduleSave()
{
    saveTimer->start();
}

void AppController::unshareProfiles()
{
    if (m_storeWriter)
        m_storeWriter->letGo();
}

const Profile *AppController::profileById(const QString &id)
{
    if (!profileIndexValid) {
        profileIndex.clear();
        profileIndex.reserve(profiles.size());
        for (qsizetype i = 0; i < profiles.size(); ++i)
            profileIndex.insert(profiles.at(i).id, i);
        profileIndexValid = true;
    }
    const auto it = profileIndex.constFind(id);
    return it == profileIndex.constEnd() ? nullptr : &profiles.at(*it);
}

const Subscription *AppController::subscriptionById(const QString &id) const
{
    for (const Subscription &subscription : subscriptions) {
        if (subscription.id == id)
            return &subscription;
    }
    return nullptr;
}

Subscription *AppController::findSubscription(const QString &id)
{
    for (Subscription &subscription : subscriptions) {
        if (subscription.id == id)
            return &subscription;
    }
    return nullptr;
}

void AppController::renameSubscription(const QString &id, const QString &name)
{
    Subscription *subscription = findSubscription(id);
    const QString trimmed = name.trimmed();
    if (!subscription || trimmed.isEmpty())
        return;
    subscription->name = trimmed.left(kMaxSubscriptionNameLength);
    subscription->customName = true;
    scheduleSave();
    Q_EMIT subscriptionsChanged();
}

void AppController::removeProfile(const QString &id)
{
    const auto it = std::find_if(profiles.cbegin(), profiles.cend(),
                                 [&id](const Profile &profile) { return profile.id == id; });
    if (it == profiles.cend())
        return;
    if (activeProfileId == id)
        stopConnection();
    // Stopping runs signal handlers of its own: find the profile again rather than trust an
    // iterator from before.
    unshareProfiles();
    const auto again = std::find_if(profiles.begin(), profiles.end(),
                                    [&id](const Profile &profile) { return profile.id == id; });
    if (again != profiles.end())
        profiles.erase(again);
    profileIndexValid = false;
    latencies.remove(id);
    if (selectedId == id)
        selectedId = profiles.isEmpty() ? QString() : profiles.constFirst().id;
    scheduleSave();
    Q_EMIT profilesChanged();
}

void AppController::removeSubscription(const QString &id)
{
    const Profile *active = profileById(activeProfileId);
    if (active && active->groupId == id)
        stopConnection();
    subscriptions.removeIf([&id](const Subscription &s) { return s.id == id; });
    unshareProfiles();
    profiles.removeIf([&id](const Profile &p) { return p.groupId == id; });
    profileIndexValid = false;
    if (!profileById(selectedId))
        selectedId = profiles.isEmpty() ? QString() : profiles.constFirst().id;
    scheduleSave();
    Q_EMIT subscriptionsChanged();
    Q_EMIT profilesChanged();
}

} // namespace zorta
