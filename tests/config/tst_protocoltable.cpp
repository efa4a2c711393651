// The protocol table against the parsers and builders: every scheme of a row reaches a parser that
// makes a profile of that protocol, every core a row names builds it under the row's name, a core
// it does not name refuses it, and the core choice stays within the cores the row names.

#include "config/corechoice.h"
#include "config/launchplan.h"
#include "config/singboxoutbounds.h"
#include "config/xrayoutbound.h"
#include "model/linkparsers.h"
#include "model/sharelink.h"
#include "records/protocols.h"
#include "runtime/sanitizer.h"
#include "testprofiles.h"

#include <QHash>
#include <QSet>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace zorta;

namespace {

// A link of each protocol that has share links, after its "scheme://".
const QHash<QString, QString> &sampleLinks()
{
    static const QHash<QString, QString> links{
        {ProtocolId::Vless, u"b831381d-6324-4d53-ad4f-8cda48b30811@h.example:443?security=tls#A"_s},
        {ProtocolId::Vmess,
         u"b831381d-6324-4d53-ad4f-8cda48b30811@h.example:443?encryption=auto&security=tls#A"_s},
        {ProtocolId::Trojan, u"pw@h.example:443?sni=h.example#A"_s},
        {ProtocolId::Shadowsocks, u"YWVzLTEyOC1nY206dGVzdA@h.example:8888#A"_s},
        {ProtocolId::Socks, u"u:p@h.example:1080#A"_s},
        {ProtocolId::Hysteria2, u"pw@h.example:443?sni=h.example#A"_s},
        {ProtocolId::Hysteria, u"h.example:443?auth=pw#A"_s},
        {ProtocolId::Tuic, u"b831381d-6324-4d53-ad4f-8cda48b30811:pw@h.example:443#A"_s},
        {ProtocolId::Wireguard, u"k%2B1@h.example:51820?publickey=k2&address=10.1.0.2#A"_s},
        {ProtocolId::AnyTls, u"pw@h.example:443?sni=h.example#A"_s},
        {ProtocolId::Ssh, u"admin:pw@h.example:22#A"_s},
        {ProtocolId::Naive, u"u:p@h.example:443#A"_s},
    };
    return links;
}

QStringList schemesOf(const ProtocolSpec &spec)
{
    QStringList schemes;
    for (const char *scheme : spec.schemes) {
        if (scheme)
            schemes.append(QString::fromLatin1(scheme));
    }
    return schemes;
}

// A profile of the row: parsed from its sample link, or, for a protocol that comes only from
// imports, one with just a server.
std::optional<Profile> sampleProfile(const ProtocolSpec &spec)
{
    const QStringList schemes = schemesOf(spec);
    if (schemes.isEmpty())
        return test::profileAt(spec.id, u"h.example"_s, 8080);
    if (!sampleLinks().contains(spec.id))
        return std::nullopt;
    return parseLink(schemes.first() + u"://"_s + sampleLinks().value(spec.id), ManualGroup);
}

} // namespace

class TestProtocolTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsAndParsersMatch();
    void everySchemeReachesItsParser_data();
    void everySchemeReachesItsParser();
    void everyNamedCoreBuildsIt_data();
    void everyNamedCoreBuildsIt();
    void everyNamedCorePassesTheGate_data();
    void everyNamedCorePassesTheGate();
};

// One parser for each protocol with share links, none for one without, and no two rows for one
// identifier or one scheme.
void TestProtocolTable::rowsAndParsersMatch()
{
    QSet<QString> ids;
    QSet<QString> schemes;
    for (const ProtocolSpec &spec : kProtocolSpecs) {
        QVERIFY2(!ids.contains(spec.id), qPrintable(spec.id));
        ids.insert(spec.id);
        QCOMPARE(protocolSpec(spec.id), &spec);
        QVERIFY2(spec.spokenBy(CoreSingBox) || spec.spokenBy(CoreXray), qPrintable(spec.id));
        QVERIFY(spec.displayName && *spec.displayName);
        for (const QString &scheme : schemesOf(spec)) {
            QVERIFY2(!schemes.contains(scheme), qPrintable(scheme));
            QCOMPARE(scheme, scheme.toLower());
            schemes.insert(scheme);
        }
        const auto parsers = std::count_if(
            std::begin(kLinkParsers), std::end(kLinkParsers),
            [&](const ProtocolLinkParser &parser) { return parser.protocol == spec.id; });
        QCOMPARE(parsers, schemesOf(spec).isEmpty() ? 0 : 1);
    }
    for (const ProtocolLinkParser &parser : kLinkParsers)
        QVERIFY2(ids.contains(parser.protocol), qPrintable(parser.protocol));
    QCOMPARE(supportedLinkSchemes(), schemes);
    QVERIFY(!protocolSpec(ProtocolId::Unknown));
}

