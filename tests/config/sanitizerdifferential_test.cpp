// The configuration gate walks configurations in place and writes only what it changes; before
// that it rebuilt every object key by key. This test runs both over the gate's corpora (the
// hostile corpus, the fuzz seeds), over generated launch plans of many links and settings, and
// over deterministic mutations of all of them, and requires the same verdict, the same message,
// the same removed-key paths and, on acceptance, the same configuration byte for byte.

#include "config/launchplan.h"
#include "model/sharelink.h"
#include "runtime/sanitizer.h"

#include "legacy/legacysanitizer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace zorta;
using namespace Qt::StringLiterals;

namespace {

const QString kSource = QStringLiteral(ZORTA_SOURCE_DIR);

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QList<QJsonObject> readCorpusFiles(const QString &dir)
{
    QList<QJsonObject> configs;
    QDirIterator it(dir, QDir::Files);
    QStringList files;
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        if (document.isObject())
            configs.append(document.object());
    }
    return configs;
}

// Values that some rule of the gate reacts to.
const QList<QJsonValue> &hostileValues()
{
    static const QList<QJsonValue> values = {
        u"C:\\x"_s,
        u"ext:../a.dat:x"_s,
        u"ext:geoip.dat:ru"_s,
        u"/run/docker.sock"_s,
        u"@abstract"_s,
        u"127.0.0.1:80"_s,
        u"127.0.0.1:9090"_s,
        u"0.0.0.0"_s,
        u"127.0.0.1"_s,
        u"http://10.0.0.1/"_s,
        u"https://www.example.com/"_s,
        u"mixed"_s,
        u"tun"_s,
        u"wireguard"_s,
        u"shadowsocks"_s,
        u"obfs-local"_s,
        u"obfs=http;obfs-host=a;x=1;a\\b"_s,
        u"domainsocket"_s,
        u"local"_s,
        u"remote"_s,
        u"RirevIZO"_s,
        u"172.19.0.1/30"_s,
        u" "_s,
        u""_s,
        QJsonValue(true),
        QJsonValue(false),
        QJsonValue(QJsonValue::Null),
        QJsonValue(2080),
        QJsonValue(80),
        QJsonValue(65535.5),
        QJsonObject(),
        QJsonArray(),
        QJsonObject{{u"mark"_s, 1}, {u"interface"_s, u"eth0"_s}},
        QJsonArray{QJsonObject{{u"type"_s, u"local"_s}, {u"path"_s, u"geoip-ru.srs"_s}}},
    };
    return values;
}

// Keys that some rule of the gate reacts to.
const QStringList &hostileKeys()
{
    static const QStringList keys = {
        u"x_path"_s,
        u"Cache_File"_s,
        u"output"_s,
        u"process_path"_s,
        u"sockopt"_s,
        u"echSockopt"_s,
        u"mark"_s,
        u"reverse"_s,
        u"redirect"_s,
        u"kernelMode"_s,
        u"dsSettings"_s,
        u"address"_s,
        u"network"_s,
        u"plugin"_s,
        u"plugin_opts"_s,
        u"routing_mark"_s,
        u"bind_interface"_s,
        u"secret"_s,
        u"external_controller"_s,
        u"rules"_s,
        u"rule_set"_s,
        u"type"_s,
        u"protocol"_s,
        u"listen"_s,
        u"port"_s,
        u"listen_port"_s,
        u"loglevel"_s,
        u"level"_s,
        u"stats"_s,
        u"fakedns"_s,
        u"settings"_s,
        u"streamSettings"_s,
        u"noKernelTun"_s,
        u"interface_name"_s,
        u"mtu"_s,
        u"bogus"_s,
    };
    return keys;
}

class Mutator
{
public:
    explicit Mutator(quint32 seed)
        : m_random(seed)
    {}

    QJsonObject mutate(QJsonObject config)
    {
        const int steps = 1 + int(m_random.bounded(3));
        for (int i = 0; i < steps; ++i) {
            QJsonValue root = config;
            mutateValue(root, 0);
            config = root.toObject();
        }
        return config;
    }

private:
    bool chance(int percent) { return int(m_random.bounded(100)) < percent; }

    template<typename List> auto pick(const List &list)
    {
        return list.at(qsizetype(m_random.bounded(quint32(list.size()))));
    }

    QString recase(const QString &key)
    {
        QString out = key;
        for (QChar &c : out) {
            if (chance(50))
                c = c.isUpper() ? c.toLower() : c.toUpper();
        }
        return out;
    }

