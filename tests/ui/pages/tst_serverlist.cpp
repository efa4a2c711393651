// The server list model against a real controller whose lists are seeded directly, the painter of
// its rows, and the relative-time and summary texts.

#include "../../app/controllerenv.h"
#include "model/displaynames.h"
#include "records/records.h"
#include "ui/pages/serverlist.h"
#include "ui/theme.h"

#include "testprofiles.h"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListView>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace zorta;
using namespace zorta::ui;
using zorta::test::listedSubscription;

namespace {

Profile makeProfile(const QString &id, const QString &group, const QString &name,
                    const QString &protocol = ProtocolId::Vless,
                    const QString &server = u"host.example"_s)
{
    Profile profile;
    profile.id = id;
    profile.groupId = group;
    profile.name = name;
    profile.protocol = protocol;
    profile.server = server;
    profile.port = 443;
    return profile;
}

// "H:<group>" for a header row, the profile id for a server row.
QStringList rowTexts(const ServerListModel &model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << (model.rows.at(row).header ? u"H:"_s + model.rowId(row) : model.rowId(row));
    return texts;
}

// A copy of the text in memory of its own, as a store load or a new result makes it.
QString freshText(const QString &text)
{
    return QString(text.constData(), text.size());
}

// What the search is: trimmed and lower-cased, found in the lower-cased name, address or badges.
bool referenceMatch(const Profile &profile, const QString &typed)
{
    const QString filter = typed.trimmed().toLower();
    return profile.name.toLower().contains(filter) || profile.server.toLower().contains(filter) ||
           profileBadges(profile).toLower().contains(filter);
}

// Hand-added servers whose names, addresses and badges hold what lower-casing can trip on.
QList<Profile> variedFleet()
{
    const QStringList names{
        u"🇩🇪 Германия 4 | VIP"_s, u"🇷🇺 МОСКВА"_s,
        u"\u0130STANBUL"_s,       u"istanbul"_s,
        u"Ke\u212Avin"_s,         u"\u039F\u0394\u039F\u03A3"_s,
        u"STRA\u00DFE"_s,         u"\U00010400 Deseret"_s,
        u"Half \xD83C Flag"_s,    u"\u01C5 title"_s,
        u"Amsterdam-01"_s,        QString(),
    };
    const QStringList servers{u"DE.Example.COM"_s, u"10.0.0.1"_s, u"[2A01:4F8::1]"_s,
                              u"xn--80ak6aa92e.com"_s, u"ПРИМЕР.РФ"_s};
    const QStringList protocols{ProtocolId::Vless, ProtocolId::Trojan, ProtocolId::Shadowsocks,
                                ProtocolId::Hysteria2, u"MyProto"_s};
    const QStringList transports{QString(), u"tcp"_s, u"ws"_s, u"grpc"_s, u"Meek"_s};
    QList<Profile> fleet;
    for (int i = 0; i < 120; ++i) {
        Profile p = makeProfile(u"v%1"_s.arg(i), ManualGroup, names.at(i % names.size()),
                                protocols.at(i % protocols.size()), servers.at(i % servers.size()));
        if (i % 3 == 1)
            p.tls = TlsOptions{};
        if (i % 6 == 4) {
            p.tls = TlsOptions{};
            p.tls->pbk = u"key"_s;
        }
        if (!transports.at(i % 7 % transports.size()).isNull()) {
            p.transport = TransportOptions{};
            p.transport->type = transports.at(i % 7 % transports.size());
        }
        if (i % 11 == 0) {
            p.custom = CustomConfig{};
            p.custom->kind = CustomConfigKind::Config;
        }
        fleet.append(p);
    }
    return fleet;
}

// Searches for the varied fleet, for what lower-casing can trip on and for every badge, and
// texts that run from the end of a name into the start of its address.
QStringList variedSearches()
{
    return {
        u"г"_s,           u"ГЕРМАНИЯ 4"_s,   u"  москва "_s,  u"\u0130"_s,
        u"i\u0307"_s,     u"is"_s,           u"stanbul"_s,    u"k"_s,
        u"\u212A"_s,      u"kelvin"_s,       u"\u03c3"_s,     u"\u03c2"_s,
        u"stra\u00dfe"_s, u"\U00010428"_s,   u"\U0001F1E9"_s, u"\xD83C f"_s,
        u"\uFFFD f"_s,    u"\u01C6"_s,       u"de.example"_s, u"2a01:4f8"_s,
        u"пример.рф"_s,   u"reality"_s,      u"tls"_s,        u"vless · tls"_s,
        u"· websocket"_s, u"grpc"_s,         u"meek"_s,       u"myproto"_s,
        u"json"_s,        u"shadowsocks"_s,  u"hysteria"_s,   u"|"_s,
        u"zzz"_s,         u"  "_s,           u"tuic"_s,       u"otherproto"_s,
        u"httpupgrade"_s, u"xs"_s,           u"xrpc"_s,       u"xeek"_s,
        u"ж"_s,           u"другое имя 1"_s, u"раунд 2"_s,    u"раунд 1"_s,
        u"новый"_s,       u"new.example"_s,  u"zz"_s,         u"копия 3"_s,
        u"01de"_s,        u"-01de.ex"_s,     u"vip10"_s,      u"01"_s,
    };
}

// Where the model's rows differ from what the search should find, under each of `searches`; all
// servers are hand-added. Empty when they agree.
QString searchMismatch(ServerListModel &model, const QList<Profile> &profiles,
                       const QStringList &searches)
{
    for (const QString &search : searches) {
        model.setFilter(search);
        QStringList expected;
        for (const Profile &p : profiles) {
            if (referenceMatch(p, search))
                expected << p.id;
        }
        if (!expected.isEmpty())
            expected.prepend(u"H:manual"_s);
        QStringList rows;
        for (int row = 0; row < model.rowCount(); ++row)
            rows << (model.rows.at(row).header ? u"H:"_s + model.rowId(row) : model.rowId(row));
        if (rows != expected)
            return u"search \"%1\": rows %2, expected %3"_s.arg(search, rows.join(u','),
                                                                expected.join(u','));
    }
    return {};
}

// Servers over the listed subscriptions, the hand-added group and a group that is gone, with
// names in several scripts (many equal), and the results a test leaves: measured with many ties,
// measuring, failed, none. A result is filed under the server's own id text, under a copy of it,
// or by turns; every fiftieth server repeats the id before it. The profiles' ids keep the texts
// of the results filed under a part of them alive.
struct OrderFleet
{
    QList<Profile> profiles;
    QHash<QString, qint32> latencies;
};

OrderFleet orderFleet(int servers, int sharing, quint32 seed)
{
    const QStringList groups{u"subA"_s, u"subB"_s, ManualGroup, u"subA"_s, u"ghost"_s};
    const QStringList names{u"🇩🇪 Германия 1"_s, u"Amsterdam"_s, u"東京 3"_s,
                            u"ИСТАНБУЛ"_s,      u"istanbul"_s,  u"Αθήνα"_s,
                            u"🇩🇪 Германия 1"_s, u"مصر"_s,       QString()};
    QRandomGenerator random(seed);
    OrderFleet fleet;
    for (int i = 0; i < servers; ++i) {
        const QString id = i % 50 != 49    ? u"s%1"_s.arg(i)
                           : i % 100 == 49 ? freshText(fleet.profiles.last().id)
                                           : fleet.profiles.last().id;
        const QString group = groups.at(random.bounded(int(groups.size())));
        fleet.profiles.append(makeProfile(id, group, names.at(random.bounded(int(names.size()))),
                                          i % 3 ? ProtocolId::Vless : ProtocolId::Trojan,
                                          u"h%1.example"_s.arg(i % 7)));
        const int kind = random.bounded(10);
        if (kind == 0)
            continue; // never measured
        const qint32 latency = kind < 6   ? qint32(1 + random.bounded(40)) * 25
                               : kind < 8 ? zorta::LatencyFailed
                                          : zorta::LatencyMeasuring;
        const bool shared = sharing == 1 || (sharing == 2 && random.bounded(2));
        fleet.latencies.insert(shared ? id : freshText(id), latency);
        // Now and then a result for another server whose id is a start of this one's, "s12" in
        // "s123", filed under that start of this id's very text.
        if (sharing == 2 && i % 97 == 96)
            fleet.latencies.insert(QString::fromRawData(id.constData(), id.size() - 1), 5);
    }
    return fleet;
}

// The rows by the plain definition: the listed subscriptions in order, then the hand-added
// servers, each group's matching servers in stored order or, sorted, measured fastest first,
// then unmeasured, then failed, equals in stored order; a group without rows shows its header
// only when it is a subscription and nothing is searched for.
QStringList plainRows(const QList<Profile> &profiles, const QHash<QString, qint32> &latencies,
                      const QStringList &groups, const QString &search, bool sorted)
{
    const auto rank = [&](const Profile &p) {
        const qint32 latency = latencies.value(p.id, zorta::LatencyNone);
        if (latency == zorta::LatencyFailed)
            return std::pair(2, 0);
        return latency < 0 ? std::pair(1, 0) : std::pair(0, int(latency));
    };
    QStringList rows;
    for (const QString &group : groups) {
        QList<Profile> members;
        for (const Profile &p : profiles) {
            if (p.groupId == group && (search.isEmpty() || referenceMatch(p, search)))
                members.append(p);
        }
        if (sorted) {
            std::stable_sort(members.begin(), members.end(),
                             [&](const Profile &a, const Profile &b) { return rank(a) < rank(b); });
        }
        if (members.isEmpty() && (group == ManualGroup || !search.trimmed().isEmpty()))
            continue;
        rows << u"H:"_s + group;
        for (const Profile &p : std::as_const(members))
            rows << p.id;
    }
    return rows;
}

} // namespace

