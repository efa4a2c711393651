// Text import of the real controller: pasted links and subscription URLs, with the downloads it
// starts going to a real local HTTP server.

#include "app/appcontroller.h"
#include "config/importparser.h"
#include "controllerenv.h"

#include "httptestserver.h"
#include "model/importtext.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace zorta;
using zorta::test::ControllerEnv;
using zorta::test::HttpTestResponse;
using zorta::test::HttpTestServer;

namespace {

// kLinkOne and kLinkTwo carry the same user id and differ in host, port and query, so whatever
// tells them apart must look past the user id.
const QString kLinkOne = u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@one.example:443"
                         "?security=tls&sni=one.example#One"_s;
const QString kLinkTwo = u"vless://b831381d-6324-4d53-ad4f-8cda48b30811@two.example:8443#Two"_s;
// Port 99999 lies above 65535, the largest port there is, so the line looks like a link but yields
// an error instead of a server.
const QString kBrokenLink = u"trojan://secret@bad.example:99999#Bad"_s;

// A link that fails to parse gives a default-constructed Profile, not a crash, because value(0)
// tolerates an empty list. Callers should pass links known to be good.
Profile parsed(const QString &link)
{
    return parseImport(link, ManualGroup).profiles.value(0);
}

// The import of a text as a list of its items: the items joined, parsed, then every server not in
// `existing` and not twice in the text appended, with the ids made unique over the whole list.
// The servers the controller holds after importing the text into `existing`.
QList<Profile> listRoad(const QList<Profile> &existing, const QString &text)
{
    const ImportText split = classifyImportText(text);
    const ImportResult r = parseImport(split.items.join(u'\n'), ManualGroup);
    // Holds two kinds of key, told apart by prefix, so a link can never be mistaken for an id. A
    // profile without a source adds an empty string instead of a link key, which matches nothing
    // because every key looked up starts with "s:" or "i:".
    QSet<QString> known;
    for (const Profile &p : existing)
        known << (p.source ? u"s:"_s + p.source->toString() : QString()) << u"i:"_s + p.id;
    QList<Profile> all = existing;
    for (const Profile &q : r.profiles) {
        // A server with a link is looked up by its link alone. One that shares only its id with a
        // known server therefore counts as new and is renumbered below; the id decides only when
        // there is no link.
        const QString key = q.source ? u"s:"_s + q.source->toString() : u"i:"_s + q.id;
        if (!known.contains(key)) {
            known.insert(key);
            all.append(q);
        }
    }
    // Ids are made unique over old and new together so that new servers avoid taken ids. Only the
    // tail is then used: the existing part is returned as it came in, even where this step
    // renumbered an entry of it.
    uniquifyProfileIds(all);
    return existing + all.sliced(existing.size());
}

// Lines of every kind, some repeated, ending in LF, CR LF or CR.
QString variedText(int count)
{
    const QString uuid = u"b831381d-6324-4d53-ad4f-8cda48b30811"_s;
    QStringList lines;
    // Nine values of i give 12 lines, because case 2 adds three and case 4 adds two. A count of
    // 300 makes 33 full rounds and 5 more lines, 401 in all.
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        switch (i % 9) {
        case 0:
            lines << u"vless://"_s + uuid + u"@h"_s + n +
                         u".example:443?security=tls&type=ws#Москва"_s;
            break;
        case 1:
            lines << u" trojan://p"_s + n + u"@10.0.0."_s + QString::number(i % 250) +
                         u":8443#T\t"_s;
            break;
        case 2:
            lines << kBrokenLink << u"ssr://unsupported"_s + n << QString();
            break;
        case 3:
            // The inner link is wrapped in base64. Its password contains i, so each one is a
            // different link to the same host and port.
            lines << u"zorta://add/"_s +
                         QString::fromLatin1(
                             QByteArray("trojan://app" + n.toLatin1() + "@app.example:443#App")
                                 .toBase64());
            break;
        case 4:
            lines << u"# комментарий"_s << kLinkOne;
            break;
        case 5:
            // The same server under another name: another link, the same id.
            lines << kLinkOne.section(u'#', 0, 0) + u"#Другое имя"_s;
            break;
        case 6:
            lines << u"hysteria2://pw@hy.example:"_s + QString::number(2000 + i) + u"#Hy"_s;
            break;
        default:
            lines << lines.value(i / 3);
        }
    }
    QString text;
    for (qsizetype i = 0; i < lines.size(); ++i)
        text += lines.at(i) + QStringList{u"\n"_s, u"\r\n"_s, u"\r"_s}.at(i % 3);
    return text;
}

} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for its namesake.
// Every test builds its own ControllerEnv, while the HTTP server is shared by them all.
class TestTextImport : public QObject
{
    Q_OBJECT

private:
    HttpTestServer m_server;

