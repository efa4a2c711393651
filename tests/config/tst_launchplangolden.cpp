// Generated configurations, byte for byte, against a recorded reference (data/launchplan.golden):
// every profile of the share-link corpus, the import fuzz corpus and the share links written in
// the model and config tests, under settings that change what the generators write, in proxy and
// in TUN mode. Each case is recorded as a digest of the whole plan (core, items, configuration
// JSON as the core reads it) and of what the gate says about each item, so a faster generator or
// gate that changes one byte of any of them fails here.
//
// After a deliberate change of the output, write the reference anew with
// ZORTA_UPDATE_GOLDEN=1 and review the diff of the golden file along with the code.

#include "config/importparser.h"
#include "config/launchplan.h"
#include "config/unsupportedprofile.h"
#include "model/formaterror.h"
#include "model/sharelink.h"
#include "runtime/sanitizer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <exception>
#include <functional>

using namespace zorta;
using namespace Qt::StringLiterals;

namespace {

const QString kGoldenPath = QStringLiteral(ZORTA_SOURCE_DIR "/tests/config/data/launchplan.golden");

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray digest(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex().left(20);
}

std::optional<Profile> tryLink(const QString &link)
{
    try {
        return parseLink(link, ManualGroup);
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

// Every profile the corpora hold, keyed by a digest of its stored form (which also drops
// duplicates); read only when the reference is written.
QMap<QByteArray, Profile> corpusProfiles()
{
    QMap<QByteArray, Profile> profiles;
    const auto add = [&profiles](const Profile &profile) {
        profiles.insert(digest(compactJson(profileToJson(profile))), profile);
    };
    const auto addLink = [&](const QString &link) {
        if (const std::optional<Profile> profile = tryLink(link.trimmed()))
            add(*profile);
    };

    const QString source = QStringLiteral(ZORTA_SOURCE_DIR "/");
    for (const QString &line :
         QString::fromUtf8(readFile(source + u"tests/config/data/public-links.txt"_s))
             .split(u'\n')) {
        if (!line.isEmpty() && !line.startsWith(u'#') && !line.startsWith(u"= ") &&
            !line.startsWith(u"! ") && !line.startsWith(u"-> "))
            addLink(line);
    }

    QDirIterator imports(source + u"tests/fuzz/corpus/fuzz_parseimport"_s, QDir::Files);
    while (imports.hasNext()) {
        try {
            for (const Profile &profile :
                 parseImport(QString::fromUtf8(readFile(imports.next())), ManualGroup).profiles)
                add(profile);
        } catch (const std::exception &) {
        }
    }

    // The plan fuzzer's inputs: six bytes of settings, then the link.
    QDirIterator planInputs(source + u"tests/fuzz/corpus/fuzz_plansanitized"_s, QDir::Files);
    while (planInputs.hasNext())
        addLink(QString::fromUtf8(readFile(planInputs.next()).mid(6)));

    // Share links written in the tests' own tables.
    static const QRegularExpression literal(u"\"([a-z0-9+]+://[^\"\\\\\\s]*)\""_s);
    for (const char *folder : {"tests/model", "tests/config"}) {
        QDirIterator files(source + QLatin1String(folder), {u"*.cpp"_s});
        while (files.hasNext()) {
            const QString text = QString::fromUtf8(readFile(files.next()));
            for (auto it = literal.globalMatch(text); it.hasNext();)
                addLink(it.next().captured(1));
        }
    }
    return profiles;
}

struct Variant
{
    const char *name;
    std::function<void(AppSettings &, LaunchEnvironment &, const QString &coreDir)> apply;
};

// Settings and environments that change what the generators write; each runs in both modes.
const QList<Variant> &variants()
{
    static const QList<Variant> list = {
        {"defaults", [](AppSettings &, LaunchEnvironment &, const QString &) {}},
        {"bypass-ru, everything on, xray",
         [](AppSettings &s, LaunchEnvironment &env, const QString &coreDir) {
             s.preferredCore = PreferredCore::Xray;
             s.routing = RoutingMode::BypassRu;
             s.rulesDirect = {"full:bank.example", "*.gov.example",       "keyword:intra",
                              "regexp:^corp\\.",   "10.20.0.0/16",        "geosite:private",
                              "geoip:ru",          "domain:local.example"};
             s.rulesProxy = {"tube.example", "2001:db8::/32", "geoip:us", "keyword:stream"};
             s.rulesBlock = {"ads.example", "192.0.2.0/24", "geosite:ads", "regexp:^track"};
             s.ipv6 = true;
             s.allowLan = true;
             s.proxyUser = u"user"_s;
             s.proxyPass = u"pass"_s;
             s.appMode = AppRoutingMode::Exclude;
             s.apps = {"telegram-desktop", " steam ", ""};
             s.logLevel = LogLevel::Debug;
             s.dnsRemote = u"tls://1.1.1.1:853"_s;
             s.dnsDirect = u"8.8.8.8:53"_s;
             s.mixedPort = 20808;
             s.tunStack = TunStack::Gvisor;
             s.tunMtu = 1400;
             env.hasGeoDat = true;
             env.ruleSetFiles.insert(u"geoip-ru"_s, coreDir + u"/geoip-ru.srs"_s);
             env.ruleSetFiles.insert(u"geosite-category-ru"_s,
                                     coreDir + u"/geosite-category-ru.srs"_s);
             env.clashPort = 41001;
             env.clashSecret = u"00112233445566778899aabbccddeeff"_s;
             env.metricsPort = 41002;
             env.outboundInterface = u"eth0"_s;
         }},
        {"bypass-ru, everything on, sing-box",
         [](AppSettings &s, LaunchEnvironment &env, const QString &coreDir) {
             variants().at(1).apply(s, env, coreDir);
             s.preferredCore = PreferredCore::SingBox;
             s.appMode = AppRoutingMode::Include;
         }},
        {"bypass-lan, one rule set, sing-box",
         [](AppSettings &s, LaunchEnvironment &env, const QString &coreDir) {
             s.preferredCore = PreferredCore::SingBox;
             s.routing = RoutingMode::BypassLan;
             s.rulesDirect = {"full:bank.example", "10.0.0.0/8"};
             s.rulesBlock = {"geoip:cn"};
             s.logLevel = LogLevel::Info;
             s.dnsRemote = u"https://dns.example/custom-query"_s;
             s.dnsDirect = u"localhost"_s;
             s.tunStack = TunStack::System;
             s.proxyUser = u"only-user"_s;
             env.ruleSetFiles.insert(u"geosite-category-ru"_s,
                                     coreDir + u"/geosite-category-ru.srs"_s);
             env.metricsPort = 41002;
         }},
        {"global, odd DNS, auto",
         [](AppSettings &s, LaunchEnvironment &env, const QString &) {
             s.routing = RoutingMode::Global;
             s.rulesProxy = {"keyword:x", "2001:db8::/32"};
             s.logLevel = LogLevel::Error;
             s.ipv6 = true;
             s.dnsRemote = u"h3://[2606:4700::1111]:443/dns-query"_s;
             s.dnsDirect = u"quic://dns.example"_s;
             s.appMode = AppRoutingMode::Exclude;
             s.apps = {"firefox"};
             env.hasGeoDat = true;
             env.clashPort = 41001;
             env.outboundInterface = u""_s;
         }},
        {"bypass-ru without geo files, auto",
         [](AppSettings &s, LaunchEnvironment &, const QString &) {
             s.routing = RoutingMode::BypassRu;
             s.rulesDirect = {"geosite:private", "geoip:ru", "bank.example"};
             s.dnsRemote = u"tcp://9.9.9.9"_s;
             s.dnsDirect = u"udp://77.88.8.8:53"_s;
         }},
    };
    return list;
}

// The plan and the gate's verdict on each of its items, as text; what the generator throws when
// no core runs the profile.
QByteArray planText(const Profile &profile, const AppSettings &settings,
                    const LaunchEnvironment &env, const QString &coreDir)
{
    QByteArray text;
    try {
        const LaunchPlan plan = buildLaunchPlan(profile, settings, env);
        text += "core " + QByteArray::number(int(plan.core)) + " tun " +
                QByteArray::number(plan.tun) + " port " + QByteArray::number(plan.mixedPort) + '\n';
        for (const LaunchItem &item : plan.items) {
            text += "item " + QByteArray::number(int(item.core)) + ' ' + item.role.toUtf8() + ' ' +
                    compactJson(item.config) + '\n';
            QJsonObject checked = item.config;
            QString error;
            QStringList removed;
            const bool ok = sanitizeCoreConfig(item.core, checked, coreDir, &error, &removed);
            text += "gate " + QByteArray(ok ? "ok" : "refused") + ' ' + error.toUtf8() + " [" +
                    removed.join(u',').toUtf8() + "] " +
                    (checked == item.config ? QByteArray("same") : compactJson(checked)) + '\n';
        }
    } catch (const UnsupportedProfile &e) {
        text += "unsupported " + e.message.toUtf8() + '\n';
    }
    return text;
}

} // namespace

class TestLaunchPlanGolden : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matchesReference();
};

void TestLaunchPlanGolden::matchesReference()
{
    QTemporaryDir coreDir;
    QVERIFY(coreDir.isValid());
    for (const char *name : {"geoip-ru.srs", "geosite-category-ru.srs"}) {
        QFile file(coreDir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("srs");
    }
    // The temporary directory's name must not reach the digests.
    const auto stable = [&](QByteArray text) {
        return text.replace(QDir::toNativeSeparators(coreDir.path()).toUtf8(), "CORES");
    };
    // Every case of one stored profile: "variant / mode" to the plan's text.
    const auto cases = [&](const QByteArray &storedProfile) {
        const Profile profile = profileFromJson(QJsonDocument::fromJson(storedProfile).object());
        QList<std::pair<QByteArray, QByteArray>> list;
        for (const Variant &variant : variants()) {
            for (const QString &mode : ConnectionMode::values()) {
                AppSettings settings;
                LaunchEnvironment env;
                env.platform = u"linux"_s;
                variant.apply(settings, env, coreDir.path());
                settings.mode = mode;
                list.append({QByteArray(variant.name) + " / " + mode.toUtf8(),
                             stable(planText(profile, settings, env, coreDir.path()))});
            }
        }
        return list;
    };

    // The reference holds the profiles themselves (as stored), each followed by its cases, so
    // that edits of the corpora or of other tests do not change what is compared.
    if (qEnvironmentVariableIsSet("ZORTA_UPDATE_GOLDEN")) {
        const QMap<QByteArray, Profile> profiles = corpusProfiles();
        QVERIFY2(profiles.size() > 100, qPrintable(QString::number(profiles.size())));
        QByteArray reference;
        for (const Profile &profile : profiles) {
            const QByteArray stored = compactJson(profileToJson(profile));
            reference += stored + '\n';
            for (const auto &[name, text] : cases(stored))
                reference += "  " + name + '\t' + digest(text) + '\n';
        }
        QFile file(kGoldenPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(reference), reference.size());
        qInfo("wrote %lld profiles to %s", qint64(profiles.size()), qPrintable(kGoldenPath));
        return;
    }

    const QByteArray reference = readFile(kGoldenPath);
    QVERIFY2(!reference.isEmpty(), "no reference: run once with ZORTA_UPDATE_GOLDEN=1");
    int compared = 0;
    int differing = 0;
    QMap<QByteArray, QByteArray> now;
    QByteArray stored;
    for (const QByteArray &line : reference.split('\n')) {
        if (line.startsWith('{')) {
            stored = line;
            now.clear();
            for (const auto &[name, text] : cases(stored))
                now.insert(name, text);
            continue;
        }
        const qsizetype tab = line.indexOf('\t');
        if (!line.startsWith("  ") || tab < 0)
            continue;
        const QByteArray name = line.mid(2, tab - 2);
        QVERIFY2(now.contains(name), QByteArray("no such case now: " + name).constData());
        ++compared;
        if (digest(now.value(name)) == line.mid(tab + 1))
            continue;
        if (++differing <= 5) {
            qWarning("%s\n%s differs; now:\n%s", stored.constData(), name.constData(),
                     now.value(name).constData());
        }
    }
    QVERIFY2(compared > 0, "the reference holds no case");
    QVERIFY2(
        differing == 0,
        qPrintable(u"%1 of %2 cases differ from the reference"_s.arg(differing).arg(compared)));
}

QTEST_GUILESS_MAIN(TestLaunchPlanGolden)
#include "tst_launchplangolden.moc"