class TestServerList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void nothingStoredGivesNoRows();
    void groupsAndFilter_data();
    void groupsAndFilter();
    void latencySortOrder();
    void latencySortOfMany_data();
    void latencySortOfMany();
    void orderIsThePlainDefinition_data();
    void orderIsThePlainDefinition();
    void searchMatchesTheLowerCasedTexts();
    void searchSeesEveryChangeOfARecord_data();
    void searchSeesEveryChangeOfARecord();
    void sameIdsInNewTextsOrPlacesOnlyRepaint();
    void idChangedInPlaceResets();
    void resultForARecordGoneBeforeTheRebuild();
    void unchangedFilterOrSortDoesNotRebuild();
    void selectionAndConnectionRepaintWithoutReset();
    void latencyRepaintsOneRow();
    void latencyOfEveryServerRepaintsItsRow_data();
    void latencyOfEveryServerRepaintsItsRow();
    void rolesAndVanishedRecords();
    void formatAgo_data();
    void formatAgo();
    void summary_data();
    void summary();
    void paintsEveryRowKind_data();
    void paintsEveryRowKind();

private:
    void seed(const QList<Subscription> &subs, const QList<Profile> &profiles);
    void seedGroups();

    test::ControllerEnv m_env;
    std::unique_ptr<AppController> m_controller;
};

void TestServerList::initTestCase()
{
    m_controller = m_env.make();
}

void TestServerList::init()
{
    seed({}, {});
    m_controller->latencies.clear();
    m_controller->selectedId.clear();
}