    // Runs the event loop until no download is pending, or gives up after 15 seconds. It succeeds
    // at once when the set is already empty, so it can only wait for downloads entered before the
    // call.
    static bool waitForFetches(AppController &c)
    {
        return QTest::qWaitFor([&] { return c.fetchingSubscriptions.isEmpty(); }, 15000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        // The one subscription body served is kLinkTwo, which is why a finished download shows up
        // in the tests as a server named Two.
        HttpTestResponse list;
        list.body = kLinkTwo.toUtf8();
        m_server.setResponse("/s", list);
    }

    // The request log outlives a test, so without this the counts of earlier rows would add up in
    // later ones.
    void init() { m_server.clearRequests(); }

    void notices_data()
    {
        const QString http = m_server.url(u"/s"_s).toString();
        QString https = http;
        // Replaces the four letters of "http" and keeps host and port, so the https URL points at
        // a server that speaks plain HTTP and its download cannot succeed.
        https.replace(0, 4, u"https"_s);

        QTest::addColumn<QStringList>("existingLinks");
        QTest::addColumn<QStringList>("existingUrls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("isError");
        QTest::addColumn<QStringList>("addedNames");
        QTest::addColumn<QStringList>("subscriptionNames"); // every subscription afterwards
        // A negative number means the count is not checked.
        QTest::addColumn<int>("requests");

        QTest::addRow("a new link twice")
            << QStringList() << QStringList() << kLinkOne + u"\n" + kLinkOne
            << u"Добавлено серверов: 1"_s << false << QStringList{"One"} << QStringList() << 0;
        QTest::addRow("a link already there")
            << QStringList{kLinkOne} << QStringList() << kLinkOne << u"Эти серверы уже добавлены"_s
            << false << QStringList() << QStringList() << 0;
        // The import succeeds and the server arrives, yet the notice is flagged as an error
        // because it warns about the unencrypted address.
        QTest::addRow("http subscription")
            << QStringList() << QStringList() << http
            << u"Подписка по http: ссылка передаётся без шифрования, идентификатор "
               "устройства не отправляется"_s
            << true << QStringList{"Two"} << QStringList{"127.0.0.1"} << 2;
        QTest::addRow("https subscription")
            << QStringList() << QStringList() << https << u"Загружаем подписку…"_s << false
            << QStringList() << QStringList{"127.0.0.1"} << -1;
        // The bracket of the IPv6 host is never closed, so the line has the scheme of a
        // subscription but is no valid URL.
        QTest::addRow("invalid subscription line")
            << QStringList() << QStringList() << u"https://[::1/s"_s
            << u"Некорректный адрес подписки"_s << true << QStringList() << QStringList() << 0;
        // The expected text is taken from the parser, so the row checks that its first error is
        // passed on unchanged and does not depend on the wording.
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
        // A server that was recognised, even one already present, outranks the errors of the other
        // lines: neither the broken link nor the bad URL reaches the notice.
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
        // Keeps a download that cannot finish, such as the https row's, well inside the 15 seconds
        // of waitForFetches.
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
        // Guards the first() calls below, which need a non-empty list.
        QVERIFY(!notices.isEmpty());
        // Only the first notice belongs to the import; a download may add its own later.
        QCOMPARE(notices.first().at(0).toString(), notice);
        QCOMPARE(notices.first().at(1).toBool(), isError);
        // Must come before the lists are compared, since servers from a subscription appear only
        // once its download has ended. In the row expecting One and Two, One is there right after
        // importText and Two comes with the download.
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
        // A copy taken before the event loop runs again, so the checks below see the subscription
        // as the import created it, with no result of the download in it.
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
        // Builds the collision by hand: the profile has the content of kLinkTwo but the id of
        // kLinkOne. Without a source it cannot be matched by link, so importing kLinkOne adds a
        // second server, whose id gets the suffix -1.
        other.id = parsed(kLinkOne).id;
        other.source.reset();
        c->profiles.append(other);
        c->importText(kLinkOne);
        QCOMPARE(c->profiles.size(), 2);
        QCOMPARE(c->profiles.at(0).id, other.id);
        QCOMPARE(c->profiles.at(1).id, other.id + u"-1");
        QCOMPARE(c->profileById(other.id + u"-1")->name, u"One"_s);
    }

    // The servers a pasted text adds, their order, ids and content, the selection and the notice
    // are those of the text imported as a list of its items.
    void pasteMatchesTheListRoad_data()
    {
        QTest::addColumn<QList<Profile>>("existing");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("minAdded"); // so that two empty results cannot pass unnoticed

        const QString varied = variedText(300);
        // Half of the text by characters, so the cut may fall inside a line. That does no harm, as
        // whatever parses simply becomes the existing list.
        const QList<Profile> some =
            parseImport(varied.left(varied.size() / 2), ManualGroup).profiles;
        Profile taken = parsed(kLinkTwo);
        taken.id = parsed(kLinkOne).id;
        taken.source.reset();
        // Two servers of the list share an id: a later one would be renumbered in a list made
        // anew, here it keeps its id and the new servers are numbered past it.
        Profile twin = taken;
        twin.name = u"Близнец"_s;
        Profile numbered = taken;
        // Occupies the suffix -2 beforehand, so numbering that merely counted repeats of the id
        // could hit a taken one.
        numbered.id = taken.id + u"-2"_s;

        // The text holds 136 distinct links: 34 vless hosts, 34 padded trojan links, 33 wrapped
        // ones, 33 hysteria2 ports and kLinkOne under two names. The minimum of 100 leaves room
        // below that.
        QTest::addRow("into an empty list") << QList<Profile>() << varied << 100;
        QTest::addRow("some already there") << some << varied << 40;
        QTest::addRow("every one already there")
            << parseImport(varied, ManualGroup).profiles << varied << 0;
        QTest::addRow("an id taken by a server without link")
            << QList<Profile>{taken} << varied << 100;
        QTest::addRow("ids repeated and numbered in the list")
            << QList<Profile>{taken, twin, numbered} << varied << 100;
        QTest::addRow("a base64 body")
            << QList<Profile>{taken} << QString::fromLatin1(varied.toUtf8().toBase64()) << 100;
        // Puts CR LF after every full 64 characters, as wrapped base64 is commonly pasted; a
        // shorter last piece gets none.
        QTest::addRow("a base64 body in lines")
            << some
            << QString::fromLatin1(varied.toUtf8().toBase64())
                   .replace(QRegularExpression(u"(.{64})"_s), u"\\1\r\n"_s)
            << 40;
        // Of four entries the third repeats the first and the fourth is broken, leaving two. The
        // server already there shares an id with kLinkOne but has no link, so it keeps neither of
        // them out.
        QTest::addRow("a JSON list of links, some twice")
            << QList<Profile>{taken}
            << u"[\""_s + kLinkOne + u"\", \""_s + kLinkTwo + u"\", \""_s + kLinkOne + u"\", \""_s +
                   kBrokenLink + u"\"]"_s
            << 2;
        QTest::addRow("only bad lines") << some << kBrokenLink + u"\r\nssr://x\rnope"_s << 0;
        // Links that differ in a lone surrogate only are different links, not repeats; the one
        // already in the list is not added again.
        const QString lone = kLinkOne.section(u'#', 0, 0) + u"#a"_s + QChar(0xD800);
        // This and the next link are what the lone surrogate could turn into in a lossy conversion
        // to bytes. Comparing converted links would merge it with one of them; compared as they
        // are, four lines minus one repeat and one known link add two.
        const QString questionMark = kLinkOne.section(u'#', 0, 0) + u"#a?"_s;
        const QString replacement = kLinkOne.section(u'#', 0, 0) + u"#a\uFFFD"_s;
        QTest::addRow("links apart by a lone surrogate")
            << QList<Profile>{parsed(questionMark)}
            << QStringList{lone, questionMark, replacement, lone}.join(u'\n') << 2;
    }

    void pasteMatchesTheListRoad()
    {
        QFETCH(QList<Profile>, existing);
        QFETCH(QString, text);
        QFETCH(int, minAdded);

        ControllerEnv env;
        auto c = env.make();
        // Set directly, which selects nothing. That is why the first new server is expected to be
        // selected even when the list was not empty.
        c->profiles = existing;
        QSignalSpy notices(c.get(), &AppController::notice);
        c->importText(text);

        const QList<Profile> expected = listRoad(existing, text);
        // Checks the expected list itself, before it is used as the measure for the controller.
        QVERIFY(expected.size() - existing.size() >= minAdded);
        QCOMPARE(c->profiles.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // Compared one by one so that a failure names the position and both ids.
            if (!(c->profiles.at(i) == expected.at(i)))
                QFAIL(qPrintable(u"server %1 differs: %2 / %3"_s.arg(i).arg(c->profiles.at(i).id,
                                                                            expected.at(i).id)));
        }
        // Stays empty when nothing was added: an import of known servers or of errors alone must
        // not select anything.
        const QString firstNew =
            expected.size() > existing.size() ? expected.at(existing.size()).id : QString();
        QCOMPARE(c->selectedId, firstNew);
        QCOMPARE(notices.size(), 1);
        const qsizetype added = expected.size() - existing.size();
        const ImportResult parsedText =
            parseImport(classifyImportText(text).items.join(u'\n'), ManualGroup);
        // The order of the branches is the order of precedence: servers added, then servers
        // recognised but known, then the first parse error.
        if (added > 0)
            QCOMPARE(notices.first().at(0).toString(), u"Добавлено серверов: %1"_s.arg(added));
        else if (!parsedText.profiles.isEmpty())
            QCOMPARE(notices.first().at(0).toString(), u"Эти серверы уже добавлены"_s);
        else
            QCOMPARE(notices.first().at(0).toString(), parsedText.errors.value(0));
    }

    void selectionOnlyWhenNoneYet()
    {
        ControllerEnv env;
        auto c = env.make();
        QSignalSpy profilesChanged(c.get(), &AppController::profilesChanged);
        c->importText(kLinkOne + u"\n" + kLinkTwo);
        // Two servers in one text are announced by one signal, not one each.
        QCOMPARE(profilesChanged.size(), 1);
        QCOMPARE(c->selectedId, c->profiles.first().id);
        const QString selected = c->selectedId;
        // kLinkTwo is known by now, while the extra fp parameter makes the other a different link
        // from kLinkOne, so exactly one server is added, making three.
        c->importText(kLinkTwo + u"\n" + kLinkOne.section(u'#', 0, 0) + u"&fp=chrome#Three");
        QCOMPARE(c->profiles.size(), 3);
        QCOMPARE(c->selectedId, selected);
        // Both are in the store that is written shortly afterwards.
        c->saveStore();
        // A second controller from the same environment reads back what the first one saved.
        auto again = env.make();
        QCOMPARE(again->profiles.size(), 3);
        QCOMPARE(again->selectedId, selected);
    }
};

// No GUI is needed, but the application object is: the downloads and qWaitFor depend on its event
// loop.
QTEST_GUILESS_MAIN(TestTextImport)

#include "tst_textimport.moc"
