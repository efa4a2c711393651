// The server list model against a real controller whose lists are seeded directly, the painter of
// its rows, and the relative-time and summary texts.

#include "../../app/controllerenv.h"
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
    for (const ServerListModel::Row &row : model.rows)
        texts << (row.header ? u"H:"_s + row.id : row.id);
    return texts;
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
    void unchangedFilterOrSortDoesNotRebuild();
    void selectionAndConnectionRepaintWithoutReset();
    void latencyRepaintsOneRow();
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
    QVERIFY(model.idToRow.isEmpty());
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
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!rows.at(i).startsWith(u"H:"_s))
            QCOMPARE(model.idToRow.value(rows.at(i), -1), i);
    }
    QCOMPARE(model.idToRow.size(), std::count_if(rows.cbegin(), rows.cend(), [](const QString &r) {
                 return !r.startsWith(u"H:"_s);
             }));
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
    QCOMPARE(model.idToRow.value(u"p80"_s), 1);
    QCOMPARE(model.idToRow.value(u"failed"_s), 5);
    QCOMPARE(resets.size(), 1);

    model.setSortByLatency(false);
    QCOMPARE(rowTexts(model), (QStringList{u"H:manual"_s, u"p120"_s, u"none"_s, u"failed"_s,
                                           u"p80"_s, u"measuring"_s}));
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