void TestServerList::seed(const QList<Subscription> &subs, const QList<Profile> &profiles)
{
    m_controller->subscriptions = subs;
    m_controller->profiles = profiles;
    m_controller->profileIndexValid = false;
    Q_EMIT m_controller->subscriptionsChanged();
    Q_EMIT m_controller->profilesChanged();
}

// Two subscriptions (one with no servers yet), hand-added servers and a server whose group is
// gone.
void TestServerList::seedGroups()
{
    Profile berlin =
        makeProfile(u"a1"_s, u"subA"_s, u"🇩🇪 Berlin"_s, ProtocolId::Vless, u"de.example.com"_s);
    berlin.tls = TlsOptions{};
    berlin.tls->pbk = u"key"_s;
    Profile amsterdam =
        makeProfile(u"a2"_s, u"subA"_s, u"Amsterdam"_s, ProtocolId::Trojan, u"nl.example.net"_s);
    seed(
        {listedSubscription(u"subA"_s, u"Провайдер"_s), listedSubscription(u"subB"_s, u"Пустая"_s)},
        {berlin,
         makeProfile(u"m1"_s, ManualGroup, u"Home"_s, ProtocolId::Shadowsocks, u"10.0.0.1"_s),
         amsterdam, makeProfile(u"g1"_s, u"ghost"_s, u"Lost"_s)});
}

void TestServerList::nothingStoredGivesNoRows()
{
    ServerListModel model(m_controller.get());
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.rowOf(QString()), -1);
}

void TestServerList::groupsAndFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("rows");

    QTest::addRow("no search: groups in order, empty subscription as a lone header")
        << QString()
        << QStringList{u"H:subA"_s, u"a1"_s, u"a2"_s, u"H:subB"_s, u"H:manual"_s, u"m1"_s};
    QTest::addRow("name, upper case with spaces")
        << u"  BE "_s << QStringList{u"H:subA"_s, u"a1"_s};
    QTest::addRow("server address") << u"NL"_s << QStringList{u"H:subA"_s, u"a2"_s};
    QTest::addRow("badge text") << u"reality"_s << QStringList{u"H:subA"_s, u"a1"_s};
    QTest::addRow("only hand-added") << u"home"_s << QStringList{u"H:manual"_s, u"m1"_s};
    QTest::addRow("nothing matches") << u"zzz"_s << QStringList{};
}

void TestServerList::groupsAndFilter()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, rows);
    seedGroups();
    ServerListModel model(m_controller.get());
    model.setFilter(filter);
    QCOMPARE(rowTexts(model), rows);
    QCOMPARE(model.rowCount(), rows.size());
    // Every server's row, and none for the servers left out.
    for (const Profile &profile : std::as_const(m_controller->profiles))
        QCOMPARE(model.rowOf(profile.id), rows.indexOf(profile.id));
}

void TestServerList::latencySortOrder()
{
    seed({},
         {makeProfile(u"p120"_s, ManualGroup, u"a"_s), makeProfile(u"none"_s, ManualGroup, u"b"_s),
          makeProfile(u"failed"_s, ManualGroup, u"c"_s), makeProfile(u"p80"_s, ManualGroup, u"d"_s),
          makeProfile(u"measuring"_s, ManualGroup, u"e"_s)});
    m_controller->latencies = {{u"p120"_s, 120},
                               {u"failed"_s, zorta::LatencyFailed},
                               {u"p80"_s, 80},
                               {u"measuring"_s, zorta::LatencyMeasuring}};
    ServerListModel model(m_controller.get());
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    model.setSortByLatency(true);
    QCOMPARE(rowTexts(model), (QStringList{u"H:manual"_s, u"p80"_s, u"p120"_s, u"none"_s,
                                           u"measuring"_s, u"failed"_s}));
    QCOMPARE(model.rowOf(u"p80"_s), 1);
    QCOMPARE(model.rowOf(u"failed"_s), 5);
    QCOMPARE(resets.size(), 1);

    model.setSortByLatency(false);
    QCOMPARE(rowTexts(model), (QStringList{u"H:manual"_s, u"p120"_s, u"none"_s, u"failed"_s,
                                           u"p80"_s, u"measuring"_s}));
}

// Sorting thousands of servers finds their results by where the id's text is; a result filed
// under a copy of the id, and servers sharing one id, sort exactly as a lookup of each id does.
void TestServerList::latencySortOfMany_data()
{
    QTest::addColumn<int>("servers");
    QTest::addColumn<int>("sharing"); // 0: no result shares its id's text, 1: all, 2: every other
    QTest::addRow("few, shared") << 40 << 1;
    QTest::addRow("many, shared") << 3000 << 1;
    QTest::addRow("many, copies") << 3000 << 0;
    QTest::addRow("many, mixed") << 3000 << 2;
}

