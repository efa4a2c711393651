// ctest-label: process

// The update banner and the release dialog: their state tables, and a real checker and installer
// against local servers for the offer, the dismissal, a silent download and a failed one.

#include "../update/signingkey.h"
#include "httptestserver.h"
#include "testca.h"
#include "ui/iconlabel.h"
#include "ui/progressline.h"
#include "ui/releasedialog.h"
#include "ui/theme.h"
#include "ui/uisettings.h"
#include "ui/updatebanner.h"
#include "update/updateinstaller.h"
#include "update/updater.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace zorta;
using namespace zorta::ui;
using zorta::test::HttpTestResponse;
using zorta::test::HttpTestServer;
using zorta::test::SigningKey;

namespace {

// Tests the update banner and the release dialog at two levels. The table tests build a
// ReleaseInfo and an InstallSnapshot by hand and pass them straight to the widgets, with no
// network involved. The last two tests go the whole way: serve() publishes a signed manifest on
// the HTTP server, the Updater fetches it, and the widgets follow the Updater and an
// UpdateInstaller that asks the HTTPS server for the package. The servers, the key and the
// certificate authority are set up once in initTestCase(), while the stored dismissal is cleared
// before each test.
ReleaseInfo release(const QString &version, bool critical = false)
{
    ReleaseInfo info;
    info.version = version;
    info.url = u"https://localhost/zorta-vpn.deb"_s;
    info.sha256 = QString(64, u'a');
    info.notes = u"Исправления"_s;
    info.critical = critical;
    return info;
}

// Finds a button by its visible text, for buttons that the tests do not reach through a member.
// The search covers nested children and returns null when nothing matches, which
// dialogNotesAndChannel() uses to show that a button is absent.
QPushButton *pushButton(QWidget *parent, const QString &text)
{
    for (QPushButton *button : parent->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Spells out the sheet the widgets are expected to carry, compared as exact text. QColor::name()
// leaves out alpha, so AMBER gives "color: #ffc857;".
QString colourSheet(const QColor &colour)
{
    return u"color: %1;"_s.arg(colour.name());
}

} // namespace

class TestUpdateUi : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls this before each test function and also before each data row, unlike
    // initTestCase(), which runs once.
    void init();
    void bannerStates_data();
    void bannerStates();
    void bannerDismissed();
    void dialogStates_data();
    void dialogStates();
    void dialogPackageKind_data();
    void dialogPackageKind();
    void dialogNotesAndChannel();
    void progressLinePaintsQuarterForUnknownSize();
    void offerDismissAndNotes();
    void silentDownloadThenFailure();

private:
    void serve(const QString &version, bool critical);

    // Holds the preferences file for the whole run and is deleted together with the test object.
    QTemporaryDir m_dir;
    // Signs the manifest in serve(). Its public half goes to the Updater, so the two must come
    // from the same key pair.
    SigningKey m_key;
    // Serves the manifest and its signature; the package comes from the HTTPS server.
    HttpTestServer m_http;
    HttpTestServer m_https;
    zorta::test::TestCa m_ca;
};

void TestUpdateUi::initTestCase()
{
    // Comes before the first uiSettings() call, which is in init(), so that a dismissal is never
    // written to the real preferences.
    qputenv("ZORTA_DATA_DIR", m_dir.path().toUtf8());
    m_key = SigningKey::generate();
    QVERIFY(m_http.start());
    // The authority has to exist before it can be trusted or issue the server configuration used
    // below.
    QVERIFY2(m_ca.create(), qPrintable(m_ca.error()));
    m_ca.trustInProcess();
    QVERIFY(m_https.start(m_ca.serverConfiguration()));
}

void TestUpdateUi::cleanupTestCase()
{
    // The trust was added for the whole process, so it is taken back explicitly.
    m_ca.untrustInProcess();
}

void TestUpdateUi::init()
{
    // A version stored by an earlier test would keep the banner hidden for a non-critical release
    // of that version, and most tables here offer 9.1.
    uiSettings()->remove(u"update/dismissed"_s);
}

// Replaces the manifest and its signature together. Call it before Updater::check(), and again to
// publish another version.
void TestUpdateUi::serve(const QString &version, bool critical)
{
    const QString package = m_https.url(u"/zorta-vpn.deb"_s, u"localhost"_s).toString();
    // The deb and tar.gz fields point to the same package, so the choice between them does not
    // change which path is requested. Neither test that calls serve() lets a download finish, so
    // no file has to match the digest.
    const QJsonObject section{{"version", version},
                              {"url", package},
                              {"urlTarGz", package},
                              {"sha256", QString(64, u'a')},
                              {"sha256TarGz", QString(64, u'a')},
                              {"critical", critical},
                              {"notes", "Исправления"}};
    // The bytes are kept in a variable because the signature covers them exactly: what is signed
    // must be what is served.
    const QByteArray file = QJsonDocument(QJsonObject{{"linux", section}}).toJson();
    m_http.setResponse("/latest.json", HttpTestResponse{200, {}, file, 0});
    // The signature is published as Base64 text with a newline at the end, not as raw bytes.
    QByteArray signature = m_key.sign(file).toBase64();
    signature.append('\n');
    m_http.setResponse("/latest.json.sig", HttpTestResponse{200, {}, signature, 0});
}

// Installer state for the offered release 9.1 (or for another one) against what the banner shows.
void TestUpdateUi::bannerStates_data()
{
    QTest::addColumn<bool>("hasInstaller");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("sameTarget");
    QTest::addColumn<bool>("critical");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("subtitleSheet");
    // Hidden needs a value of its own, because -1 is a real progress value and means that the size
    // is unknown.
    QTest::addColumn<int>("progress"); // -100: hidden
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("later");

    const QString plain = u"Подписки и настройки при обновлении сохранятся."_s;
    const QString urgent = u"Важное обновление — установите его как можно скорее."_s;
    // An arbitrary text that is passed in as the installer's status. A row expects it only where
    // the banner should repeat the installer instead of using its own wording.
    const QString status = u"состояние установщика"_s;
    // MUTED follows the theme, but nothing in this file selects a palette, so the table and the
    // banner see the same colour.
    const QString muted = colourSheet(MUTED);
    QTest::addRow("idle") << true << 0 << true << false << -1 << plain << muted << -100 << true
                          << u"Обновить"_s << true;
    // A critical release changes the text and its colour to amber and takes away the "later"
    // button, but installing works as usual.
    QTest::addRow("idle critical") << true << 0 << true << true << -1 << urgent
                                   << colourSheet(AMBER) << -100 << true << u"Обновить"_s << false;
    QTest::addRow("downloading, 40 percent") << true << 1 << true << false << 40 << status << muted
                                             << 40 << false << u"Обновляем…"_s << false;
    QTest::addRow("downloading, size unknown") << true << 1 << true << false << -1 << status
                                               << muted << -1 << false << u"Обновляем…"_s << false;
    QTest::addRow("verifying") << true << 2 << true << false << 100 << status << muted << 100
                               << false << u"Обновляем…"_s << false;
    // A finished download looks like the idle state: the bar is gone and the button waits for the
    // user to start the installation.
    QTest::addRow("downloaded") << true << 3 << true << false << 100 << plain << muted << -100
                                << true << u"Обновить"_s << true;
    // From here on the bar stays full whatever the installer reports: 7 percent goes in and 100 is
    // shown.
    QTest::addRow("installing") << true << 4 << true << false << 7 << status << muted << 100
                                << false << u"Обновляем…"_s << false;
    QTest::addRow("installed") << true << 5 << true << false << 100 << status << muted << 100
                               << false << u"Обновляем…"_s << false;
    // After a failure the button works again as a retry and the release may be put off. The 3
    // percent that was reached is not shown.
    QTest::addRow("failed") << true << 6 << true << false << 3 << status << colourSheet(DANGER)
                            << -100 << true << u"Повторить"_s << true;
    // The installer is busy with 9.0 while the banner offers 9.1, so its state, text and 40
    // percent are all ignored and the row equals the idle one.
    QTest::addRow("other release downloading") << true << 1 << false << false << 40 << plain
                                               << muted << -100 << true << u"Обновить"_s << true;
    // Without an installer only the install button is disabled; the offer can still be postponed.
    QTest::addRow("no installer") << false << 0 << true << false << -1 << plain << muted << -100
                                  << false << u"Обновить"_s << true;
}

void TestUpdateUi::bannerStates()
{
    QFETCH(bool, hasInstaller);
    QFETCH(int, state);
    QFETCH(bool, sameTarget);
    QFETCH(bool, critical);
    QFETCH(int, percent);
    QFETCH(QString, subtitle);
    QFETCH(QString, subtitleSheet);
    QFETCH(int, progress);
    QFETCH(bool, enabled);
    QFETCH(QString, button);
    QFETCH(bool, later);

    // No check is started here. The Updater only satisfies the constructor, and the state arrives
    // through showState().
    Updater updater(UpdateSource{}, nullptr);
    UpdateBanner banner(&updater, nullptr);
    QVERIFY(banner.isHidden());

    // The last field is the version the installer is working on. It matches the offered 9.1 or,
    // for the "other release" row, is 9.0.
    InstallSnapshot install{hasInstaller, state, u"состояние установщика"_s, percent,
                            sameTarget ? u"9.1"_s : u"9.0"_s};
    banner.showState(release(u"9.1"_s, critical), install);
    QVERIFY(!banner.isHidden());
    QCOMPARE(banner.title->text(), u"Доступна версия 9.1"_s);
    QCOMPARE(banner.accessibleName(), u"Доступна версия 9.1"_s);
    QCOMPARE(banner.subtitle->text(), subtitle);
    QCOMPARE(banner.subtitle->styleSheet(), subtitleSheet);
    QCOMPARE(banner.progress->isHidden(), progress == -100);
    // A hidden bar may hold any value, so the value is compared only when the bar is shown.
    if (progress != -100)
        QCOMPARE(banner.progress->value, progress);
    QCOMPARE(banner.installButton->isEnabled(), enabled);
    QCOMPARE(banner.installButton->text(), button);
    // isHidden() reflects the widget's own flag, so the check does not depend on whether the
    // window has reached the screen.
    QCOMPARE(!banner.laterButton->isHidden(), later);
    QCOMPARE(banner.critical, critical);
}

void TestUpdateUi::bannerDismissed()
{
    Updater updater(UpdateSource{}, nullptr);
    UpdateBanner banner(&updater, nullptr);
    uiSettings()->setValue(u"update/dismissed"_s, u"9.1"_s);
    // The stored version equals the offered one and the release is not critical, so the banner
    // stays away.
    banner.showState(release(u"9.1"_s), {});
    QVERIFY(banner.isHidden());
    // The same version marked critical overrides the stored dismissal and cannot be put off again.
    banner.showState(release(u"9.1"_s, true), {});
    QVERIFY(!banner.isHidden());
    QVERIFY(banner.laterButton->isHidden());
    // Only the dismissed version is suppressed: 9.2 differs from the stored 9.1. With no release
    // at all, the next call hides the banner.
    banner.showState(release(u"9.2"_s), {});
    QVERIFY(!banner.isHidden());
    banner.showState(std::nullopt, {});
    QVERIFY(banner.isHidden());
}

void TestUpdateUi::dialogStates_data()
{
    QTest::addColumn<bool>("hasInstaller");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("sameTarget");
    // Chooses what the hint shows: the installer's status text when true, the dialog's own
    // installText when false.
    QTest::addColumn<bool>("statusShown");
    QTest::addColumn<bool>("danger");
    QTest::addColumn<bool>("progress");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("button");
    // The manual download is offered where the installer cannot help: after it failed on this
    // release, or when there is none.
    QTest::addColumn<bool>("download");

    QTest::addRow("idle") << true << 0 << true << false << false << false << true << u"Обновить"_s
                          << false;
    QTest::addRow("downloading") << true << 1 << true << true << false << true << false
                                 << u"Обновляем…"_s << false;
    QTest::addRow("downloaded") << true << 3 << true << false << false << false << true
                                << u"Обновить"_s << false;
    QTest::addRow("installed") << true << 5 << true << true << false << true << false
                               << u"Обновляем…"_s << false;
    QTest::addRow("failed") << true << 6 << true << true << true << false << true << u"Повторить"_s
                            << true;
    // The failure belongs to 9.0, so the dialog for 9.1 shows neither the error nor the manual
    // download.
    QTest::addRow("other release failed")
        << true << 6 << false << false << false << false << true << u"Обновить"_s << false;
    QTest::addRow("no installer") << false << 0 << true << false << false << false << false
                                  << u"Обновить"_s << true;
}

void TestUpdateUi::dialogStates()
{
    QFETCH(bool, hasInstaller);
    QFETCH(int, state);
    QFETCH(bool, sameTarget);
    QFETCH(bool, statusShown);
    QFETCH(bool, danger);
    QFETCH(bool, progress);
    QFETCH(bool, enabled);
    QFETCH(QString, button);
    QFETCH(bool, download);

    ReleaseDialog dialog(release(u"9.1"_s), u"0.5.8"_s, nullptr);
    dialog.showInstallState(
        InstallSnapshot{hasInstaller, state, u"состояние"_s, 50, sameTarget ? u"9.1"_s : u"9.0"_s});
    QCOMPARE(dialog.hint->text(), statusShown ? u"состояние"_s : dialog.installText);
    // The normal hint has an empty sheet here, unlike the banner's subtitle, which is given the
    // MUTED colour.
    QCOMPARE(dialog.hint->styleSheet(), danger ? colourSheet(DANGER) : QString());
    QCOMPARE(!dialog.progress->isHidden(), progress);
    QCOMPARE(dialog.installButton->isEnabled(), enabled);
    QCOMPARE(dialog.installButton->text(), button);
    QCOMPARE(!dialog.downloadButton->isHidden(), download);
}

void TestUpdateUi::dialogPackageKind_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("starts");
    QTest::addRow("deb") << u"https://x.example/a/zorta-vpn.deb"_s << u"«Обновить» скачает пакет"_s;
    // Neither the case of the extension nor a query after it may change the result.
    QTest::addRow("DEB in capitals")
        << u"https://x.example/ZORTA.DEB?x=1"_s << u"«Обновить» скачает пакет"_s;
    QTest::addRow("tar.gz") << u"https://x.example/zorta-vpn.tar.gz"_s
                            << u"«Обновить» скачает архив"_s;
    // %2E is an encoded dot, so the name has to be decoded to zorta.tar.gz before its ending is
    // compared.
    QTest::addRow("encoded name") << u"https://x.example/zorta%2Etar%2Egz"_s
                                  << u"«Обновить» скачает архив"_s;
    QTest::addRow("exe") << u"https://x.example/setup.exe"_s << u"«Обновить» скачает установщик"_s;
    // Only the last path segment counts. Here it is "setup", which has no known package ending and
    // gets the installer wording, as the exe does.
    QTest::addRow("deb in a folder")
        << u"https://x.example/a.deb/setup"_s << u"«Обновить» скачает установщик"_s;
}

