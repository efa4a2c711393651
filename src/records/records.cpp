/*
 * Turns the records into JSON objects and back. Reading runs on static tables that map a key to a
 * small function: readMembers walks the object and calls the function for each key it knows, and
 * the profile table hands nested objects to tlsFromJson, transportFromJson and
 * customConfigFromJson. The custom part has no table and looks its keys up directly. Writing goes
 * through JsonObjectMembers, a collector that the write functions of profilefields.h fill. A field
 * that is written but has no reader here is lost on the next load.
 */
#include "records/records.h"

#include "records/jsontotext.h"
#include "records/numbers.h"
#include "records/profilefields.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

// A missing key yields an Undefined value, which fails isString like any other type, so one test
// covers both cases. A key holding "" returns "", not the fallback.
QString readString(const QJsonObject &object, const QString &key, const QString &fallback = {})
{
    const QJsonValue v = object.value(key);
    return v.isString() ? v.toString() : fallback;
}

std::optional<QString> optionalString(const QJsonValue &v)
{
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// Qt counts integers as isDouble too, so 443 passes, while the string "443" gives an absent
// result, which the port reader turns into 0. The number is taken as 64 bits first and brought
// into int by clampToInt32, not by a plain narrowing cast.
std::optional<int> optionalInt(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    return clampToInt32(jsonToInt64(v));
}

// Strict: 1 and "true" are not the JSON value true and read as false.
bool isTrue(const QJsonValue &v)
{
    return v.isBool() && v.toBool();
}

// How each member of a stored object is read into its record, by key. A reader is called only
// for a member that is there, so a record's defaults stand for the absent ones.
template<typename Record>
using MemberReaders = QHash<QString, void (*)(Record &, const QJsonValue &)>;

// Each member of the object that has a reader goes through it; other members are ignored. One
// walk over the members costs a fraction of looking every key up (a store holds ten thousands
// of these objects).
template<typename Record>
void readMembers(Record &record, const QJsonObject &object, const MemberReaders<Record> &readers)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // QHash::value gives a null function pointer for a key without a reader, and this test
        // keeps it from being called.
        if (const auto read = readers.value(it.key()))
            read(record, it.value());
    }
}

// Built on the first call and only read afterwards; C++ runs the initialisation of a local static
// once even when several threads arrive together. The lambdas capture nothing, so they convert to
// the plain function pointers of MemberReaders.
const MemberReaders<TlsOptions> &tlsReaders()
{
    static const MemberReaders<TlsOptions> readers = {
        {u"alpn"_s, [](TlsOptions &t, const QJsonValue &v) { t.alpn = readStringList(v); }},
        {u"disableSni"_s, [](TlsOptions &t, const QJsonValue &v) { t.disableSni = isTrue(v); }},
        {u"fp"_s, [](TlsOptions &t, const QJsonValue &v) { t.fp = optionalString(v); }},
        {u"insecure"_s, [](TlsOptions &t, const QJsonValue &v) { t.insecure = isTrue(v); }},
        {u"pbk"_s, [](TlsOptions &t, const QJsonValue &v) { t.pbk = optionalString(v); }},
        {u"pin"_s, [](TlsOptions &t, const QJsonValue &v) { t.pin = optionalString(v); }},
        {u"sid"_s, [](TlsOptions &t, const QJsonValue &v) { t.sid = optionalString(v); }},
        {u"sni"_s, [](TlsOptions &t, const QJsonValue &v) { t.sni = optionalString(v); }},
        {u"spx"_s, [](TlsOptions &t, const QJsonValue &v) { t.spx = optionalString(v); }},
    };
    return readers;
}

const MemberReaders<TransportOptions> &transportReaders()
{
    static const MemberReaders<TransportOptions> readers = {
        {u"authority"_s,
         [](TransportOptions &t, const QJsonValue &v) { t.authority = optionalString(v); }},
        // Any value, stored unchanged.
        {u"extra"_s, [](TransportOptions &t, const QJsonValue &v) { t.extra = v; }},
        {u"headerType"_s,
         [](TransportOptions &t, const QJsonValue &v) { t.headerType = optionalString(v); }},
        {u"host"_s, [](TransportOptions &t, const QJsonValue &v) { t.host = optionalString(v); }},
        {u"mode"_s, [](TransportOptions &t, const QJsonValue &v) { t.mode = optionalString(v); }},
        {u"path"_s, [](TransportOptions &t, const QJsonValue &v) { t.path = optionalString(v); }},
        {u"seed"_s, [](TransportOptions &t, const QJsonValue &v) { t.seed = optionalString(v); }},
        {u"serviceName"_s,
         [](TransportOptions &t, const QJsonValue &v) { t.serviceName = optionalString(v); }},
        {u"type"_s,
         [](TransportOptions &t, const QJsonValue &v) {
             // Keeps the default "tcp": toString() of a number would replace it with an empty
             // text. The optional members need no such test, as optionalString yields absent,
             // which is their default.
             if (v.isString())
                 t.type = v.toString();
         }},
    };
    return readers;
}