void TestServerList::latencySortOfMany()
{
    QFETCH(int, servers);
    QFETCH(int, sharing);
    QList<Profile> profiles;
    QHash<QString, qint32> latencies;
    for (int i = 0; i < servers; ++i) {
        // Every hundredth server repeats the id before it, every other time in a text of its own.
        const QString id = i % 100 != 99   ? u"s%1"_s.arg(i)
                           : i % 200 == 99 ? freshText(profiles.last().id)
                                           : profiles.last().id;
        profiles.append(makeProfile(id, i % 2 ? u"subA"_s : ManualGroup, u"n"_s));
        const int kind = (i * 7919) % 10;
        const qint32 latency = kind < 6   ? 20 + (i * 31) % 400
                               : kind < 8 ? zorta::LatencyFailed
                               : kind < 9 ? zorta::LatencyMeasuring
                                          : zorta::LatencyNone;
        if (latency == zorta::LatencyNone || i % 100 == 99)
            continue;
        const bool shared = sharing == 1 || (sharing == 2 && i % 2);
        latencies.insert(shared ? id : freshText(id), latency);
    }
    seed({listedSubscription(u"subA"_s, u"A"_s)}, profiles);
    m_controller->latencies = latencies;

    const auto key = [&](const Profile &p) {
        const qint32 latency = latencies.value(p.id, zorta::LatencyNone);
        return latency == zorta::LatencyFailed ? 2000000 : latency < 0 ? 1000000 : latency;
    };
    QStringList expected;
    for (const QString &group : {u"subA"_s, ManualGroup}) {
        QList<Profile> members;
        for (const Profile &p : std::as_const(profiles)) {
            if (p.groupId == group)
                members.append(p);
        }
        std::stable_sort(members.begin(), members.end(),
                         [&](const Profile &a, const Profile &b) { return key(a) < key(b); });
        expected << u"H:"_s + group;
        for (const Profile &p : std::as_const(members))
            expected << p.id;
    }

    ServerListModel model(m_controller.get());
    model.setSortByLatency(true);
    QCOMPARE(rowTexts(model), expected);
}

// The rows equal what the plain definition gives, also after the results change in place, some
// are dropped and a server is added, over few servers and over thousands.
void TestServerList::orderIsThePlainDefinition_data()
{
    QTest::addColumn<int>("servers");
    QTest::addColumn<int>("sharing"); // results under the id's text: 0 none, 1 all, 2 some
    QTest::addColumn<QString>("search");
    QTest::addColumn<bool>("sorted");
    QTest::addRow("few, stored order") << 60 << 1 << QString() << false;
    QTest::addRow("few, by latency") << 60 << 2 << QString() << true;
    QTest::addRow("few, by latency, searched") << 60 << 2 << u" германия"_s << true;
    QTest::addRow("many, stored order") << 2000 << 1 << QString() << false;
    QTest::addRow("many, stored order, searched") << 2000 << 1 << u"TROJAN"_s << false;
    QTest::addRow("many, by latency, shared texts") << 2000 << 1 << QString() << true;
    QTest::addRow("many, by latency, copied texts") << 2000 << 0 << QString() << true;
    QTest::addRow("many, by latency, mixed texts") << 2000 << 2 << QString() << true;
    QTest::addRow("many, by latency, searched") << 2000 << 2 << u"istanbul"_s << true;
    QTest::addRow("many, by latency, most found") << 2000 << 2 << u"EXAMPLE"_s << true;
    QTest::addRow("many, by latency, nothing found") << 2000 << 2 << u"zzz"_s << true;
}

void TestServerList::orderIsThePlainDefinition()
{
    QFETCH(int, servers);
    QFETCH(int, sharing);
    QFETCH(QString, search);
    QFETCH(bool, sorted);
    const QStringList groups{u"subA"_s, u"subB"_s, u"subC"_s, ManualGroup};
    OrderFleet fleet = orderFleet(servers, sharing, quint32(servers + sharing));
    seed({listedSubscription(u"subA"_s, u"A"_s), listedSubscription(u"subB"_s, u"B"_s),
          listedSubscription(u"subC"_s, u"C"_s)},
         fleet.profiles);
    m_controller->latencies = fleet.latencies;
    ServerListModel model(m_controller.get());
    model.setFilter(search);
    model.setSortByLatency(sorted);
    QCOMPARE(rowTexts(model),
             plainRows(m_controller->profiles, m_controller->latencies, groups, search, sorted));

    const QStringList before = rowTexts(model);

    // New results for a third of the servers, in place and under copies of their ids, some
    // dropped, and a server added before the next rebuild.
    QRandomGenerator random(7);
    QHash<QString, qint32> &latencies = m_controller->latencies;
    for (qsizetype i = 0; i < m_controller->profiles.size(); i += 3) {
        const QString &id = m_controller->profiles.at(i).id;
        switch (random.bounded(4)) {
        case 0:
            latencies[id] = qint32(1 + random.bounded(40)) * 25;
            break;
        case 1:
            latencies.insert(freshText(id), zorta::LatencyFailed);
            break;
        case 2:
            latencies.remove(id);
            break;
        default:
            latencies[id] = 25;
            break;
        }
    }
    m_controller->profiles.append(makeProfile(u"added"_s, ManualGroup, u"🇩🇪 Германия 1"_s));
    m_controller->profileIndexValid = false;
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    Q_EMIT m_controller->profilesChanged();
    const QStringList expected =
        plainRows(m_controller->profiles, m_controller->latencies, groups, search, sorted);
    QCOMPARE(rowTexts(model), expected);
    // A reset exactly when the rows changed.
    QCOMPARE(resets.size(), expected == before ? 0 : 1);
    // Each server's row, where its id is its own.
    QHash<QString, int> holders;
    for (const Profile &p : std::as_const(m_controller->profiles))
        ++holders[p.id];
    for (const Profile &p : std::as_const(m_controller->profiles)) {
        if (holders.value(p.id) == 1)
            QCOMPARE(model.rowOf(p.id), int(expected.indexOf(p.id)));
    }
    m_controller->latencies.clear(); // before the ids some results point into
}

// The search finds exactly what lower-casing each server's texts and looking for the trimmed,
// lower-cased search finds, over names, addresses and badges with Cyrillic, capitals whose lower
// case is longer, signs that lower to letters, flags and a broken surrogate pair.
void TestServerList::searchMatchesTheLowerCasedTexts()
{
    const QList<Profile> fleet = variedFleet();
    seed({}, fleet);
    ServerListModel model(m_controller.get());
    const QStringList searches = variedSearches();
    const QString mismatch = searchMismatch(model, fleet, searches);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    int matchedSome = 0;
    for (const QString &search : searches) {
        const auto found = std::count_if(fleet.cbegin(), fleet.cend(), [&](const Profile &p) {
            return referenceMatch(p, search);
        });
        matchedSome += found > 0 && found < fleet.size();
    }
    QVERIFY(matchedSome > 20); // the searches do tell servers apart
}

