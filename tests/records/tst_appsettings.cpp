/*
 * Pins down how settings are read from JSON, written back and patched: defaults for missing or
 * mistyped values, clamped numbers, exact option names and trimmed credentials. Most checks
 * compare the written JSON, so one comparison covers a field's reading, its stored name and its
 * stored form. customSettings() is the shared starting point for the round trip and the patches;
 * since it differs from the defaults, a field that is lost or reset shows up.
 */
#include "records/appsettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QtTest>

using namespace Qt::StringLiterals;

using namespace zorta;

// Readable failure output for QCOMPARE.
char *toString(const QJsonObject &object)
{
    // Qt Test frees the returned text with delete[], so it has to be a qstrdup() copy and not a
    // pointer into the temporary byte array.
    return qstrdup(QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
}

// A JSON document holds an object or an array, not a bare value, so the value is wrapped and 5
// prints as [5].
char *toString(const QJsonValue &value)
{
    return qstrdup(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).constData());
}

namespace zorta {
// Lives in the namespace of AppSettings so that argument-dependent lookup finds it. It hides the
// global overloads, hence the explicit "::" in the call.
char *toString(const AppSettings &settings)
{
    return ::toString(settingsToJson(settings));
}
} // namespace zorta

namespace {

// U+FEFF is not a space to QChar::isSpace(), so QString::trimmed() would leave it in place. The
// credential tests use it to show that trimming goes further than that.
const QString kBom = QString(QChar(0xFEFF));

// Settings that differ from the defaults in every field and obey every rule.
AppSettings customSettings()
{
    // A field added to AppSettings needs a non-default value here too, or the round trip cannot
    // notice that it is lost. Values have to be in their final form already: a credential with
    // outer blanks, say, would come back changed. The empty rule and the empty dnsDirect check
    // that empty text is kept and not replaced by a default.
    AppSettings s;
    s.preferredCore = PreferredCore::Xray;
    s.mode = ConnectionMode::Proxy;
    s.mixedPort = 10808;
    s.allowLan = true;
    s.routing = RoutingMode::BypassRu;
    s.rulesDirect = {u"domain:example.ru"_s, QString()};
    s.rulesProxy = {u"geosite:youtube"_s};
    s.rulesBlock = {u"ads.example.com"_s};
    s.dnsRemote = u"tls://8.8.8.8"_s;
    s.dnsDirect = QString();
    s.ipv6 = true;
    s.tunStack = TunStack::Gvisor;
    s.tunMtu = 1500;
    s.logLevel = LogLevel::Debug;
    s.autoConnect = true;
    s.autoStart = true;
    s.startMinimized = true;
    s.hwidEnabled = false;
    s.subUserAgent = u"agent/1.0"_s;
    s.subUpdateHours = 0;
    s.language = Language::En;
    s.appMode = AppRoutingMode::Exclude;
    s.apps = {u"/usr/bin/firefox"_s};
    s.proxyUser = u"пользователь"_s;
    s.proxyPass = u"p@ss word"_s;
    return s;
}

// Goes through compact text and back, so the values compared have passed the real parser and are
// not the in-memory ones.
QJsonObject throughText(const QJsonObject &object)
{
    return QJsonDocument::fromJson(QJsonDocument(object).toJson(QJsonDocument::Compact)).object();
}

} // namespace

class TestAppSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyObjectGivesDefaults()
    {
        const AppSettings s = settingsFromJson(QJsonObject());
        QCOMPARE(s, AppSettings());
        // Spells out the stored names and defaults literally, so renaming a key or changing a
        // default fails here instead of silently altering what existing files mean.
        const QJsonObject expected{
            {"preferredCore", "auto"},
            {"mode", "tun"},
            {"mixedPort", 2080},
            {"allowLan", false},
            {"routing", "global"},
            {"rulesDirect", QJsonArray()},
            {"rulesProxy", QJsonArray()},
            {"rulesBlock", QJsonArray()},
            {"dnsRemote", "https://1.1.1.1/dns-query"},
            {"dnsDirect", "local"},
            {"ipv6", false},
            {"tunStack", "mixed"},
            {"tunMtu", 9000},
            {"logLevel", "warn"},
            {"autoConnect", false},
            {"autoStart", false},
            {"startMinimized", false},
            {"hwidEnabled", true},
            {"subUserAgent", ""},
            {"subUpdateHours", 12},
            {"language", "ru"},
            {"appMode", "all"},
            {"apps", QJsonArray()},
            {"proxyUser", ""},
            {"proxyPass", ""},
        };
        // The count has to grow with each new setting, here and in roundTripsThroughStoredText().
        QCOMPARE(expected.size(), 25);
        QCOMPARE(settingsToJson(s), expected);
    }

    void roundTripsThroughStoredText()
    {
        const AppSettings custom = customSettings();
        const QJsonObject written = settingsToJson(custom);
        QCOMPARE(written.size(), 25);
        QCOMPARE(settingsFromJson(throughText(written)), custom);
    }

    void readsEachKey_data()
    {
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("expected");

        // Each row stores a single key. The name is passed through "%s" because addRow() takes a
        // format string.
        auto row = [](const char *name, const QString &key, const QJsonValue &stored,
                      const QJsonValue &expected) {
            QTest::addRow("%s", name) << QJsonObject{{key, stored}} << key << expected;
        };

        // A number outside 1024 to 65535 moves to the nearer limit: 80 becomes 1024 and 70000
        // becomes 65535.
        row("port below range", "mixedPort", 80, 1024);
        row("port above range", "mixedPort", 70000, 65535);
        // Converting such a double to int is undefined in C++, so the limits have to be applied
        // before the conversion.
        row("port far above int range", "mixedPort", 1e300, 65535);
        row("port far below int range", "mixedPort", -1e300, 1024);
        // The fraction is cut off and not rounded, which would give 3001.
        row("port fraction truncated", "mixedPort", 3000.9, 3000);
        // A wrong type gives the default, even when the text looks like a number.
        row("port as text", "mixedPort", "3000", 2080);
        row("port null", "mixedPort", QJsonValue::Null, 2080);
        row("mtu below range", "tunMtu", 1000, 1280);
        row("mtu in range", "tunMtu", 1400, 1400);
        row("mtu above range", "tunMtu", 100000, 65535);
        row("hours negative", "subUpdateHours", -3, 0);
        row("hours above range", "subUpdateHours", 1000, 720);
        // Zero is the lower limit and a value in its own right, not a request for the default of
        // 12.
        row("hours zero", "subUpdateHours", 0, 0);
        row("hours bool", "subUpdateHours", true, 12);

        row("mode upper case", "mode", "TUN", "tun");
        // This row shows that case matters: folding it would give "proxy". The "TUN" row above
        // cannot show it, because "tun" is also the default.
        row("mode capitalised", "mode", "Proxy", "tun");
        row("mode proxy", "mode", "proxy", "proxy");
        row("mode padded", "mode", " proxy", "tun");
        row("core xray", "preferredCore", "xray", "xray");
        row("core sing-box", "preferredCore", "sing-box", "sing-box");
        row("core wrong case", "preferredCore", "Xray", "auto");
        row("routing bypass-lan", "routing", "bypass-lan", "bypass-lan");
        row("routing unknown", "routing", "bypass_ru", "global");
        row("stack system", "tunStack", "system", "system");
        row("stack upper case", "tunStack", "GVISOR", "mixed");
        row("log error", "logLevel", "error", "error");
        row("log warning", "logLevel", "warning", "warn");
        row("log number", "logLevel", 3, "warn");
        row("language en", "language", "en", "en");
        row("language other", "language", "de", "ru");
        row("app mode include", "appMode", "include", "include");
        row("app mode unknown", "appMode", "none", "all");

        // Empty text is a valid value and stays empty; the default replaces wrong types such as
        // the number in the next row.
        row("dns remote empty", "dnsRemote", "", "");
        row("dns remote number", "dnsRemote", 5, "https://1.1.1.1/dns-query");
        row("dns direct null", "dnsDirect", QJsonValue::Null, "local");
        row("user agent kept as is", "subUserAgent", " UA ", " UA ");

        row("hwid off", "hwidEnabled", false, false);
        // Switches accept JSON booleans only. Neither "false" nor 0 turns this one off.
        row("hwid text false", "hwidEnabled", "false", true);
        row("hwid zero", "hwidEnabled", 0, true);
        row("allow lan", "allowLan", true, true);
        row("allow lan number", "allowLan", 1, false);

        // A lone string is not taken as a list of one; anything but an array gives an empty list.
        row("rules as string", "rulesDirect", "a", QJsonArray());
        row("rules as object", "rulesProxy", QJsonObject{{"a", 1}}, QJsonArray());
        // Scalars inside an array are turned into text and not dropped, so 1 becomes "1" and, in
        // the next row, null becomes "null".
        row("apps mixed", "apps", QJsonArray{"a", 1}, QJsonArray{"a", "1"});
        row("rules scalars", "rulesBlock", QJsonArray{QJsonValue::Null, true, 1.5},
            QJsonArray{"null", "true", "1.5"});

        const QString sixtyFour(64, QLatin1Char('u'));
        const QString sixtyFive(65, QLatin1Char('u'));
        row("user 64", "proxyUser", sixtyFour, sixtyFour);
        row("user 65", "proxyUser", sixtyFive, "");
        // The limit of 64 applies after trimming: 2 blanks, 64 letters and an ideographic space
        // make 67 characters, and 64 remain.
        row("user 64 inside blanks", "proxyUser", QString("  " + sixtyFour + QChar(0x3000)),
            sixtyFour);
        row("user trimmed", "proxyUser", QString(kBom + " user\u00A0"), "user");
        row("user inner blank kept", "proxyUser", "a b", "a b");
        row("user number", "proxyUser", 5, "");
        row("pass 65", "proxyPass", sixtyFive, "");
        row("pass blanks only", "proxyPass", QString(" \t" + kBom), "");
        row("pass trimmed", "proxyPass", "\u2003secret\n", "secret");
    }

    void readsEachKey()
    {
        QFETCH(QJsonObject, input);
        QFETCH(QString, key);
        QFETCH(QJsonValue, expected);

        // The value is read and written again, so the expected column holds the normalised stored
        // form.
        const QJsonObject read = settingsToJson(settingsFromJson(input));
        QCOMPARE(read.value(key), expected);
        // Every other key keeps its default.
        QJsonObject others = read;
        // Removing the tested key from both sides leaves 24 keys to compare, so a bad value cannot
        // disturb its neighbours.
        others.remove(key);
        QJsonObject defaults = settingsToJson(AppSettings());
        defaults.remove(key);
        QCOMPARE(others, defaults);
    }

    void patchGoesThroughTheReadingRules_data()
    {
        QTest::addColumn<QJsonObject>("patch");
        QTest::addColumn<QJsonObject>("changes"); // keys that differ from customSettings()

        QTest::addRow("empty patch") << QJsonObject() << QJsonObject();
        QTest::addRow("unknown key") << QJsonObject{{"theme", "dark"}} << QJsonObject();
        QTest::addRow("allow lan off")
            << QJsonObject{{"allowLan", false}} << QJsonObject{{"allowLan", false}};
        QTest::addRow("routing not allowed")
            << QJsonObject{{"routing", "Bypass-RU"}} << QJsonObject{{"routing", "global"}};
        // A bad value in a patch resets the field to the default 2080. It does not keep the
        // current 10808; credentials follow a different rule, tested in patchCredentials().
        QTest::addRow("mistyped port")
            << QJsonObject{{"mixedPort", "abc"}} << QJsonObject{{"mixedPort", 2080}};
        QTest::addRow("port clamped")
            << QJsonObject{{"mixedPort", 10}} << QJsonObject{{"mixedPort", 1024}};
        QTest::addRow("mistyped list")
            << QJsonObject{{"apps", "firefox"}} << QJsonObject{{"apps", QJsonArray()}};
        QTest::addRow("several keys")
            << QJsonObject{{"mode", "tun"}, {"tunMtu", 1}, {"hwidEnabled", true}}
            << QJsonObject{{"mode", "tun"}, {"tunMtu", 1280}, {"hwidEnabled", true}};
    }

    void patchGoesThroughTheReadingRules()
    {
        QFETCH(QJsonObject, patch);
        QFETCH(QJsonObject, changes);

        // Starts from the custom settings and overlays the listed changes, so each key not listed
        // has to keep its custom value.
        QJsonObject expected = settingsToJson(customSettings());
        for (auto it = changes.constBegin(); it != changes.constEnd(); ++it)
            expected.insert(it.key(), it.value());
        QCOMPARE(settingsToJson(applySettingsPatch(customSettings(), patch)), expected);
    }

    void patchNormalisesCurrentValues()
    {
        // Even an empty patch passes the current values through the reading rules: port 5 is
        // raised to 1024, the unknown routing becomes Global and the blanks around "bob" go.
        AppSettings broken;
        broken.mixedPort = 5;
        broken.routing = u"nowhere"_s;
        broken.proxyUser = u"  bob  "_s;
        const AppSettings patched = applySettingsPatch(broken, QJsonObject());
        QCOMPARE(patched.mixedPort, 1024);
        QCOMPARE(patched.routing, RoutingMode::Global);
        QCOMPARE(patched.proxyUser, u"bob"_s);
    }

    // An over-long credential in a patch must not erase the current one: an empty user or
    // password turns the local proxy's authentication off without the user noticing.
    void patchCredentials_data()
    {
        QTest::addColumn<QJsonObject>("patch");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("pass");

        const QString sixtyFour(64, QLatin1Char('x'));
        const QString sixtyFive(65, QLatin1Char('x'));

        QTest::addRow("user 65 keeps current") << QJsonObject{{"proxyUser", sixtyFive}} << "alice"
                                               << "secret";
        QTest::addRow("pass 65 keeps current") << QJsonObject{{"proxyPass", sixtyFive}} << "alice"
                                               << "secret";
        // Each credential is judged by itself: the rejected user stays "alice" while the password
        // of the same patch is taken.
        QTest::addRow("over-long user, valid pass")
            << QJsonObject{{"proxyUser", QString(" " + sixtyFive + " ")}, {"proxyPass", "new"}}
            << "alice"
            << "new";
        // 65 characters as given, but 64 once the blank is trimmed, so the value is accepted.
        QTest::addRow("65 with blanks trims to 64")
            << QJsonObject{{"proxyUser", QString(sixtyFour + " ")}} << sixtyFour << "secret";
        QTest::addRow("64 taken") << QJsonObject{{"proxyPass", QString(kBom + sixtyFour)}}
                                  << "alice" << sixtyFour;
        QTest::addRow("trimmed value taken") << QJsonObject{{"proxyUser", " bob\t"}} << "bob"
                                             << "secret";
        // Text that is empty, or blank after trimming, is a deliberate removal, unlike an
        // over-long value.
        QTest::addRow("explicit clear") << QJsonObject{{"proxyUser", ""}, {"proxyPass", "  "}} << ""
                                        << "";
        // A wrong type is read as empty text and clears the password; just the over-long case
        // keeps the current one.
        QTest::addRow("mistyped clears") << QJsonObject{{"proxyPass", 12345}} << "alice"
                                         << "";
    }

    void patchCredentials()
    {
        QFETCH(QJsonObject, patch);
        QFETCH(QString, user);
        QFETCH(QString, pass);

        AppSettings current = customSettings();
        current.proxyUser = u"alice"_s;
        current.proxyPass = u"secret"_s;
        const AppSettings patched = applySettingsPatch(current, patch);
        QCOMPARE(patched.proxyUser, user);
        QCOMPARE(patched.proxyPass, pass);

        // With the two credentials put back, the rest has to equal the starting settings, so a
        // credential patch touches no other field.
        AppSettings rest = patched;
        rest.proxyUser = current.proxyUser;
        rest.proxyPass = current.proxyPass;
        QCOMPARE(rest, current);
    }
};

QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