    void mutateValue(QJsonValue &value, int depth)
    {
        if (value.isObject()) {
            QJsonObject object = value.toObject();
            const QStringList keys = object.keys();
            if (!keys.isEmpty() && chance(70) && depth < 12) {
                const QString key = pick(keys);
                QJsonValue child = object.value(key);
                mutateValue(child, depth + 1);
                object.insert(key, child);
            } else {
                switch (m_random.bounded(5)) {
                case 0:
                    object.insert(pick(hostileKeys()), pick(hostileValues()));
                    break;
                case 1:
                    if (!keys.isEmpty())
                        object.remove(pick(keys));
                    break;
                case 2:
                    if (!keys.isEmpty()) {
                        const QString key = pick(keys);
                        const QJsonValue moved = object.take(key);
                        object.insert(recase(key), moved);
                    }
                    break;
                case 3:
                    if (!keys.isEmpty())
                        object.insert(pick(keys), pick(hostileValues()));
                    break;
                default:
                    object.insert(pick(hostileKeys()),
                                  QJsonObject{{pick(hostileKeys()), pick(hostileValues())}});
                    break;
                }
            }
            value = object;
        } else if (value.isArray()) {
            QJsonArray array = value.toArray();
            if (!array.isEmpty() && chance(75) && depth < 12) {
                const qsizetype i = qsizetype(m_random.bounded(quint32(array.size())));
                QJsonValue child = array.at(i);
                mutateValue(child, depth + 1);
                array.replace(i, child);
            } else if (!array.isEmpty() && chance(30)) {
                array.removeAt(qsizetype(m_random.bounded(quint32(array.size()))));
            } else {
                array.append(pick(hostileValues()));
            }
            value = array;
        } else {
            value = pick(hostileValues());
        }
    }

    QRandomGenerator m_random;
};

} // namespace

class TestSanitizerDifferential : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void sameResults();

private:
    void compareBoth(const QJsonObject &config, const char *origin);
    QList<QJsonObject> generatedConfigs() const;

    QTemporaryDir m_coreDir;
    int m_compared = 0;
    int m_accepted = 0;
};

