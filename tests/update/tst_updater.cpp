// ctest-label: process

#include "update/updater.h"

#include "model/urlpolicy.h"

#include "freeport.h"
#include "httptestserver.h"
#include "signingkey.h"
#include "testca.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

// Runs Updater's version check against local servers and checks the status, the texts, the log and
// which release stays on offer. serve() publishes a version file together with a signature over
// its exact bytes, makeUpdater() builds an updater that accepts m_key alone, and runCheck()
// performs one check to its end. The servers and keys are shared by the whole run; init() clears
// the recorded requests and sets both addresses to 404, so a test has to publish its answers
// before it checks.
Q_DECLARE_METATYPE(zorta::test::HttpTestResponse)

using namespace zorta;
using namespace Qt::StringLiterals;
using zorta::test::HttpTestResponse;
using zorta::test::HttpTestServer;
using zorta::test::SigningKey;

namespace {

// Has the form of a SHA-256 in hex, 64 digits. No package is downloaded in these tests, so it need
// not match any data.
const QString kDigest = QString(64, u'a');

// Builds on the first domain of the trusted list, so the links stay acceptable if that list
// changes.
QString trusted(const QString &path)
{
    return u"https://" + trustedDomains().first() + path;
}

// Builds an unsigned version file with a linux section that carries links and digests for both
// package kinds. The caller signs the bytes returned, normally through serve().
QByteArray manifest(const QString &version, bool critical = false, const QJsonValue &channel = {})
{
    QJsonObject section{{"version", version},
                        {"url", trusted(u"/zorta-vpn.deb"_s)},
                        {"urlTarGz", trusted(u"/zorta-vpn.tar.gz"_s)},
                        {"sha256", kDigest},
                        {"sha256TarGz", kDigest},
                        {"critical", critical},
                        {"notes", "Исправления"}};
    QJsonObject root{{"linux", section}};
    if (!channel.isUndefined())
        root.insert(u"channel"_s, channel);
    return QJsonDocument(root).toJson();
}

// Every log line that contains text.
QStringList linesWith(const QSignalSpy &log, const QString &text)
{
    QStringList lines;
    for (const QList<QVariant> &args : log) {
        if (args.value(0).toString().contains(text))
            lines.append(args.value(0).toString());
    }
    return lines;
}

} // namespace

// Qt Test runs init() before each test and each data row. The _data slot runs after
// initTestCase(), so the rows can already sign with the generated keys.
class TestUpdater : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void offerKeptThenWithdrawn();
    void failureKeepsOffer();
    void outcomes_data();
    void outcomes();
    void manifestOfExactlyTheLimit();
    void trustedRedirectsUpToThree();
    void proxyChoice();
    void manualRequestDuringAutomaticCheck();
    void criticalReleaseLogLine();
    void seedLastCheck();
    void environment();

private:
    // The timeout is a parameter so that the row with the silent server need not wait for the full
    // 10 s.
    std::unique_ptr<Updater> makeUpdater(int timeoutMs = 10000) const;
    // Runs one check to its end.
    bool runCheck(Updater &updater, bool manual = false) const;
    void serve(const QByteArray &file, const SigningKey &key);

    SigningKey m_key;
    // Never given to an updater; it makes signatures that are well formed but come from an unknown
    // key.
    SigningKey m_otherKey;
    HttpTestServer m_http;
    // Has a certificate that the process trusts, so a request kept from it is refused because of
    // its address and not because of TLS.
    HttpTestServer m_https;
    zorta::test::TestCa m_ca;
};

void TestUpdater::initTestCase()
{
    // The keys are generated anew for each run, so no private key is stored with the tests.
    m_key = SigningKey::generate();
    m_otherKey = SigningKey::generate();
    QVERIFY(m_http.start());
    QVERIFY2(m_ca.create(), qPrintable(m_ca.error()));
    m_ca.trustInProcess();
    QVERIFY(m_https.start(m_ca.serverConfiguration()));
    // Checked up front, because without trust in localhost the redirect tests would fail later
    // with a message that does not show the cause.
    QVERIFY2(isTrustedHttpsUrl(u"https://localhost/x"_s),
             "the test build trusts localhost (ZORTA_TRUST_LOCALHOST)");
}

void TestUpdater::cleanupTestCase()
{
    m_ca.untrustInProcess();
}