const MemberReaders<Profile> &profileReaders()
{
    static const MemberReaders<Profile> readers = {
        {u"alterId"_s, [](Profile &p, const QJsonValue &v) { p.alterId = optionalInt(v); }},
        {u"custom"_s,
         [](Profile &p, const QJsonValue &v) {
             // Without this test a "custom" of null would become a present part filled with
             // defaults. An empty object does count as present. The same holds for tls and
             // transport below.
             if (v.isObject())
                 p.custom = customConfigFromJson(v.toObject());
         }},
        {u"encryption"_s,
         [](Profile &p, const QJsonValue &v) { p.encryption = optionalString(v); }},
        {u"flow"_s, [](Profile &p, const QJsonValue &v) { p.flow = optionalString(v); }},
        {u"groupId"_s,
         [](Profile &p, const QJsonValue &v) {
             // The default is the manual group, so a value of another type must not overwrite it
             // with an empty text. id, name and server start out empty and can take toString()
             // untested.
             if (v.isString())
                 p.groupId = v.toString();
         }},
        {u"id"_s, [](Profile &p, const QJsonValue &v) { p.id = v.toString(); }},
        {u"method"_s, [](Profile &p, const QJsonValue &v) { p.method = optionalString(v); }},
        {u"name"_s, [](Profile &p, const QJsonValue &v) { p.name = v.toString(); }},
        {u"opts"_s,
         [](Profile &p, const QJsonValue &v) {
             if (v.isObject())
                 p.opts = v.toObject();
         }},
        {u"packetEncoding"_s,
         [](Profile &p, const QJsonValue &v) { p.packetEncoding = optionalString(v); }},
        {u"password"_s, [](Profile &p, const QJsonValue &v) { p.password = optionalString(v); }},
        {u"pluginName"_s,
         [](Profile &p, const QJsonValue &v) { p.pluginName = optionalString(v); }},
        {u"pluginOpts"_s,
         [](Profile &p, const QJsonValue &v) { p.pluginOpts = optionalString(v); }},
        {u"port"_s, [](Profile &p, const QJsonValue &v) { p.port = optionalInt(v).value_or(0); }},
        {u"protocol"_s,
         [](Profile &p, const QJsonValue &v) {
             // A string is stored as it stands, without a look-up among the known protocols; any
             // other type leaves ProtocolId::Unknown.
             if (v.isString())
                 p.protocol = v.toString();
         }},
        {u"server"_s, [](Profile &p, const QJsonValue &v) { p.server = v.toString(); }},
        {u"source"_s, [](Profile &p, const QJsonValue &v) { p.source = optionalString(v); }},
        {u"tls"_s,
         [](Profile &p, const QJsonValue &v) {
             if (v.isObject())
                 p.tls = tlsFromJson(v.toObject());
         }},
        {u"transport"_s,
         [](Profile &p, const QJsonValue &v) {
             if (v.isObject())
                 p.transport = transportFromJson(v.toObject());
         }},
        {u"username"_s, [](Profile &p, const QJsonValue &v) { p.username = optionalString(v); }},
        {u"uuid"_s, [](Profile &p, const QJsonValue &v) { p.uuid = optionalString(v); }},
    };
    return readers;
}

// The members of profilefields.h gathered into a QJsonObject.
struct JsonObjectMembers
{
    // Read once filling is done. A key inserted twice keeps the later value.
    QJsonObject result;