void TestUpdateUi::dialogPackageKind()
{
    QFETCH(QString, url);
    QFETCH(QString, starts);
    ReleaseInfo info = release(u"9.1"_s);
    info.url = url;
    ReleaseDialog dialog(info, u"0.5.8"_s, nullptr);
    QVERIFY2(dialog.installText.startsWith(starts), qPrintable(dialog.installText));
    QCOMPARE(dialog.hint->text(), dialog.installText);
    // The tooltip shows the address as it was given, still encoded, even though the package kind
    // is judged by the decoded name.
    QCOMPARE(dialog.installButton->toolTip(), url);
}

void TestUpdateUi::dialogNotesAndChannel()
{
    ReleaseInfo info = release(u"9.1"_s, true);
    // Empty notes must produce the replacement text that the loop below searches for among the
    // labels.
    info.notes.clear();
    info.channel = u"https://example.com/channel"_s;
    ReleaseDialog plain(info, u"0.5.8"_s, nullptr);
    QLabel *notes = nullptr;
    QStringList texts;
    for (QLabel *label : plain.findChildren<QLabel *>()) {
        texts << label->text();
        if (label->text() == u"Описание изменений не указано."_s)
            notes = label;
    }
    QVERIFY(notes);
    QCOMPARE(notes->styleSheet(), colourSheet(MUTED));
    QVERIFY(texts.contains(u"Сейчас установлена версия 0.5.8"_s));
    QVERIFY(texts.contains(u"Важное обновление — установите его как можно скорее."_s));
    // A channel address on another host gives no button, while the t.me address below does.
    QVERIFY(!pushButton(&plain, u"Открыть Telegram-канал"_s));

    info.channel = u"https://t.me/zorta"_s;
    // A second dialog is built because changing info does not affect one that already exists.
    ReleaseDialog withChannel(info, u"0.5.8"_s, nullptr);
    QPushButton *channel = pushButton(&withChannel, u"Открыть Telegram-канал"_s);
    QVERIFY(channel);
    QCOMPARE(channel->toolTip(), info.channel);
    QCOMPARE(withChannel.downloadButton->toolTip(), downloadPageUrl().toString());
}