// With 404 for both addresses, a test that forgets to publish a file fails instead of using what
// the previous test left.
void TestUpdater::init()
{
    m_http.clearRequests();
    m_https.clearRequests();
    m_http.setResponse("/latest.json", HttpTestResponse{404, {}, {}, 0});
    m_http.setResponse("/latest.json.sig", HttpTestResponse{404, {}, {}, 0});
}

// The updater gets one public key, which is why the log speaks of key 1. The version file's
// address is plain http on the loopback address, so most tests need no TLS.
std::unique_ptr<Updater> TestUpdater::makeUpdater(int timeoutMs) const
{
    return std::make_unique<Updater>(
        UpdateSource{m_http.url(u"/latest.json"_s), {m_key.publicKey}, timeoutMs}, nullptr);
}

// The spy is connected before check() is called, so no signal is missed. The result is true only
// if finished came during the wait, came exactly once and left the updater idle; it says nothing
// about the outcome, which callers read from status().
bool TestUpdater::runCheck(Updater &updater, bool manual) const
{
    QSignalSpy finished(&updater, &Updater::finished);
    updater.check(manual);
    return finished.wait(20000) && finished.size() == 1 && !updater.busy();
}

// The signature covers the exact bytes, so file must not be changed after this call. To spoil one
// of the two answers, a test replaces it with setResponse() afterwards.
void TestUpdater::serve(const QByteArray &file, const SigningKey &key)
{
    m_http.setResponse("/latest.json", HttpTestResponse{200, {}, file, 0});
    m_http.setResponse("/latest.json.sig", HttpTestResponse{200, {}, key.signatureFile(file), 0});
}

// Follows one updater through three checks: a new release is offered, the same one is found again,
// and then the file names the running version. releaseChanged fires for the first and the third,
// giving counts of 1, 1 and 2.
void TestUpdater::offerKeptThenWithdrawn()
{
    auto updater = makeUpdater();
    QSignalSpy changed(updater.get(), &Updater::releaseChanged);
    QSignalSpy log(updater.get(), &Updater::logLine);

    serve(manifest(u"9.1"_s, false, u"https://t.me/zorta"_s), m_key);
    QVERIFY(runCheck(*updater));
    QCOMPARE(updater->status(), int(UpdateStatus::Offered));
    QCOMPARE(updater->statusText(), u"Доступна версия 9.1"_s);
    QVERIFY(updater->lastCheck().isValid());
    QCOMPARE(changed.size(), 1);
    const ReleaseInfo expected{u"9.1"_s, trusted(u"/zorta-vpn.deb"_s), kDigest, u"Исправления"_s,
                               false,    u"https://t.me/zorta"_s};
    // value_or() turns a missing offer into a failed comparison instead of a read from an empty
    // optional.
    QCOMPARE(updater->release().value_or(ReleaseInfo()), expected);
    QCOMPARE(linesWith(log, u"подпись файла версий подтверждена (ключ 1)"_s).size(), 1);
    for (const QList<QVariant> &args : log)
        QVERIFY(args.value(0).toString().startsWith(u"Обновления: "));

    // The same release again: no second signal.
    QVERIFY(runCheck(*updater));
    QCOMPARE(changed.size(), 1);

    // The running version offered again withdraws the offer.
    serve(manifest(u"0.5.8"_s), m_key);
    QVERIFY(runCheck(*updater));
    QCOMPARE(updater->status(), int(UpdateStatus::UpToDate));
    QCOMPARE(updater->statusText(), u"Установлена последняя версия"_s);
    QVERIFY(!updater->release());
    QCOMPARE(changed.size(), 2);
    QCOMPARE(linesWith(log, u"в файле версия 0.5.8, у нас 0.5.8 — обновлений нет"_s).size(), 1);
}

