// Text import of the real controller: pasted links and subscription URLs, with the downloads it
// starts going to a real local HTTP server.

#include "app/appcontroller.h"
#include "config/importparser.h"
#include "controllerenv.h"

#include "httptestserver.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::test::ControllerEnv;
using zorta::test::HttpTestResponse;
using zorta::test::HttpTestServer;

namespace {

const QString kLinkOne = u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@one.example:443"
                         "?security=tls&sni=one.example#One"_s;
const QString kLinkTwo = u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@two.example:8443#Two"_s;
const QString kBrokenLink = u"trojan://secret@bad.example:99999#Bad"_s;

Profile parsed(const QString &link)
{
    return parseImport(link, ManualGroup).profiles.value(0);
}

} // namespace

class TestTextImport : public QObject
{
    Q_OBJECT

private:
    HttpTestServer m_server;

    static bool waitForFetches(AppController &c)
    {
        return QTest::qWaitFor([&] { return c.fetchingSubscriptions.isEmpty(); }, 15000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        HttpTestResponse list;
        list.body = kLinkTwo.toUtf8();
        m_server.setResponse("/s", list);
    }

    void init() { m_server.clearRequests(); }

    void notices_data()
    {
        const QString http = m_server.url(u"/s"_s).toString();
        QString https = http;
        https.replace(0, 4, u"https"_s);

        QTest::addColumn<QStringList>("existingLinks");
        QTest::addColumn<QStringList>("existingUrls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("isError");
        QTest::addColumn<QStringList>("addedNames");
        QTest::addColumn<QStringList>("subscriptionNames"); // every subscription afterwards
        QTest::addColumn<int>("requests");

        QTest::addRow("a new link twice")
            << QStringList() << QStringList() << kLinkOne + u"\n" + kLinkOne
            << u"Добавлено серверов: 1"_s << false << QStringList{"One"} << QStringList() << 0;
        QTest::addRow("a link already there")
            << QStringList{kLinkOne} << QStringList() << kLinkOne << u"Эти серверы уже добавлены"_s
            << false << QStringList() << QStringList() << 0;
        QTest::addRow("http subscription")
            << QStringList() << QStringList() << http
            << u"Подписка по http: ссылка передаётся без шифрования, идентификатор "
               "устройства не отправляется"_s
            << true << QStringList{"Two"} << QStringList{"127.0.0.1"} << 2;
        QTest::addRow("https subscription")
            << QStringList() << QStringList() << https << u"Загружаем подписку…"_s << false
            << QStringList() << QStringList{"127.0.0.1"} << -1;
        QTest::addRow("invalid subscription line")
            << QStringList() << QStringList() << u"https://[::1/s"_s
            << u"Некорректный адрес подписки"_s << true << QStringList() << QStringList() << 0;
        QTest::addRow("broken link") << QStringList() << QStringList() << kBrokenLink
                                     << parseImport(kBrokenLink, ManualGroup).errors.value(0)
                                     << true << QStringList() << QStringList() << 0;
        QTest::addRow("empty text") << QStringList() << QStringList() << u"  \n "_s
                                    << u"Не найдено ни ссылок, ни подписок"_s << true
                                    << QStringList() << QStringList() << 0;
        // The known URL is refreshed, not added again; the added server decides the notice.
        QTest::addRow("new link and a known subscription")
            << QStringList() << QStringList{http} << kLinkOne + u"\n" + http
            << u"Добавлено серверов: 1"_s << false << QStringList{"One", "Two"}
            << QStringList{"known"} << 2;
        QTest::addRow("known link, broken link and a bad line")
            << QStringList{kLinkOne} << QStringList()
            << kLinkOne + u"\n" + kBrokenLink + u"\nhttp://[::1" << u"Эти серверы уже добавлены"_s
            << false << QStringList() << QStringList() << 0;
    }

    void notices()
    {
        QFETCH(QStringList, existingLinks);
        QFETCH(QStringList, existingUrls);
        QFETCH(QString, text);
        QFETCH(QString, notice);
        QFETCH(bool, isError);
        QFETCH(QStringList, addedNames);
        QFETCH(QStringList, subscriptionNames);
        QFETCH(int, requests);

        ControllerEnv env;
        auto c = env.make();
        c->subscriptionTimeoutMs = 1000;
        for (const QString &link : existingLinks)
            c->profiles.append(parsed(link));
        for (const QString &url : existingUrls) {
            Subscription s;
            s.id = u"known"_s;
            s.name = u"known"_s;
            s.url = url;
            c->subscriptions.append(s);
        }
        const QList<Profile> before = c->profiles;

        QSignalSpy notices(c.get(), &AppController::notice);
        c->importText(text);
        QVERIFY(!notices.isEmpty());
        QCOMPARE(notices.first().at(0).toString(), notice);
        QCOMPARE(notices.first().at(1).toBool(), isError);
        QVERIFY(waitForFetches(*c));

        QCOMPARE(c->profiles.mid(0, before.size()), before);
        QStringList added;
        for (const Profile &p : c->profiles.mid(before.size()))
            added.append(p.name);
        QCOMPARE(added, addedNames);
        QStringList names;
        for (const Subscription &s : std::as_const(c->subscriptions))
            names.append(s.name);
        QCOMPARE(names, subscriptionNames);
        if (requests >= 0) // a TLS hand-shake with a plain server is no request
            QCOMPARE(m_server.requests().size(), requests);
    }

    // A new subscription gets a random id of 16 hex digits, keeps the URL as typed and is
    // downloaded at once; its own notice follows the import's.
    void newSubscriptionIsDownloaded()
    {
        ControllerEnv env;
        auto c = env.make();
        const QString url = m_server.url(u"/s"_s).toString();
        QSignalSpy notices(c.get(), &AppController::notice);
        QSignalSpy subsChanged(c.get(), &AppController::subscriptionsChanged);
        c->importText(url);
        QCOMPARE(subsChanged.size(), 1);
        QCOMPARE(c->subscriptions.size(), 1);
        const Subscription s = c->subscriptions.first();
        QVERIFY(QRegularExpression(u"^[0-9a-f]{16}$"_s).match(s.id).hasMatch());
        QCOMPARE(s.url, url);
        QVERIFY(!s.updatedAt && !s.lastError && !s.customName);
        QVERIFY(waitForFetches(*c));
        QCOMPARE(c->profiles.size(), 1);
        QCOMPARE(c->profiles.first().groupId, s.id);
        QCOMPARE(notices.size(), 2);
        QCOMPARE(notices.at(1).at(0).toString(), u"Подписка обновлена: серверов — 1"_s);
    }

    // An id that collides with a different server already in the list is made unique; the
    // existing profile keeps its id.
    void collidingIdIsRenumbered()
    {
        ControllerEnv env;
        auto c = env.make();
        Profile other = parsed(kLinkTwo);
        other.id = parsed(kLinkOne).id;
        other.source.reset();
        c->profiles.append(other);
        c->importText(kLinkOne);
        QCOMPARE(c->profiles.size(), 2);
        QCOMPARE(c->profiles.at(0).id, other.id);
        QCOMPARE(c->profiles.at(1).id, other.id + u"-1");
        QCOMPARE(c->profileById(other.id + u"-1")->name, u"One"_s);
    }

    void selectionOnlyWhenNoneYet()
    {
        ControllerEnv env;
        auto c = env.make();
        QSignalSpy profilesChanged(c.get(), &AppController::profilesChanged);
        c->importText(kLinkOne + u"\n" + kLinkTwo);
        QCOMPARE(profilesChanged.size(), 1);
        QCOMPARE(c->selectedId, c->profiles.first().id);
        const QString selected = c->selectedId;
        c->importText(kLinkTwo + u"\n" + kLinkOne.section(u'#', 0, 0) + u"&fp=chrome#Three");
        QCOMPARE(c->profiles.size(), 3);
        QCOMPARE(c->selectedId, selected);
        // Both are in the store that is written shortly afterwards.
        c->saveStore();
        auto again = env.make();
        QCOMPARE(again->profiles.size(), 3);
        QCOMPARE(again->selectedId, selected);
    }
};

QTEST_GUILESS_MAIN(TestTextImport)

#include "tst_textimport.moc"