void TestProtocolTable::everySchemeReachesItsParser_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("scheme");
    for (const ProtocolSpec &spec : kProtocolSpecs) {
        for (const QString &scheme : schemesOf(spec))
            QTest::addRow("%s", qPrintable(scheme)) << spec.id << scheme;
    }
}

void TestProtocolTable::everySchemeReachesItsParser()
{
    QFETCH(QString, protocol);
    QFETCH(QString, scheme);
    QVERIFY2(sampleLinks().contains(protocol), "a sample link of the protocol is missing here");
    const QString link = scheme.toUpper() + u"://"_s + sampleLinks().value(protocol);
    QVERIFY(isSupportedLink(link));
    const std::optional<Profile> profile = parseLink(link, ManualGroup);
    QVERIFY(profile);
    QCOMPARE(profile->protocol, protocol);
}

void TestProtocolTable::everyNamedCoreBuildsIt_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<CoreKind>("core");
    for (const ProtocolSpec &spec : kProtocolSpecs) {
        QTest::addRow("%s on sing-box", qPrintable(spec.id)) << spec.id << CoreSingBox;
        QTest::addRow("%s on Xray", qPrintable(spec.id)) << spec.id << CoreXray;
    }
}

void TestProtocolTable::everyNamedCoreBuildsIt()
{
    QFETCH(QString, protocol);
    QFETCH(CoreKind, core);
    const ProtocolSpec &spec = *protocolSpec(protocol);
    const std::optional<Profile> profile = sampleProfile(spec);
    QVERIFY2(profile, "a sample link of the protocol is missing here");
    for (const CoreKind chosen : supportedCores(*profile))
        QVERIFY(spec.spokenBy(chosen));

    QJsonObject built;
    try {
        if (core == CoreXray) {
            built = buildXrayOutbound(*profile, u"proxy"_s, QString());
        } else {
            const SingboxOutboundSet set = buildSingboxOutbounds(*profile, u"proxy"_s);
            built = (set.outbounds.isEmpty() ? set.endpoints : set.outbounds).first().toObject();
        }
    } catch (const UnsupportedProfile &error) {
        QVERIFY2(!spec.spokenBy(core), qPrintable(error.message));
        QVERIFY(!supportedCores(*profile).contains(core));
        return;
    }
    QVERIFY2(spec.spokenBy(core), "a core the row does not name built it");
    QCOMPARE(built.value(core == CoreXray ? u"protocol"_s : u"type"_s).toString(),
             QString::fromLatin1(core == CoreXray ? spec.xrayProtocol : spec.singboxType));
}

void TestProtocolTable::everyNamedCorePassesTheGate_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<CoreKind>("core");
    for (const ProtocolSpec &spec : kProtocolSpecs) {
        for (const CoreKind core : {CoreSingBox, CoreXray}) {
            if (spec.spokenBy(core)) {
                QTest::addRow("%s on %s", qPrintable(spec.id),
                              core == CoreXray ? "Xray" : "sing-box")
                    << spec.id << core;
            }
        }
    }
}

// A connection of the protocol on each core the row names is chosen for that core when the user
// prefers it, and the gate lets its configuration run as it was generated.
void TestProtocolTable::everyNamedCorePassesTheGate()
{
    QFETCH(QString, protocol);
    QFETCH(CoreKind, core);
    const std::optional<Profile> profile = sampleProfile(*protocolSpec(protocol));
    QVERIFY2(profile, "a sample link of the protocol is missing here");

    AppSettings settings;
    settings.mode = ConnectionMode::Proxy;
    settings.preferredCore = core == CoreXray ? PreferredCore::Xray : PreferredCore::SingBox;
    LaunchEnvironment env;
    env.platform = u"linux"_s;
    const LaunchPlan plan = buildLaunchPlan(*profile, settings, env);
    QCOMPARE(plan.items.size(), 1);
    QCOMPARE(plan.items.first().core, core);
    QJsonObject checked = plan.items.first().config;
    QString error;
    QVERIFY2(sanitizeCoreConfig(core, checked, QString(), &error), qPrintable(error));
    QVERIFY(checked == plan.items.first().config);
}

QTEST_GUILESS_MAIN(TestProtocolTable)
#include "tst_protocoltable.moc"