// Separates two kinds of bad news. A server error says nothing about the release, so the earlier
// offer stays; a missing signature means that nothing can be vouched for, so the offer is
// withdrawn and releaseChanged fires a second time.
void TestUpdater::failureKeepsOffer()
{
    auto updater = makeUpdater();
    QSignalSpy changed(updater.get(), &Updater::releaseChanged);
    serve(manifest(u"9.1"_s), m_key);
    QVERIFY(runCheck(*updater));
    QCOMPARE(changed.size(), 1);

    // The version file is still served correctly; the error for the signature alone is enough to
    // fail the check.
    m_http.setResponse("/latest.json.sig", HttpTestResponse{500, {}, "oops", 0});
    QVERIFY(runCheck(*updater));
    QCOMPARE(updater->status(), int(UpdateStatus::Failed));
    QCOMPARE(updater->statusText(),
             u"Не удалось проверить обновления: сервер ответил ошибкой 500"_s);
    QVERIFY(updater->release());
    QCOMPARE(changed.size(), 1);

    // An unsigned file offers nothing any more.
    m_http.setResponse("/latest.json.sig", HttpTestResponse{404, {}, {}, 0});
    QVERIFY(runCheck(*updater));
    QCOMPARE(updater->status(), int(UpdateStatus::NothingOffered));
    QVERIFY(!updater->release());
    QCOMPARE(changed.size(), 2);
}

// Each row names only what differs from a good exchange, with status 0 meaning that the answer
// from serve() is kept. The expected status is a number: 3 is NothingOffered, for a file that was
// judged and rejected or has nothing for this platform, and 4 is Failed, for a check that could
// not be completed.
void TestUpdater::outcomes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<HttpTestResponse>("fileResponse");      // status 0: the file signed by our key
    QTest::addColumn<HttpTestResponse>("signatureResponse"); // status 0: the good signature
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");

    const QString failed = u"Не удалось проверить обновления: "_s;
    // The underscore is needed because signed is a keyword in C++.
    const HttpTestResponse signed_{0, {}, {}, 0};
    const QByteArray good = manifest(u"9.1"_s);

    QTest::addRow("version file 404")
        << good << HttpTestResponse{404, {}, "gone", 0} << signed_ << 4
        << failed + u"сервер ответил ошибкой 404" << u"файл версий: ответ сервера HTTP 404"_s;
    // One byte above the limit of 65536; manifestOfExactlyTheLimit() covers the other side of the
    // border.
    QTest::addRow("version file Content-Length 65537")
        << good << HttpTestResponse{200, {}, QByteArray(65537, ' '), 0} << signed_ << 4
        << failed + u"файл версий слишком большой" << u"файл версий: больше 65536 байт"_s;
    // A 404 for the signature means an unsigned file and gives 3, while the 503 in the next row is
    // a server fault and gives 4.
    QTest::addRow("signature 404") << good << signed_ << HttpTestResponse{404, {}, {}, 0} << 3
                                   << u"Файл версий не подписан — обновление не предлагается"_s
                                   << u"нет файла подписи latest.json.sig (HTTP 404)"_s;
    QTest::addRow("signature server error")
        << good << signed_ << HttpTestResponse{503, {}, {}, 0} << 4
        << failed + u"сервер ответил ошибкой 503" << u"файл подписи: ответ сервера HTTP 503"_s;
    QTest::addRow("signature over 1024 bytes")
        << good << signed_ << HttpTestResponse{200, {}, QByteArray(1025, 'A'), 0} << 4
        << failed + u"файл подписи слишком большой" << u"файл подписи: больше 1024 байт"_s;
    // The signature is made over the right bytes, so the key is the only thing wrong with it.
    QTest::addRow("signature by another key")
        << good << signed_ << HttpTestResponse{200, {}, m_otherKey.signatureFile(good), 0} << 3
        << u"Файл версий не прошёл проверку подписи — обновление не предлагается"_s
        << u"подпись файла версий не принята: подпись не подходит ни к одному ключу"_s;
    // Cut off in the middle of the JSON but signed as it stands, so the signature holds and the
    // parser is what rejects it.
    QTest::addRow("signed but damaged")
        << QByteArray("{\"linux\":") << signed_ << signed_ << 4 << failed + u"файл версий повреждён"
        << u"файл версий не прочитан: не JSON"_s;
    QTest::addRow("no section for us")
        << QByteArray(R"({"windows":{}})") << signed_ << signed_ << 3
        << u"Новых версий для Linux пока нет"_s << u"нет раздела «linux» — обновлений нет"_s;
    // The file as a whole is readable, so a bad link drops the section and ends in 3, not in 4 as
    // for damaged JSON.
    QTest::addRow("section rejected")
        << QByteArray(R"({"linux":{"version":"9.1","url":null}})") << signed_ << signed_ << 3
        << u"Файл версий не прошёл проверку — обновление не предлагается"_s
        << u"раздел «linux» пропущен: ссылка url не https или не с сайта сервиса: null"_s;
    QTest::addRow("redirect to an untrusted host")
        << good << HttpTestResponse::redirect("https://example.invalid/latest.json") << signed_ << 4
        << failed + u"сервер переадресовал на чужой адрес"
        << u"файл версий: переадресация на недопустимый адрес https://example.invalid/latest.json"_s;
    // The first address is itself plain http on the loopback address; that allowance does not
    // extend to the target of a redirect.
    QTest::addRow("redirect to plain http on loopback")
        << good << HttpTestResponse::redirect("http://127.0.0.1:1/latest.json") << signed_ << 4
        << failed + u"сервер переадресовал на чужой адрес"
        << u"переадресация на недопустимый адрес http://127.0.0.1:1/latest.json"_s;
    // A delay of -1 makes the server never answer. outcomes() sees the negative value and shortens
    // the updater's timeout to 500 ms.
    QTest::addRow("server stays silent")
        << good << HttpTestResponse{200, {}, {}, -1} << signed_ << 4
        << failed + u"сервер не ответил вовремя" << u"файл версий: нет ответа за 20 с"_s;
}