void TestUpdateUi::progressLinePaintsQuarterForUnknownSize()
{
    ProgressLine line;
    line.resize(200, 4);
    // Counts the green pixels along row 2 of the 4 pixel high line. GREEN has red 67 and green
    // 238, so it passes both limits. grab() renders the widget afresh on each call, without
    // showing it.
    const auto greenColumns = [&line] {
        const QImage image = line.grab().toImage();
        int columns = 0;
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, 2).green() > 150 && image.pixelColor(x, 2).red() < 150)
                ++columns;
        }
        return columns;
    };
    line.value = -1;
    // A quarter of 200 is 50 columns. The small tolerance, here and below, leaves room for the
    // ends of the bar.
    QVERIFY(qAbs(greenColumns() - 50) <= 2);
    line.value = 100;
    QVERIFY(greenColumns() >= 198);
    line.value = 0;
    QVERIFY(greenColumns() <= 1);
}

void TestUpdateUi::offerDismissAndNotes()
{
    Updater updater(UpdateSource{m_http.url(u"/latest.json"_s), {m_key.publicKey}, 10000}, nullptr);
    QTemporaryDir updates;
    UpdateInstaller installer(updates.path());
    QWidget window;
    // The window owns the banner. Being declared last, it is destroyed first, so the banner is
    // gone before the updater and installer it was given.
    auto *banner = new UpdateBanner(&updater, &installer, &window);
    QVERIFY(banner->isHidden());

    serve(u"9.1"_s, false);
    // Connected before check(), so the end of the check cannot be missed.
    QSignalSpy finished(&updater, &Updater::finished);
    updater.check(true);
    QVERIFY(finished.wait(20000));
    QVERIFY2(updater.release(), qPrintable(updater.statusText()));
    QVERIFY(!banner->isHidden());
    QCOMPARE(banner->title->text(), u"Доступна версия 9.1"_s);

    // The notes open window-modal on the banner's window and delete themselves when closed.
    window.show();
    pushButton(banner, u"Что нового"_s)->click();
    auto *dialog = window.findChild<ReleaseDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    // Becomes null once the dialog is deleted, whereas the plain pointer would dangle. QTRY_VERIFY
    // keeps the event loop running, which a deferred deletion needs.
    QPointer<ReleaseDialog> guard(dialog);
    pushButton(dialog, u"Закрыть"_s)->click();
    QTRY_VERIFY(guard.isNull());

    // Postponing hides the banner at once and stores the version, which is why the newer 9.2 below
    // brings it back.
    banner->laterButton->click();
    QVERIFY(banner->isHidden());
    QCOMPARE(uiSettings()->value(u"update/dismissed"_s).toString(), u"9.1"_s);

    serve(u"9.2"_s, false);
    finished.clear();
    updater.check(true);
    QVERIFY(finished.wait(20000));
    QVERIFY(!banner->isHidden());
    QCOMPARE(banner->title->text(), u"Доступна версия 9.2"_s);
}

