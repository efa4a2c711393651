#include "app/storetext.h"

#include "config/jsontextwriter.h"
#include "records/profilefields.h"

#include <QJsonArray>
#include <QJsonObject>

#include <string_view>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// The members of profilefields.h as JSON text. One instance per object being written: it checks
// (in debug builds) that the members come in ascending key order, which is what makes the text
// equal to QJsonDocument's.
class TextMembers
{
public:
    explicit TextMembers(JsonTextWriter &out)
        : m_out(out)
    {}

    void member(QLatin1StringView key, const QString &text) { name(key).string(QStringView(text)); }
    void member(QLatin1StringView key, int value) { name(key).number(value); }
    void member(QLatin1StringView key, const QJsonValue &value)
    {
        if (!value.isUndefined())
            name(key).json(value);
    }
    void member(QLatin1StringView key, const QJsonObject &value) { name(key).json(value); }
    void member(QLatin1StringView key, const QJsonArray &value) { name(key).json(value); }
    void member(QLatin1StringView key, const std::optional<QStringList> &list)
    {
        if (list)
            name(key).beginArray().strings(*list).endArray();
    }
    template<typename T> void member(QLatin1StringView key, const std::optional<T> &value)
    {
        if (value)
            member(key, *value);
    }
    void flag(QLatin1StringView key, bool on)
    {
        if (on)
            name(key).boolean(true);
    }
    template<typename Fill> void object(QLatin1StringView key, Fill fill)
    {
        name(key).beginObject();
        TextMembers inner(m_out);
        fill(inner);
        m_out.endObject();
    }
    // An array member whose elements fill(writer) writes.
    template<typename Fill> void array(QLatin1StringView key, Fill fill)
    {
        name(key).beginArray();
        fill(m_out);
        m_out.endArray();
    }

private:
    JsonTextWriter &name(QLatin1StringView key)
    {
        Q_ASSERT_X(m_last.empty() || std::string_view(key.data(), size_t(key.size())) > m_last,
                   "TextMembers", "members must come in ascending key order");
        m_last = std::string_view(key.data(), size_t(key.size()));
        return m_out.key(key);
    }

    JsonTextWriter &m_out;
    std::string_view m_last;
};

} // namespace

QByteArray storeJsonText(const StoreRecords &records, QByteArrayView head)
{
    JsonTextWriter out(head);
    out.beginObject();
    TextMembers root(out);
    root.member("localAuthAuto"_L1, QJsonValue(records.localAuthAuto));
    root.member("localAuthInit"_L1, QJsonValue(records.localAuthInit));
    bool abandoned = false;
    root.array("profiles"_L1, [&records, &abandoned](JsonTextWriter &elements) {
        for (const Profile &profile : records.profiles) {
            if (records.abandon && records.abandon->load(std::memory_order_relaxed)) {
                abandoned = true;
                return;
            }
            elements.beginObject();
            TextMembers members(elements);
            writeProfileMembers(members, profile);
            elements.endObject();
        }
    });
    if (abandoned)
        return {};
    root.member("selectedId"_L1, records.selectedId);
    root.member("settings"_L1, settingsToJson(records.settings));
    // A few subscriptions at most: through QJsonObject, like the settings.
    QJsonArray subscriptions;
    for (const Subscription &subscription : records.subscriptions)
        subscriptions.append(subscriptionToJson(subscription));
    root.member("subscriptions"_L1, subscriptions);
    root.member("version"_L1, 1);
    out.endObject();
    return out.text();
}

} // namespace zorta