void TestUpdater::outcomes()
{
    QFETCH(QByteArray, file);
    QFETCH(HttpTestResponse, fileResponse);
    QFETCH(HttpTestResponse, signatureResponse);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QString, detail);

    // Publishes the good pair first, so that a row with status 0 keeps it; the order matters,
    // because the later setResponse() calls replace these answers.
    serve(file, m_key);
    if (fileResponse.status != 0)
        m_http.setResponse("/latest.json", fileResponse);
    if (signatureResponse.status != 0)
        m_http.setResponse("/latest.json.sig", signatureResponse);

    auto updater = makeUpdater(fileResponse.delayMs < 0 ? 500 : 10000);
    QSignalSpy log(updater.get(), &Updater::logLine);
    QSignalSpy changed(updater.get(), &Updater::releaseChanged);
    QVERIFY(runCheck(*updater, true));
    QCOMPARE(updater->status(), status);
    QCOMPARE(updater->statusText(), text);
    // The detail may be in any log line; the last line is printed only to help when none matches.
    QVERIFY2(!linesWith(log, detail).isEmpty(), qPrintable(log.last().value(0).toString()));
    // The updater is new and has had no offer, so an outcome without a release must not announce a
    // change.
    QVERIFY(!updater->release());
    QCOMPARE(changed.size(), 0);
}

void TestUpdater::manifestOfExactlyTheLimit()
{
    QByteArray file = manifest(u"9.2"_s);
    // Spaces after the JSON value are allowed, so the padding brings the file to exactly 65536
    // bytes without changing its meaning. It is added before signing, so the signature covers it.
    file.append(QByteArray(65536 - file.size(), ' '));
    serve(file, m_key);
    auto updater = makeUpdater();
    QVERIFY(runCheck(*updater));
    QCOMPARE(updater->statusText(), u"Доступна версия 9.2"_s);
}