// The search keeps each server's lower-cased texts between keystrokes, made by a search or ahead
// of one on the turns of the event loop after a change of the list; whatever changes in a record,
// also in place through a copy-on-write access, the next search sees it: with the texts made by
// the last search, made ahead before the change (and no signal since), made ahead after it in
// part, and made ahead after it in full.
void TestServerList::searchSeesEveryChangeOfARecord_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<int>("made");
    const std::pair<const char *, int> changes[] = {
        {"name assigned", 0},
        {"name changed in place", 1},
        {"address changed in place", 2},
        {"protocol assigned", 3},
        {"reality key set in place", 4},
        {"TLS dropped", 5},
        {"transport type changed in place", 6},
        {"transport type text changed in place", 7},
        {"whole configuration", 8},
        {"other records at the same places", 9},
        {"list shortened, then lengthened", 10},
        {"every name changed three times", 11},
        {"address assigned", 12},
        {"servers removed, others added under their ids", 13},
        {"every record replaced by a copy, some renamed", 14},
    };
    const char *made[] = {"by the search", "ahead, before the change", "ahead, partly after",
                          "ahead, after"};
    for (const auto &[name, change] : changes) {
        for (int m = 0; m < 4; ++m)
            QTest::addRow("%s, %s", name, made[m]) << change << m;
    }
}

