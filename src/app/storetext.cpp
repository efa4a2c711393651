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
    void member(QLatin1StringView key, const LinkText &link) { member(key, link.toString()); }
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

namespace {

// Pieces of about this size are handed out while a store's text is made.
constexpr qsizetype kPieceBytes = 256 * 1024;

// The store's text after head. With `write`, the text is handed to it in pieces as it is made and
// what is left at the end is returned; without, it is returned whole. `failed` is set when the
// text is abandoned or `write` refuses a piece.
QByteArray makeStoreText(const StoreRecords &records, QByteArrayView head,
                         const StorePieceWriter *write, bool &failed)
{
    JsonTextWriter out(head);
    out.beginObject();
    TextMembers root(out);
    root.member("localAuthAuto"_L1, QJsonValue(records.localAuthAuto));
    root.member("localAuthInit"_L1, QJsonValue(records.localAuthInit));
    root.array("profiles"_L1, [&records, &failed, write](JsonTextWriter &elements) {
        for (const Profile &profile : records.profiles) {
            if (records.abandon && records.abandon->load(std::memory_order_relaxed)) {
                failed = true;
                return;
            }
            elements.beginObject();
            TextMembers members(elements);
            writeProfileMembers(members, profile);
            elements.endObject();
            if (write && elements.text().size() >= kPieceBytes) {
                if (!(*write)(elements.text())) {
                    failed = true;
                    return;
                }
                elements.dropText();
            }
        }
    });
    if (failed)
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

} // namespace

QByteArray storeJsonText(const StoreRecords &records, QByteArrayView head)
{
    bool failed = false;
    return makeStoreText(records, head, nullptr, failed);
}

bool writeStoreJsonText(const StoreRecords &records, QByteArrayView head,
                        const StorePieceWriter &write)
{
    bool failed = false;
    const QByteArray rest = makeStoreText(records, head, &write, failed);
    return !failed && write(rest);
}

} // namespace zorta