void TestUpdater::trustedRedirectsUpToThree()
{
    // Each hop is a server of its own, so the hop counts below are exact.
    std::array<HttpTestServer, 4> hops;
    // All hops speak TLS with the test certificate, because each redirect target has to be a
    // trusted https URL.
    for (HttpTestServer &hop : hops)
        QVERIFY(hop.start(m_ca.serverConfiguration()));
    // Uses the name localhost, which is trusted; the address without a name, as used for m_https
    // below, is not.
    const auto at = [](const HttpTestServer &server) {
        return server.url(u"/next"_s, u"localhost"_s).toEncoded();
    };
    const QByteArray file = manifest(u"9.3"_s);
    // The chain is m_http to hops[0], to hops[1], to hops[2]: three redirects, with the file at
    // the end. The signature is published at m_http only, so it can be found only beside the
    // original address.
    m_http.setResponse("/latest.json", HttpTestResponse::redirect(at(hops[0])));
    m_http.setResponse("/latest.json.sig", HttpTestResponse{200, {}, m_key.signatureFile(file), 0});
    hops[0].setResponse("/next", HttpTestResponse::redirect(at(hops[1])));
    hops[1].setResponse("/next", HttpTestResponse::redirect(at(hops[2])));

    // Three redirects through trusted https URLs are followed; the signature still comes from
    // the version file's own address with ".sig" appended.
    hops[2].setResponse("/next", HttpTestResponse{200, {}, file, 0});
    auto updater = makeUpdater();
    QVERIFY(runCheck(*updater));
    QCOMPARE(updater->statusText(), u"Доступна версия 9.3"_s);

    // A fourth redirect is refused.
    hops[2].setResponse("/next", HttpTestResponse::redirect(at(hops[3])));
    // Holds a good file, so if the fourth redirect were followed the check would succeed; the zero
    // requests below show that it was not even tried.
    hops[3].setResponse("/next", HttpTestResponse{200, {}, file, 0});
    QVERIFY(runCheck(*updater));
    QCOMPARE(updater->status(), int(UpdateStatus::Failed));
    QCOMPARE(updater->statusText(),
             u"Не удалось проверить обновления: слишком много переадресаций"_s);
    QCOMPARE(hops[3].requests().size(), 0);
    QVERIFY(updater->release()); // a failure keeps the offer

    // An https server that is not on our domains never sees a request.
    hops[1].setResponse("/next", HttpTestResponse::redirect(m_https.url(u"/x"_s).toEncoded()));
    QVERIFY(runCheck(*updater));
    QCOMPARE(updater->statusText(),
             u"Не удалось проверить обновления: сервер переадресовал на чужой адрес"_s);
    QCOMPARE(m_https.requests().size(), 0);
}

void TestUpdater::proxyChoice()
{
    HttpTestServer proxy;
    QVERIFY(proxy.start());
    serve(manifest(u"9.1"_s), m_key);

    // A loopback address goes direct even while a proxy is provided.
    auto updater = makeUpdater();
    // The lambda refers to proxy, which is declared before both updaters and therefore outlives
    // them.
    updater->proxyProvider = [&proxy] {
        return QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, proxy.port());
    };
    QSignalSpy log(updater.get(), &Updater::logLine);
    QVERIFY(runCheck(*updater));
    QCOMPARE(updater->status(), int(UpdateStatus::Offered));
    QCOMPARE(proxy.requests().size(), 0);
    // One line for the version file and one for the signature: the choice is made and logged for
    // each fetch.
    QCOMPARE(linesWith(log, u"(напрямую)"_s).size(), 2);

    const QList<zorta::test::HttpTestRequest> requests = m_http.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[1].path, QByteArray("/latest.json.sig"));
    for (const auto &request : requests) {
        QCOMPARE(request.header("User-Agent"), QByteArray("RirevIZO/0.5.8 (Linux)"));
        // Qt would otherwise fill this header from the system's locale, which would tell the
        // server the user's language.
        QCOMPARE(request.header("Accept-Language"), QByteArray("*"));
        QVERIFY(request.header("Cookie").isNull());
    }

    // A host name is not a loopback address: the provider's proxy is used.
    Updater named(UpdateSource{m_http.url(u"/latest.json"_s, u"localhost"_s), {m_key.publicKey}},
                  nullptr);
    // The same provider as before, so the different route comes from the host name in the address
    // alone.
    named.proxyProvider = updater->proxyProvider;
    QSignalSpy namedLog(&named, &Updater::logLine);
    QVERIFY(runCheck(named));
    QCOMPARE(linesWith(namedLog, u"(через VPN)"_s).size(), 1);
    // One request reaches the proxy: the check ends with the version file and does not go on to
    // the signature.
    QCOMPARE(proxy.requests().size(), 1);
}

void TestUpdater::manualRequestDuringAutomaticCheck()
{
    const QByteArray file = manifest(u"9.1"_s);
    serve(file, m_key);
    // The delay of 300 ms keeps the automatic check busy when the manual request arrives.
    m_http.setResponse("/latest.json", HttpTestResponse{200, {}, file, 300});
    auto updater = makeUpdater();
    QSignalSpy finished(updater.get(), &Updater::finished);
    QSignalSpy checking(updater.get(), &Updater::checkingChanged);
    updater->check(false);
    QVERIFY(updater->busy());
    // Starts no second check but marks the running one as manual, so finished comes once and
    // carries true.
    updater->check(true);
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished[0].value(0).toBool(), true);
    QCOMPARE(m_http.requests().size(), 2); // one version file, one signature
    QCOMPARE(checking.size(), 3);          // each fetch started, then the end

    // The merged flag does not outlive its check.
    QVERIFY(runCheck(*updater, false));
    // This spy has been connected since the start, so it counts this second check as well, besides
    // the spy inside runCheck().
    QCOMPARE(finished.size(), 2);
    QCOMPARE(finished[1].value(0).toBool(), false);
}

