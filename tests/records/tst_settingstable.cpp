// The settings table walked key by key: it covers every field of the record, every key reads
// back what was written, and every key keeps its value in range or falls back to its default.

#include "records/appsettings.h"
#include "settingvalues.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QtTest>

#include <cstddef>
#include <iterator>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::test::changedKeys;

namespace {

// The number of fields of an aggregate: the most values its braces take.
struct AnyValue
{
    template<typename T> operator T() const;
};

template<typename T, typename... Values> constexpr std::size_t fieldCount()
{
    if constexpr (requires { T{Values{}..., AnyValue{}}; })
        return fieldCount<T, Values..., AnyValue>();
    else
        return sizeof...(Values);
}

QJsonObject throughText(const QJsonObject &object)
{
    return QJsonDocument::fromJson(QJsonDocument(object).toJson(QJsonDocument::Compact)).object();
}

QString text(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

} // namespace

class TestSettingsTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tableCoversTheRecord();
    void reconnectColumn();
    void everyKeyRoundTrips_data();
    void everyKeyRoundTrips();
    void everyKeyKeepsItsRules_data();
    void everyKeyKeepsItsRules();
};

// A field without a row would be neither stored nor read; a key twice would be read twice.
void TestSettingsTable::tableCoversTheRecord()
{
    QCOMPARE(std::size(kSettingSpecs), fieldCount<AppSettings>());
    QStringList keys;
    for (const SettingSpec &spec : kSettingSpecs) {
        keys.append(spec.key);
        QCOMPARE(settingSpec(spec.key), &spec);
    }
    keys.sort();
    QCOMPARE(settingsToJson(AppSettings()).keys(), keys); // sorted and distinct
    QCOMPARE(keys.size(), 25);
    QVERIFY(!settingSpec(u"Mode"));
    QVERIFY(!settingValue(AppSettings(), u"tunmtu").isValid());
}

// The keys whose change restarts a running connection, as the controller's rules name them.
void TestSettingsTable::reconnectColumn()
{
    const QStringList always{u"preferredCore"_s, u"mode"_s,        u"mixedPort"_s,  u"allowLan"_s,
                             u"routing"_s,       u"rulesDirect"_s, u"rulesProxy"_s, u"rulesBlock"_s,
                             u"dnsRemote"_s,     u"dnsDirect"_s,   u"ipv6"_s,       u"tunStack"_s,
                             u"tunMtu"_s,        u"logLevel"_s,    u"proxyUser"_s,  u"proxyPass"_s};
    const QStringList inTunMode{u"appMode"_s, u"apps"_s};
    for (const SettingSpec &spec : kSettingSpecs) {
        const SettingReconnect expected = always.contains(spec.key) ? SettingReconnect::Always
                                          : inTunMode.contains(spec.key)
                                              ? SettingReconnect::InTunMode
                                              : SettingReconnect::Never;
        QVERIFY2(spec.reconnect == expected, qPrintable(spec.key));
    }
}

void TestSettingsTable::everyKeyRoundTrips_data()
{
    QTest::addColumn<QString>("key");
    for (const SettingSpec &spec : kSettingSpecs)
        QTest::newRow(qPrintable(spec.key)) << spec.key;
}

// A value other than the default, written as a patch, changes that key alone and comes back the
// same from the stored text and from settingValue.
void TestSettingsTable::everyKeyRoundTrips()
{
    QFETCH(QString, key);
    const SettingSpec &spec = *settingSpec(key);
    const QJsonValue value = test::otherSettingValue(spec);
    QVERIFY(!value.isUndefined());

    const AppSettings defaults;
    const AppSettings patched = applySettingsPatch(defaults, QJsonObject{{key, value}});
    QCOMPARE(changedKeys(defaults, patched), QStringList{key});
    const QJsonObject stored = settingsToJson(patched);
    QCOMPARE(stored.value(key), value);
    QVERIFY(settingsFromJson(throughText(stored)) == patched);
    QCOMPARE(QJsonValue::fromVariant(settingValue(patched, key)), value);
}

void TestSettingsTable::everyKeyKeepsItsRules_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("input");
    QTest::addColumn<QJsonValue>("expected");
    QTest::addColumn<bool>("patchKeepsCurrent"); // a patch leaves the value as it was

    const QJsonObject defaults = settingsToJson(AppSettings());
    const QString tooLong(kMaxProxyCredentialLength + 1, u'a');
    const QString longest(kMaxProxyCredentialLength, u'a');
    for (const SettingSpec &spec : kSettingSpecs) {
        const QString &key = spec.key;
        const QJsonValue fallback = defaults.value(key);
        auto row = [&](const char *name, const QJsonValue &input, const QJsonValue &expected,
                       bool keeps = false) {
            QTest::addRow("%s: %s", qPrintable(key), name) << key << input << expected << keeps;
        };
        row("an object", QJsonObject{{u"a"_s, 1}}, fallback);
        switch (spec.kind) {
        case SettingKind::Choice: {
            const QStringList choices = std::get<QStringList (*)()>(spec.limits)();
            row("another case", choices.last().toUpper(), fallback);
            row("empty", u""_s, fallback);
            row("allowed", choices.last(), choices.last());
            break;
        }
        case SettingKind::Text:
            row("empty", u""_s, u""_s);
            row("a number", 5, fallback);
            break;
        case SettingKind::Number: {
            const SettingBounds bounds = std::get<SettingBounds>(spec.limits);
            row("below", bounds.low - 1, bounds.low);
            row("above", bounds.high + 1, bounds.high);
            row("far below", -1e12, bounds.low);
            row("far above", 1e12, bounds.high);
            row("a text", QString::number(bounds.low + 1), fallback);
            break;
        }
        case SettingKind::Flag:
            row("a text", u"true"_s, fallback);
            row("a number", 1, fallback);
            break;
        case SettingKind::List:
            row("a text", u"example.com"_s, QJsonArray());
            row("mixed elements", QJsonArray{1, true, u"x"_s},
                QJsonArray{u"1"_s, u"true"_s, u"x"_s});
            break;
        case SettingKind::Credential:
            row("blanks around", u"\uFEFF  me \t"_s, u"me"_s);
            row("longest", longest, longest);
            row("too long", tooLong, u""_s, true);
            row("too long with blanks", QString(u"  "_s + longest + u"  "_s), longest);
            break;
        }
    }
}

// Read from a stored object and applied as a patch over other values, a key follows its kind:
// what is not allowed gives the default, numbers are clamped, credentials trimmed.
void TestSettingsTable::everyKeyKeepsItsRules()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, input);
    QFETCH(QJsonValue, expected);
    QFETCH(bool, patchKeepsCurrent);

    const AppSettings read = settingsFromJson(QJsonObject{{key, input}});
    QCOMPARE(text(settingsToJson(read).value(key)), text(expected));
    QVERIFY(changedKeys(AppSettings(), read).size() <= 1);

    const QJsonValue other = test::otherSettingValue(*settingSpec(key));
    const AppSettings current = applySettingsPatch(AppSettings(), QJsonObject{{key, other}});
    const AppSettings patched = applySettingsPatch(current, QJsonObject{{key, input}});
    QCOMPARE(text(settingsToJson(patched).value(key)), text(patchKeepsCurrent ? other : expected));
    QVERIFY(changedKeys(current, patched).size() <= 1);
}

QTEST_GUILESS_MAIN(TestSettingsTable)
#include "tst_settingstable.moc"