void TestServerList::searchSeesEveryChangeOfARecord()
{
    QFETCH(int, change);
    QFETCH(int, made);
    QList<Profile> fleet = variedFleet();
    for (int copy = 1; copy < 5; ++copy) {
        for (int i = 0; i < 120; ++i) {
            Profile p = fleet.at(i);
            p.id += u"-%1"_s.arg(copy);
            p.name += u" Копия %1"_s.arg(copy);
            fleet.append(p);
        }
    }
    seed({}, fleet);
    ServerListModel model(m_controller.get());
    const QStringList searches = variedSearches();
    QString mismatch = searchMismatch(model, m_controller->profiles, searches);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    // Made ahead: the search is cleared, which starts the making over the next turns; the whole
    // list's by those turns, or some places' at once.
    const auto makeAhead = [&](qsizetype places) {
        model.setFilter(QString());
        if (places < 0) {
            QTRY_VERIFY(!model.prepareSearch(0));
            return;
        }
        model.prepareSearch(places);
    };
    if (made == 1)
        makeAhead(-1);

    QList<Profile> &profiles = m_controller->profiles;
    const Profile stranger = makeProfile(u"new"_s, ManualGroup, u"Новый ИСТАНБУЛ"_s,
                                         ProtocolId::Trojan, u"NEW.example.org"_s);
    for (int round = 0; round < (change == 11 ? 3 : 1); ++round) {
        for (qsizetype i = 0; i < profiles.size(); i += change == 11 ? 1 : 7) {
            Profile &p = profiles[i];
            switch (change) {
            case 0:
                p.name = u"Другое Имя %1"_s.arg(i);
                break;
            case 1:
                if (!p.name.isEmpty())
                    p.name[0] = u'Ж';
                p.name.append(u" REALITY"_s);
                break;
            case 2:
                p.server.replace(0, 2, u"ZZ"_s);
                break;
            case 3:
                p.protocol = i % 2 ? ProtocolId::Tuic : u"OtherProto"_s;
                break;
            case 4:
                if (!p.tls)
                    p.tls = TlsOptions{};
                p.tls->pbk = u"key"_s;
                break;
            case 5:
                p.tls.reset();
                break;
            case 6:
                if (!p.transport)
                    p.transport = TransportOptions{};
                p.transport->type = u"httpupgrade"_s;
                break;
            case 7:
                if (p.transport && !p.transport->type.isEmpty())
                    p.transport->type[0] = u'X';
                break;
            case 8:
                if (!p.custom)
                    p.custom = CustomConfig{};
                p.custom->kind = p.custom->kind == CustomConfigKind::Config
                                     ? CustomConfigKind::Outbound
                                     : CustomConfigKind::Config;
                break;
            case 9:
                p = stranger;
                p.id = u"new%1"_s.arg(i);
                break;
            case 11:
                p.name = u"Раунд %1 %2"_s.arg(round).arg(i);
                break;
            case 12:
                p.server = u"Другой.Адрес-%1.example"_s.arg(i);
                break;
            }
        }
        if (change == 11) {
            if (made >= 2)
                makeAhead(made == 2 ? profiles.size() / 2 : -1);
            mismatch = searchMismatch(model, profiles, searches);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        }
    }
    if (change == 13) {
        // Every fifth server goes; as many come at the end under the ids that went, with other
        // names, addresses and protocols.
        QStringList gone;
        for (qsizetype i = profiles.size() - 1; i >= 0; --i) {
            if (i % 5 == 2)
                gone << profiles.takeAt(i).id;
        }
        for (qsizetype k = 0; k < gone.size(); ++k) {
            Profile p = stranger;
            p.id = gone.at(k);
            p.name = u"Вернулся %1"_s.arg(k);
            p.server = u"back%1.EXAMPLE"_s.arg(k);
            profiles.append(p);
        }
    }
    if (change == 14) {
        // As a subscription update leaves the list: the same servers in records of their own,
        // every texts' memory new, every third renamed.
        QList<Profile> replaced;
        for (qsizetype i = 0; i < profiles.size(); ++i) {
            Profile p = profiles.at(i);
            p.id = freshText(p.id);
            p.name = i % 3 ? freshText(p.name) : u"Обновлён %1"_s.arg(i);
            p.server = freshText(p.server);
            p.protocol = freshText(p.protocol);
            if (p.tls)
                p.tls = TlsOptions(*p.tls);
            if (p.transport)
                p.transport = TransportOptions(*p.transport);
            replaced.append(p);
        }
        profiles = replaced;
    }
    if (change == 10) {
        profiles.resize(50);
        mismatch = searchMismatch(model, profiles, searches);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        for (int i = 0; i < 30; ++i) {
            profiles.append(stranger);
            profiles.last().id = u"new%1"_s.arg(i);
        }
    }
    m_controller->profileIndexValid = false;
    if (made >= 2) {
        // Told of the change with the search cleared, the model starts the making over.
        model.setFilter(QString());
        Q_EMIT m_controller->profilesChanged();
        makeAhead(made == 2 ? profiles.size() / 2 : -1);
    }
    mismatch = searchMismatch(model, profiles, searches);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// A rebuild that finds the same ids in the same order only repaints, also when the ids are now
// other copies of the same texts (a store read again) or stand at other places of the list.
void TestServerList::sameIdsInNewTextsOrPlacesOnlyRepaint()
{
    seedGroups();
    ServerListModel model(m_controller.get());
    const QStringList before = rowTexts(model);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    for (Profile &p : m_controller->profiles)
        p.id = freshText(p.id);
    m_controller->profileIndexValid = false;
    Q_EMIT m_controller->profilesChanged();
    QCOMPARE(resets.size(), 0);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(rowTexts(model), before);

    // Berlin and the hand-added server change places in the stored list; the rows do not move.
    std::swap(m_controller->profiles[0], m_controller->profiles[1]);
    m_controller->profileIndexValid = false;
    Q_EMIT m_controller->profilesChanged();
    QCOMPARE(resets.size(), 0);
    QCOMPARE(changes.size(), 2);
    QCOMPARE(rowTexts(model), before);
    // The rows read the servers at their new places.
    QCOMPARE(model.index(1).data().toString(), u"🇩🇪 Berlin"_s);
    QCOMPARE(model.index(5).data().toString(), u"Home"_s);
    QCOMPARE(model.rowOf(u"m1"_s), 5);
    Q_EMIT m_controller->latencyChanged(u"a1"_s);
    QCOMPARE(changes.size(), 3);
    QCOMPARE(changes.last().at(0).toModelIndex().row(), 1);
}

// Another id at the same place of the list is another row: the list is reset, and before the
// rebuild the row still stands for the server it was built for.
void TestServerList::idChangedInPlaceResets()
{
    seedGroups();
    ServerListModel model(m_controller.get());
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    Profile other = makeProfile(u"a9"_s, u"subA"_s, u"Other"_s);
    std::swap(m_controller->profiles[0], other); // Berlin's place
    m_controller->profileIndexValid = false;
    QCOMPARE(model.index(1).data(ServerListModel::IdRole).toString(), u"a1"_s);
    QCOMPARE(model.index(1).data().toString(), QString()); // Berlin is gone
    m_controller->profiles.append(other);                  // Berlin back at the end
    m_controller->profileIndexValid = false;
    QCOMPARE(model.index(1).data().toString(), u"🇩🇪 Berlin"_s);

    Q_EMIT m_controller->profilesChanged();
    QCOMPARE(resets.size(), 1);
    QCOMPARE(rowTexts(model), (QStringList{u"H:subA"_s, u"a9"_s, u"a2"_s, u"a1"_s, u"H:subB"_s,
                                           u"H:manual"_s, u"m1"_s}));
}

// A result that arrives between a change of the list and its signal repaints the row it was
// built for; after the rebuild a server that is gone has no row.
void TestServerList::resultForARecordGoneBeforeTheRebuild()
{
    seedGroups();
    ServerListModel model(m_controller.get());
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    m_controller->profiles.removeFirst(); // Berlin, row 1
    m_controller->profileIndexValid = false;
    Q_EMIT m_controller->latencyChanged(u"a1"_s);
    Q_EMIT m_controller->latencyChanged(u"a2"_s); // now at another place
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(0).at(0).toModelIndex().row(), 1);
    QCOMPARE(changes.at(1).at(0).toModelIndex().row(), 2);

    Q_EMIT m_controller->profilesChanged();
    changes.clear();
    Q_EMIT m_controller->latencyChanged(u"a1"_s);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(model.rowOf(u"a2"_s), 1);
}

void TestServerList::unchangedFilterOrSortDoesNotRebuild()
{
    seedGroups();
    ServerListModel model(m_controller.get());
    model.setFilter(u"  ber"_s);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    model.setFilter(u"BER  "_s);
    model.setSortByLatency(false);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(model.filter, u"ber"_s);
}

void TestServerList::selectionAndConnectionRepaintWithoutReset()
{
    seedGroups();
    ServerListModel model(m_controller.get());
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    m_controller->selectProfile(u"a2"_s); // reported as a change of the profile list
    QCOMPARE(m_controller->selectedId, u"a2"_s);
    Q_EMIT m_controller->connectionChanged();

    QCOMPARE(resets.size(), 0);
    QCOMPARE(changes.size(), 2);
    for (const QList<QVariant> &change : std::as_const(changes)) {
        QCOMPARE(change.at(0).toModelIndex().row(), 0);
        QCOMPARE(change.at(1).toModelIndex().row(), model.rowCount() - 1);
        QVERIFY(change.at(2).value<QList<int>>().isEmpty());
    }

    // A real change of the row set does reset.
    m_controller->profiles.removeAt(2);
    m_controller->profileIndexValid = false;
    Q_EMIT m_controller->profilesChanged();
    QCOMPARE(resets.size(), 1);
    QCOMPARE(rowTexts(model),
             (QStringList{u"H:subA"_s, u"a1"_s, u"H:subB"_s, u"H:manual"_s, u"m1"_s}));
}

