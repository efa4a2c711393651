#include "app/appcontroller.h"

#include "app/storeread.h"
#include "app/storewriter.h"

#include <QFile>

#include <algorithm>
#include <malloc.h>
#include <optional>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

constexpr int kMaxSubscriptionNameLength = 80;

} // namespace

QString AppController::storePath() const
{
    return storeFilePath(dataDir);
}

void AppController::loadStore()
{
    const QString path = storePath();
    // The instance lock is held: no other save of this store is under way.
    removeCutShortSaveFiles(path);
    std::optional<StoreContent> begun;
    if (m_storeRead && m_storeRead->path() == path)
        begun = m_storeRead->take();
    m_storeRead = nullptr;
    StoreContent content = begun ? std::move(*begun) : readStoreFile(path);
    if (content.status == StoreContent::Missing)
        return;
    if (content.status == StoreContent::Unreadable) {
        const QString badPath = path + u".bad"_s;
        QFile::remove(badPath);
        if (!QFile::rename(path, badPath))
            m_storeLocked = true;
        appendLog(u"app"_s,
                  u"Не удалось прочитать сохранённые данные — начинаем с чистого листа"_s);
        return;
    }

    // Loaded once, at construction, into empty lists.
    settings = std::move(content.settings);
    localAuthInit = content.localAuthInit;
    localAuthAuto = content.localAuthAuto;
    subscriptions = std::move(content.subscriptions);
    profiles = std::move(content.profiles);
    selectedId = std::move(content.selectedId);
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

void AppController::dropRemovedFromLatencyQueue()
{
    // A server's mark of being measured goes with its place in the queue: a subscription may list
    // it again under the same id, and a server marked so is never queued again.
    delayTester->dropWaiting([this](const QString &id) {
        if (profileById(id))
            return false;
        latencies.remove(id);
        return true;
    });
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
    dropRemovedFromLatencyQueue();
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
    dropRemovedFromLatencyQueue();
    if (!profileById(selectedId))
        selectedId = profiles.isEmpty() ? QString() : profiles.constFirst().id;
    scheduleSave();
    Q_EMIT subscriptionsChanged();
    Q_EMIT profilesChanged();
}

} // namespace zorta