void TestUpdateUi::silentDownloadThenFailure()
{
    Updater updater(UpdateSource{m_http.url(u"/latest.json"_s), {m_key.publicKey}, 10000}, nullptr);
    QTemporaryDir updates;
    UpdateInstaller installer(updates.path());
    UpdateBanner banner(&updater, &installer);
    serve(u"9.1"_s, true);
    QSignalSpy finished(&updater, &Updater::finished);
    updater.check(true);
    QVERIFY(finished.wait(20000));
    QVERIFY2(updater.release(), qPrintable(updater.statusText()));
    // Created after the check because it copies the found release. It shares the installer with
    // the banner, so a click in one must show up in the other.
    ReleaseDialog dialog(*updater.release(), updater.currentVersion(), &installer);

    // The server never answers: downloading without a known size.
    m_https.setResponse("/zorta-vpn.deb", HttpTestResponse{200, {}, {}, -1});
    banner.installButton->click();
    // The state is polled because the download runs through the event loop.
    QTRY_COMPARE(installer.state(), int(InstallerState::Downloading));
    QVERIFY(!banner.progress->isHidden());
    QCOMPARE(banner.progress->value, -1);
    QVERIFY(!banner.installButton->isEnabled());
    QCOMPARE(banner.installButton->text(), u"Обновляем…"_s);
    QVERIFY(!dialog.installButton->isEnabled());
    QCOMPARE(dialog.hint->text(), installer.statusText());
    const int requests = int(m_https.requests().size());
    // Starting the same release again during its download must neither change the state nor send a
    // second request.
    startUpdate(&installer, *updater.release());
    QCOMPARE(installer.state(), int(InstallerState::Downloading));
    QCOMPARE(int(m_https.requests().size()), requests);

    // A second installer fails at once on a missing package: "Повторить" in red.
    m_https.setResponse("/zorta-vpn.deb", HttpTestResponse{404, {}, {}, 0});
    // A separate directory keeps this installer apart from the first one, which is still
    // downloading.
    QTemporaryDir otherUpdates;
    UpdateInstaller failing(otherUpdates.path());
    UpdateBanner failedBanner(&updater, &failing);
    ReleaseDialog failedDialog(*updater.release(), updater.currentVersion(), &failing);
    // This time the update starts from the dialog, and the banner has to follow through the
    // installer they share.
    failedDialog.installButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(failing.state(), int(InstallerState::Failed), 20000);
    QCOMPARE(failedBanner.installButton->text(), u"Повторить"_s);
    QVERIFY(failedBanner.installButton->isEnabled());
    QCOMPARE(failedBanner.subtitle->text(), failing.statusText());
    QCOMPARE(failedBanner.subtitle->styleSheet(), colourSheet(DANGER));
    // The "failed" row of the table keeps this button; here the release is critical, so it stays
    // hidden even after a failure.
    QVERIFY(failedBanner.laterButton->isHidden()); // critical
    QVERIFY(!failedDialog.downloadButton->isHidden());
    QCOMPARE(failedDialog.hint->styleSheet(), colourSheet(DANGER));
}

// Provides the QApplication that the widgets need, and an event loop is run inside the waiting
// macros and spies.
QTEST_MAIN(TestUpdateUi)
#include "tst_updateui.moc"