// A test of every server reports the servers with their own ids, mostly in stored order, which
// the model follows without a lookup per server: each report still repaints the row of that id,
// whatever the order, with the rows grouped or sorted away from the stored order, and when the
// list has changed since the rows were made.
void TestServerList::latencyOfEveryServerRepaintsItsRow_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<bool>("sorted");
    QTest::addColumn<QString>("change");
    QTest::addRow("stored order") << u"stored"_s << false << QString();
    QTest::addRow("reversed") << u"reversed"_s << false << QString();
    QTest::addRow("every other one twice") << u"twice"_s << false << QString();
    QTest::addRow("sorted by latency") << u"stored"_s << true << QString();
    QTest::addRow("first server gone before the rebuild") << u"stored"_s << false << u"first"_s;
    QTest::addRow("two swapped before the rebuild") << u"stored"_s << false << u"swap"_s;
}

void TestServerList::latencyOfEveryServerRepaintsItsRow()
{
    QFETCH(QString, order);
    QFETCH(bool, sorted);
    QFETCH(QString, change);
    QList<Profile> profiles;
    for (int i = 0; i < 12; ++i) {
        const QString group = i % 3 == 2 ? ManualGroup : i % 3 == 1 ? u"subB"_s : u"subA"_s;
        profiles.append(makeProfile(u"p%1"_s.arg(i), group, u"Server %1"_s.arg(i)));
        m_controller->latencies.insert(profiles.last().id, 200 - 10 * i);
    }
    seed({listedSubscription(u"subA"_s, u"A"_s), listedSubscription(u"subB"_s, u"B"_s)}, profiles);
    ServerListModel model(m_controller.get());
    model.setSortByLatency(sorted);
    const QStringList rows = rowTexts(model);

    if (change == u"first") {
        m_controller->profiles.removeFirst();
    } else if (change == u"swap") {
        m_controller->profiles.swapItemsAt(3, 4);
    }
    m_controller->profileIndexValid = false;
    QList<qsizetype> places;
    for (qsizetype p = 0; p < m_controller->profiles.size(); ++p) {
        if (order == u"reversed")
            places.prepend(p);
        else
            places << p << (order == u"twice" && p % 2 ? QList<qsizetype>{p} : QList<qsizetype>{});
    }
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    for (qsizetype p : std::as_const(places)) {
        // The profile's own id, as the test of every server passes it on.
        const QString &id = m_controller->profiles.at(p).id;
        changes.clear();
        Q_EMIT m_controller->latencyChanged(id);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.at(0).at(0).toModelIndex().row(), rows.indexOf(id));
        QCOMPARE(changes.at(0).at(1).toModelIndex().row(), rows.indexOf(id));
    }
}

void TestServerList::latencyRepaintsOneRow()
{
    seedGroups();
    ServerListModel model(m_controller.get());
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    Q_EMIT m_controller->latencyChanged(u"m1"_s);
    Q_EMIT m_controller->latencyChanged(u"g1"_s); // has no row
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).at(0).toModelIndex().row(), 5);
    QCOMPARE(changes.at(0).at(1).toModelIndex().row(), 5);

    // With an empty list a connection change repaints nothing.
    seed({}, {});
    changes.clear();
    Q_EMIT m_controller->connectionChanged();
    QCOMPARE(changes.size(), 0);
}

void TestServerList::rolesAndVanishedRecords()
{
    seedGroups();
    ServerListModel model(m_controller.get());
    const QModelIndex subHeader = model.index(0);
    const QModelIndex berlin = model.index(1);
    const QModelIndex manualHeader = model.index(4);
    QCOMPARE(subHeader.data().toString(), u"Провайдер"_s);
    QCOMPARE(subHeader.data(Qt::AccessibleTextRole).toString(), u"Провайдер"_s);
    QCOMPARE(subHeader.data(ServerListModel::HeaderRole).toBool(), true);
    QCOMPARE(subHeader.data(ServerListModel::IdRole).toString(), u"subA"_s);
    QCOMPARE(manualHeader.data().toString(), u"Свои серверы"_s);
    QCOMPARE(berlin.data().toString(), u"🇩🇪 Berlin"_s);
    QCOMPARE(berlin.data(ServerListModel::HeaderRole).toBool(), false);
    QCOMPARE(berlin.data(ServerListModel::IdRole).toString(), u"a1"_s);
    QCOMPARE(int(ServerListModel::HeaderRole), 257);
    QCOMPARE(int(ServerListModel::IdRole), 258);
    QVERIFY(!berlin.data(Qt::DecorationRole).isValid());
    QVERIFY(!model.data(QModelIndex()).isValid());
    QCOMPARE(model.rowCount(berlin), 0);

    // Records gone before the next rebuild: the rows stay and read as empty or the fixed title.
    m_controller->profiles.removeFirst();
    m_controller->profileIndexValid = false;
    m_controller->subscriptions.removeFirst();
    QCOMPARE(berlin.data().toString(), QString());
    QCOMPARE(subHeader.data().toString(), u"Свои серверы"_s);
}

void TestServerList::formatAgo_data()
{
    QTest::addColumn<qint64>("age");
    QTest::addColumn<QString>("text");
    const qint64 now = 1'800'000'000'000;
    QTest::addRow("in the future") << qint64(-5000) << u"только что"_s;
    QTest::addRow("59999") << qint64(59999) << u"только что"_s;
    QTest::addRow("60000") << qint64(60000) << u"1 мин назад"_s;
    QTest::addRow("3599999") << qint64(3599999) << u"59 мин назад"_s;
    QTest::addRow("3600000") << qint64(3600000) << u"1 ч назад"_s;
    QTest::addRow("86399999") << qint64(86399999) << u"23 ч назад"_s;
    QTest::addRow("86400000") << qint64(86400000) << u"вчера"_s;
    QTest::addRow("172799999") << qint64(172799999) << u"вчера"_s;
    QTest::addRow("172800000")
        << qint64(172800000)
        << QDateTime::fromMSecsSinceEpoch(now - 172800000).toString(u"dd.MM.yyyy"_s);
}