    void member(QLatin1StringView key, const QString &text) { result.insert(key, text); }
    // Stored as plain text, from which the "source" reader builds the LinkText again.
    void member(QLatin1StringView key, const LinkText &link)
    {
        result.insert(key, link.toString());
    }
    void member(QLatin1StringView key, int value) { result.insert(key, value); }
    // QJsonObject::insert stores nothing for an Undefined value, so a TransportOptions::extra left
    // at its default produces no key.
    void member(QLatin1StringView key, const QJsonValue &value) { result.insert(key, value); }
    void member(QLatin1StringView key, const QJsonObject &value) { result.insert(key, value); }
    void member(QLatin1StringView key, const QJsonArray &value) { result.insert(key, value); }
    // A list must become a JSON array first. Being no template, this overload is preferred to the
    // std::optional<T> one below. An empty list is written as [] and reads back as present.
    void member(QLatin1StringView key, const std::optional<QStringList> &list)
    {
        if (list)
            result.insert(key, QJsonArray::fromStringList(*list));
    }
    // Unwraps the value and lets overload resolution choose the writer, so an optional int becomes
    // a number and an optional LinkText its text.
    template<typename T> void member(QLatin1StringView key, const std::optional<T> &value)
    {
        if (value)
            member(key, *value);
    }
    // Leaving out false loses nothing, because the flags of TlsOptions start as false and a
    // missing key reads back the same.
    void flag(QLatin1StringView key, bool on)
    {
        if (on)
            result.insert(key, true);
    }
    // The nested keys go into a collector of their own and cannot mix with those of this object.
    // The result is inserted even when empty: {} reads back as a present part, no key as an absent
    // one.
    template<typename Fill> void object(QLatin1StringView key, Fill fill)
    {
        JsonObjectMembers inner;
        fill(inner);
        result.insert(key, inner.result);
    }
};

} // namespace

std::optional<QString> readOptionalString(const QJsonObject &object, const QString &key)
{
    return optionalString(object.value(key));
}

// An empty array gives a present, empty list. Elements that are not strings are converted rather
// than skipped, so ["h2", 1] gives two entries.
std::optional<QStringList> readStringList(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QStringList list;
    list.reserve(array.size());
    for (const QJsonValue &element : array)
        list.append(jsonToText(element));
    return list;
}

// A missing key, another type and a text outside the list all end at the fallback, which is not
// itself checked against the list.
QString readEnumString(const QJsonObject &object, const QString &key, const QStringList &allowed,
                       const QString &fallback)
{
    const QJsonValue v = object.value(key);
    if (v.isString() && allowed.contains(v.toString(), Qt::CaseSensitive))
        return v.toString();
    return fallback;
}

bool readFlag(const QJsonObject &object, const QString &key)
{
    return isTrue(object.value(key));
}

QJsonObject tlsToJson(const TlsOptions &tls)
{
    JsonObjectMembers out;
    writeTlsMembers(out, tls);
    return out.result;
}

TlsOptions tlsFromJson(const QJsonObject &object)
{
    TlsOptions tls;
    readMembers(tls, object, tlsReaders());
    return tls;
}

QJsonObject transportToJson(const TransportOptions &transport)
{
    JsonObjectMembers out;
    writeTransportMembers(out, transport);
    return out.result;
}

// For {"path": "/a", "type": 7} the path becomes "/a", the type stays "tcp" and extra stays
// Undefined.
TransportOptions transportFromJson(const QJsonObject &object)
{
    TransportOptions transport;
    readMembers(transport, object, transportReaders());
    return transport;
}

QJsonObject customConfigToJson(const CustomConfig &custom)
{
    JsonObjectMembers out;
    writeCustomConfigMembers(out, custom);
    return out.result;
}

CustomConfig customConfigFromJson(const QJsonObject &object)
{
    CustomConfig c;
    // A missing core reads as an empty text, which parseCoreKind turns into CoreSingBox, the
    // field's default.
    c.core = parseCoreKind(readString(object, u"core"_s));
    // Only a missing or non-string kind becomes outbound; other strings are kept, so callers can
    // meet texts beyond the CustomConfigKind constants.
    c.kind = readString(object, u"kind"_s, CustomConfigKind::Outbound);
    c.json = object.value(u"json"_s).toObject();
    const QJsonValue deps = object.value(u"deps"_s);
    if (deps.isArray())
        c.deps = deps.toArray();
    return c;
}

QJsonObject profileToJson(const Profile &p)
{
    JsonObjectMembers out;
    writeProfileMembers(out, p);
    return out.result;
}

// Does not check that the profile is usable: {} gives one with an empty server, port 0 and the
// manual group.
Profile profileFromJson(const QJsonObject &object)
{
    Profile profile;
    readMembers(profile, object, profileReaders());
    return profile;
}

QString coreName(CoreKind core)
{
    return core == CoreXray ? u"xray"_s : u"sing-box"_s;
}

// Reads back what coreName writes for CoreXray and CoreSingBox. Case counts, so "Xray" gives
// CoreSingBox.
CoreKind parseCoreKind(const QString &text)
{
    return text == QLatin1String("xray") ? CoreXray : CoreSingBox;
}

} // namespace zorta