// A critical release adds "важное обновление" to the log line. The channel is the number 42, which
// is not a usable address; it is reported but does not stop the offer.
void TestUpdater::criticalReleaseLogLine()
{
    serve(manifest(u"10.0"_s, true, 42), m_key);
    auto updater = makeUpdater();
    QSignalSpy log(updater.get(), &Updater::logLine);
    QVERIFY(runCheck(*updater));
    QCOMPARE(updater->status(), int(UpdateStatus::Offered));
    QVERIFY(updater->release()->critical);
    const QString expected =
        u"Обновления: доступна версия 10.0 (у нас 0.5.8), важное обновление: "_s +
        trusted(u"/zorta-vpn.deb"_s);
    QCOMPARE(log.last().value(0).toString(), expected);
    // The rejected channel is a warning only, logged before the outcome.
    QCOMPARE(log.at(log.size() - 2).value(0).toString(),
             u"Обновления: адрес канала не принят: 42"_s);
}

// Seeding restores the time and text of an earlier check, but it must not pretend that a check has
// taken place or overwrite one that has.
void TestUpdater::seedLastCheck()
{
    auto updater = makeUpdater();
    const QDateTime earlier = QDateTime::currentDateTime().addDays(-1);
    // Without a valid time the call has no effect on lastCheck().
    updater->seedLastCheck(QDateTime(), u"ignored"_s);
    QVERIFY(!updater->lastCheck().isValid());
    updater->seedLastCheck(earlier, QString(300, u'x'));
    QCOMPARE(updater->lastCheck(), earlier);
    // The text is cut to 200 characters, here from 300.
    QCOMPARE(updater->statusText(), QString(200, u'x'));
    // The status stays None, because a seeded text is no result of this run.
    QCOMPARE(updater->status(), int(UpdateStatus::None));

    serve(manifest(u"9.1"_s), m_key);
    QVERIFY(runCheck(*updater));
    const QDateTime checked = updater->lastCheck();
    QVERIFY(checked > earlier);
    // After a check of its own the updater ignores the older values, both the time and the text.
    updater->seedLastCheck(earlier, u"old"_s);
    QCOMPARE(updater->lastCheck(), checked);
    QCOMPARE(updater->statusText(), u"Доступна версия 9.1"_s);
}

void TestUpdater::environment()
{
    QCOMPARE(platformKey(), u"linux"_s);
    QCOMPARE(platformDisplayName(u"linux"_s), u"Linux"_s);
    QCOMPARE(platformDisplayName(u"windows"_s), u"Windows"_s);
    // The expectation is read from the machine itself, so the test passes on Debian-like systems
    // and on others.
    QCOMPARE(isDebianLike(), QFile::exists(u"/etc/debian_version"_s));
    QVERIFY(manifestUrl().path().endsWith(u"/latest.json"));
    QCOMPARE(manifestUrl().scheme(), u"https"_s);
    // The space is raw in the string, but QUrl encodes it while parsing, so this overload sees a
    // proper address.
    QVERIFY(isTrustedUpdateUrl(QUrl(trusted(u"/a b.deb"_s))));
    QVERIFY(!isTrustedUpdateUrl(trusted(u"/a b.deb"_s))); // the text form must be strict
    QVERIFY(!isTrustedUpdateUrl(QUrl(u"http://"_s + trustedDomains().first())));
    QCOMPARE(UpdateSource::builtin().manifestUrl, manifestUrl());
    // The same version is written out in the log lines, the User-Agent and the up-to-date case
    // above, so raising it means changing those expectations too.
    QCOMPARE(Updater(nullptr).currentVersion(), u"0.5.8"_s);
}

// Supplies an event loop without a display, which the network requests and the waiting spies need.
QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