void TestServerList::formatAgo()
{
    QFETCH(qint64, age);
    QFETCH(QString, text);
    const qint64 now = 1'800'000'000'000;
    QCOMPARE(ui::formatAgo(now - age, now), text);
    // The one-argument form measures from the current time.
    QCOMPARE(ui::formatAgo(QDateTime::currentMSecsSinceEpoch() - 7200000), u"2 ч назад"_s);
}

void TestServerList::summary_data()
{
    QTest::addColumn<Profile>("profile");
    QTest::addColumn<QString>("summary");

    Profile tuic = makeProfile(u"t"_s, ManualGroup, u"t"_s, ProtocolId::Tuic);
    tuic.tls = TlsOptions{};
    QTest::addRow("TUIC drops TLS") << tuic << u"TUIC"_s;

    Profile reality = makeProfile(u"r"_s, ManualGroup, u"r"_s, ProtocolId::Vless);
    reality.tls = TlsOptions{};
    reality.tls->pbk = u"key"_s;
    reality.transport = TransportOptions{};
    reality.transport->type = u"grpc"_s;
    QTest::addRow("VLESS keeps Reality") << reality << u"VLESS · Reality · gRPC"_s;

    Profile trojan = makeProfile(u"tr"_s, ManualGroup, u"tr"_s, ProtocolId::Trojan);
    trojan.tls = TlsOptions{};
    QTest::addRow("Trojan keeps TLS") << trojan << u"Trojan · TLS"_s;

    const auto xrayConfig = [](const char *json) {
        Profile p = makeProfile(u"x"_s, ManualGroup, u"x"_s, ProtocolId::Vless);
        p.custom = CustomConfig{};
        p.custom->core = CoreXray;
        p.custom->kind = CustomConfigKind::Config;
        p.custom->json = QJsonDocument::fromJson(json).object();
        return p;
    };
    QTest::addRow("balancer") << xrayConfig(R"({"routing":{"balancers":[{"tag":"b"}]}})")
                              << u"Автовыбор лучшего сервера"_s;
    QTest::addRow("observatory") << xrayConfig(R"({"observatory":{}})")
                                 << u"Автовыбор лучшего сервера"_s;
    QTest::addRow("burst observatory")
        << xrayConfig(R"({"burstObservatory":{}})") << u"Автовыбор лучшего сервера"_s;
    QTest::addRow("empty balancer list: badges without JSON")
        << xrayConfig(R"({"routing":{"balancers":[]}})") << u"VLESS"_s;
    Profile singBox = xrayConfig(R"({"observatory":{}})");
    singBox.custom->core = CoreSingBox;
    QTest::addRow("sing-box configuration is no balancer") << singBox << u"VLESS"_s;
}

void TestServerList::summary()
{
    QFETCH(Profile, profile);
    QFETCH(QString, summary);
    QCOMPARE(profileSummary(profile), summary);
}

void TestServerList::paintsEveryRowKind_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<bool>("liquid");
    QTest::addRow("green") << 0 << false;
    QTest::addRow("black") << 1 << false;
    QTest::addRow("green glass") << 0 << true;
}

// Every kind of row and state, also at a width where name and summary do not fit: the painter
// reads only the controller, copes with a vanished record and never draws outside its row.
void TestServerList::paintsEveryRowKind()
{
    QFETCH(int, theme);
    QFETCH(bool, liquid);
    selectPalette(theme, liquid);
    seedGroups();
    m_controller->subscriptions[0].updatedAt = QDateTime::currentMSecsSinceEpoch() - 120000;
    m_controller->subscriptions[1].lastError = u"Ошибка загрузки"_s;
    m_controller->latencies = {
        {u"a1"_s, 95}, {u"a2"_s, zorta::LatencyFailed}, {u"m1"_s, zorta::LatencyMeasuring}};
    m_controller->selectedId = u"a1"_s;
    m_controller->activeProfileId = u"a2"_s;
    m_controller->state = Connected;
    ServerListModel model(m_controller.get());
    ServerDelegate delegate(&model);
    m_controller->profiles.removeLast(); // a row whose profile has gone paints nothing
    m_controller->profileIndexValid = false;

    for (int width : {420, 200}) {
        QImage image(width + 40, 100, QImage::Format_ARGB32_Premultiplied);
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            QStyleOptionViewItem option;
            option.state = row % 2 ? QStyle::State_MouseOver : QStyle::State_None;
            option.rect = QRect(QPoint(20, 20), delegate.sizeHint(option, index));
            option.rect.setWidth(width);
            QCOMPARE(option.rect.height(),
                     index.data(ServerListModel::HeaderRole).toBool() ? 54 : 60);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            delegate.paint(&painter, option, index);
            painter.end();
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (!option.rect.adjusted(-1, -1, 1, 1).contains(x, y) &&
                        qAlpha(image.pixel(x, y)))
                        QFAIL(qPrintable(
                            u"row %1 width %2 at %3,%4"_s.arg(row).arg(width).arg(x).arg(y)));
                }
            }
        }
    }
    m_controller->state = Disconnected;
    m_controller->activeProfileId.clear();
    selectPalette(0, false);
}

QTEST_MAIN(TestServerList)
#include "tst_serverlist.moc"