void TestSanitizerDifferential::initTestCase()
{
    QVERIFY(m_coreDir.isValid());
    for (const QString &name : {u"geoip-ru.srs"_s, u"geosite-category-ru.srs"_s}) {
        QFile file(m_coreDir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("SRS");
    }
}

void TestSanitizerDifferential::compareBoth(const QJsonObject &config, const char *origin)
{
    for (const CoreKind core : {CoreSingBox, CoreXray}) {
        QJsonObject fresh = config;
        QJsonObject old = config;
        QString freshError;
        QString oldError;
        QStringList freshRemoved{u"marker"_s};
        QStringList oldRemoved{u"marker"_s};
        const bool freshOk =
            sanitizeCoreConfig(core, fresh, m_coreDir.path(), &freshError, &freshRemoved);
        const bool oldOk =
            legacy::sanitizeCoreConfig(core, old, m_coreDir.path(), &oldError, &oldRemoved);
        const QByteArray input = compact(config);
        QVERIFY2(freshOk == oldOk, QByteArray(origin + (" verdict: "_ba + input)).constData());
        QVERIFY2(
            freshError == oldError,
            qPrintable(u"%1 message %2 / %3: "_s.arg(QLatin1String(origin), freshError, oldError) +
                       QString::fromUtf8(input)));
        QVERIFY2(freshRemoved == oldRemoved,
                 qPrintable(QLatin1String(origin) + u" removed "_s + freshRemoved.join(u',') +
                            u" / "_s + oldRemoved.join(u',') + u": "_s + QString::fromUtf8(input)));
        if (freshOk) {
            QVERIFY2(compact(fresh) == compact(old),
                     QByteArray(origin + (" output: "_ba + input + "\n" + compact(fresh) + "\n" +
                                          compact(old)))
                         .constData());
            QVERIFY2(fresh == old, origin);
            ++m_accepted;
        }
        ++m_compared;
    }
}

QList<QJsonObject> TestSanitizerDifferential::generatedConfigs() const
{
    QStringList links;
    QFile corpus(kSource + u"/tests/config/data/public-links.txt"_s);
    if (corpus.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromUtf8(corpus.readAll()).split(u'\n');
        for (const QString &line : lines) {
            if (line.contains(u"://"_s) && !line.startsWith(u'#') && !line.startsWith(u'='))
                links.append(line.trimmed());
        }
    }
    QDirIterator seeds(kSource + u"/tests/fuzz/corpus/fuzz_plansanitized"_s, QDir::Files);
    while (seeds.hasNext()) {
        QFile file(seeds.next());
        if (file.open(QIODevice::ReadOnly))
            links.append(QString::fromUtf8(file.readAll().mid(6)));
    }
    links.sort();

    QList<QJsonObject> configs;
    int variant = 0;
    for (const QString &link : std::as_const(links)) {
        std::optional<Profile> profile;
        try {
            profile = parseLink(link, u"manual"_s);
        } catch (const std::exception &) {
            continue;
        }
        if (!profile)
            continue;
        for (const bool tun : {false, true}) {
            ++variant;
            AppSettings settings;
            settings.mode = tun ? ConnectionMode::Tun : ConnectionMode::Proxy;
            settings.routing =
                QStringList{RoutingMode::Global, RoutingMode::BypassLan, RoutingMode::BypassRu}.at(
                    variant % 3);
            settings.preferredCore =
                QStringList{PreferredCore::Auto, PreferredCore::SingBox, PreferredCore::Xray}.at(
                    (variant / 3) % 3);
            settings.allowLan = variant % 2;
            settings.proxyUser = u"zv-7f3a9c"_s;
            settings.proxyPass = u"4be1c09d2f7a48e6b3d5a1f0c9e87d21"_s;
            settings.rulesDirect = {u"full:bank.example"_s, u"10.20.0.0/16"_s};
            settings.rulesProxy = {u"keyword:stream"_s, u"geoip:ru"_s};
            settings.rulesBlock = {u"geosite:ads"_s};
            if (variant % 4 == 0) {
                settings.appMode = AppRoutingMode::Exclude;
                settings.apps = {u"firefox"_s};
            }
            LaunchEnvironment env;
            env.platform = u"linux"_s;
            env.hasGeoDat = variant % 5 != 0;
            env.ruleSetFiles.insert(u"geoip-ru"_s, m_coreDir.filePath(u"geoip-ru.srs"_s));
            env.ruleSetFiles.insert(u"geosite-category-ru"_s,
                                    m_coreDir.filePath(u"geosite-category-ru.srs"_s));
            if (variant % 3 != 0) {
                env.clashPort = 41001;
                env.clashSecret = u"00112233445566778899aabbccddeeff"_s;
                env.metricsPort = 41002;
            }
            if (tun)
                env.outboundInterface = u"eth0"_s;
            try {
                const LaunchPlan plan =
                    buildLaunchPlan(*profile, settingsFromJson(settingsToJson(settings)), env);
                for (const LaunchItem &item : plan.items)
                    configs.append(item.config);
            } catch (const std::exception &) {
            }
        }
    }
    return configs;
}

void TestSanitizerDifferential::sameResults()
{
    QList<QJsonObject> configs;
    configs += readCorpusFiles(kSource + u"/tests/fuzz/corpus/fuzz_sanitizesingbox"_s);
    configs += readCorpusFiles(kSource + u"/tests/fuzz/corpus/fuzz_sanitizecoreconfig"_s);
    QFile hostile(kSource + u"/tests/runtime/data/singbox-hostile.json"_s);
    QVERIFY(hostile.open(QIODevice::ReadOnly));
    const QByteArray hostileText = hostile.readAll().replace("@DIR@", m_coreDir.path().toUtf8());
    for (const QJsonValue &item : QJsonDocument::fromJson(hostileText).array())
        configs.append(item[u"config"_s].toObject());
    const qsizetype fixed = configs.size();
    configs += generatedConfigs();
    QVERIFY(configs.size() > fixed + 50);

    for (const QJsonObject &config : std::as_const(configs)) {
        compareBoth(config, "corpus");
        if (QTest::currentTestFailed())
            return;
    }
    const int mutants = qEnvironmentVariableIntValue("ZORTA_DIFFERENTIAL_MUTANTS") > 0
                            ? qEnvironmentVariableIntValue("ZORTA_DIFFERENTIAL_MUTANTS")
                            : 12;
    Mutator mutator(20261217);
    for (const QJsonObject &config : std::as_const(configs)) {
        for (int i = 0; i < mutants; ++i) {
            compareBoth(mutator.mutate(config), "mutant");
            if (QTest::currentTestFailed())
                return;
        }
    }
    qInfo("%d comparisons, %d accepted", m_compared, m_accepted);
}

QTEST_GUILESS_MAIN(TestSanitizerDifferential)
#include "sanitizerdifferential_test.moc"
