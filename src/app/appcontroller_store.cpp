#include "app/appcontroller.h"

#include "app/storetext.h"

#include "platform/blobtag.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

constexpr int kMaxSubscriptionNameLength = 80;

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

    QJsonObject root;
    if (readable) {
        bool wasPlain = false;
        const QByteArray json = platform::unwrapPlain(bytes, &wasPlain);
        if (wasPlain)
            root = QJsonDocument::fromJson(json).object();
    }

    if (root.isEmpty()) {
        const QString badPath = path + u".bad"_s;
        QFile::remove(badPath);
        if (!QFile::rename(path, badPath))
            m_storeLocked = true;
        appendLog(u"app"_s,
                  u"Не удалось прочитать сохранённые данные — начинаем с чистого листа"_s);
        return;
    }

    settings = settingsFromJson(root.value(u"settings"_s).toObject());
    localAuthInit = root.value(u"localAuthInit"_s).toBool(false);
    localAuthAuto = root.value(u"localAuthAuto"_s).toBool(false);
    for (const QJsonValue &value : root.value(u"subscriptions"_s).toArray()) {
        Subscription subscription = subscriptionFromJson(value.toObject());
        if (!subscription.id.isEmpty())
            subscriptions.append(std::move(subscription));
    }
    const QJsonArray profileArray = root.value(u"profiles"_s).toArray();
    profiles.reserve(profiles.size() + profileArray.size());
    for (const QJsonValue &value : profileArray) {
        Profile profile = profileFromJson(value.toObject());
        if (!profile.id.isEmpty())
            profiles.append(std::move(profile));
    }
    profileIndexValid = false;
    selectedId = root.value(u"selectedId"_s).toString();
    if (!profileById(selectedId))
        selectedId = profiles.isEmpty() ? QString() : profiles.constFirst().id;
}

void AppController::saveStore()
{
    saveTimer->stop();
    if (m_storeLocked)
        return;

    const QByteArray bytes = platform::wrapPlain(storeJsonText(
        {settings, localAuthInit, localAuthAuto, subscriptions, profiles, selectedId}));

    QSaveFile file(storePath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

void AppController::scheduleSave()
{
    saveTimer->start();
}

const Profile *AppController::profileById(const QString &id)
{
    if (!profileIndexValid) {
        profileIndex.clear();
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
    profiles.removeIf([&id](const Profile &p) { return p.groupId == id; });
    profileIndexValid = false;
    if (!profileById(selectedId))
        selectedId = profiles.isEmpty() ? QString() : profiles.constFirst().id;
    scheduleSave();
    Q_EMIT subscriptionsChanged();
    Q_EMIT profilesChanged();
}

} // namespace zorta
