// ctest-label: process

// The main window against a real controller in a temporary data directory: page switching and
// its keys, drops, links handed to the program, the service offer, closing, and the geometry it
// keeps in "ui.ini".

#include "app/appcontroller.h"
#include "fakecommands.h"
#include "model/importtext.h"
#include "model/urlpolicy.h"
#include "ui/icons.h"
#include "ui/navbar.h"
#include "ui/pages/adddialog.h"
#include "ui/pages/appspage.h"
#include "ui/pages/homepage.h"
#include "ui/pages/serverspage.h"
#include "ui/pages/settingspage.h"
#include "ui/shell/mainwindow.h"
#include "ui/toast.h"
#include "ui/uisettings.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace zorta;
using namespace zorta::ui;

namespace {

// Compared word for word with the add dialog's message label, so a change of wording in the dialog
// must be made here too.
const QString kWarning = u"Ссылка ведёт не на сайт Zorta VPN. Добавляйте подписку, только если "
                         u"знаете, откуда она."_s;

// The test build trusts localhost; port 1 refuses at once, so no fetch leaves the machine.
QString trustedUrl(const QString &path)
{
    return u"https://localhost:1"_s + path;
}

QString shareLink(const char *name)
{
    return u"trojan://pw@%1.example:443#%1"_s.arg(QLatin1String(name));
}

// Searches the whole child tree and returns the first button whose text matches exactly, or null
// when there is none. answerNextDialog() relies on the null to tell that the wanted button is not
// in the dialog.
QPushButton *buttonWithText(QWidget *parent, const QString &text)
{
    for (QPushButton *button : parent->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Straight to the window's own handling, as a drop over its background arrives there.
void deliver(QObject *window, QEvent *event)
{
    // QWidget::event() is protected while QObject::event() is public, so the call goes through a
    // QObject pointer and still reaches the window's override.
    window->event(event);
}

// What a modal dialog showed when it was answered.
struct Answered
{
    QString text;    // the add dialog's text, or the message box's text
    QString message; // the add dialog's warning, or the message box's informative text
    QStringList buttons;
    // Stays false until a dialog has been answered, which tells "no dialog came up" from "the
    // dialog was empty".
    bool seen = false;
};

} // namespace

// Each test gets a fresh data directory, controller and cleared UI settings. Windows are locals of
// the test functions, so they are gone before cleanup() destroys the controller they point to.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void construction();
    void firstFrameIconsAreTheWindowsOwn();
    void pagesAreBuiltWhenFirstShown_data();
    void pagesAreBuiltWhenFirstShown();
    void keysSwitchPages_data();
    void keysSwitchPages();
    void switchingToCurrentPageDoesNothing();
    void appsPageReturnsWhereItCameFrom();
    void pasteKey();
    void drops_data();
    void drops();
    void dropOfPipeIsSkipped();
    void trustedSubscriptionLinkImportsAtOnce();
    void untrustedLinkOpensPrefilledDialog_data();
    void untrustedLinkOpensPrefilledDialog();
    void secondLinkWhileBusyIsDropped();
    void serviceDialog_data();
    void serviceDialog();
    void serviceOffer_data();
    void serviceOffer();
    void serviceOfferWaitsForOpenDialog();
    void closeWithTrayHides();
    void closeWithoutTraySavesGeometryAndQuits();
    void offScreenGeometryComesBack();
    void hideToTrayStopsLatencyMonitoring();

private:
    std::unique_ptr<MainWindow> makeWindow(bool tray = false);
    // Answers the next modal dialog from the event loop: records it and clicks the button.
    void answerNextDialog(const QString &button, Answered *answered);
    void addProfile();

    // Declared before the controller, so that even plain member destruction ends the controller
    // before its directory is removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AppController> m_controller;
};

void TestMainWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The environment has to be in place before the controller is constructed below, so that it
    // works in the temporary directory and finds no real service socket.
    qputenv("ZORTA_DATA_DIR", m_dir->path().toUtf8());
    qputenv("ZORTA_SERVICE_PIPE", m_dir->filePath(u"no-service.sock"_s).toUtf8());
    qputenv("ZORTA_NO_SYSTEM_PROXY", "1");
    // The settings object outlives a single test. Without this a stored "window/geometry" or
    // "service/offered" from one test would change how the next one behaves.
    uiSettings()->clear();
    m_controller = std::make_unique<AppController>();
}

void TestMainWindow::cleanup()
{
    // The controller goes first, while its data directory still exists; resetting m_dir deletes
    // the directory from disk.
    m_controller.reset();
    uiSettings()->clear();
    m_dir.reset();
}

// The icons start-up renders ahead for the first frame are those a window built now draws by its
// first frame: each is in the icon cache once the window is painted.
void TestMainWindow::firstFrameIconsAreTheWindowsOwn()
{
    // Starting from an empty cache makes the size after the grab count just what this window drew.
    iconCache().clear();
    auto window = makeWindow(false);
    // Renders the window into a pixmap without showing it, which is enough to make its widgets
    // paint their icons.
    window->grab();
    const qsizetype drawn = iconCache().size();
    // The same device pixel ratio as the window's is passed, since the ratio is part of what an
    // icon is rendered for.
    const QList<IconPicture> listed = MainWindow::firstFrameIcons(window->devicePixelRatioF());
    QVERIFY(!listed.isEmpty());
    for (const IconPicture &picture : listed) {
        iconPixmap(picture.name, picture.px, picture.colour, picture.dpr);
        // Asking for an icon that is already cached leaves the size alone, while a missing one
        // would be added: with 12 drawn, a listed icon the window never used would make it 13. The
        // check runs one way, so an icon that is drawn but not listed does not fail it.
        QVERIFY2(iconCache().size() == drawn, qPrintable(picture.name));
    }
}

// The window gets a bare pointer and does not own the controller. The flag says whether there is a
// tray to hide in, which decides what closing does.
std::unique_ptr<MainWindow> TestMainWindow::makeWindow(bool tray)
{
    return std::make_unique<MainWindow>(m_controller.get(), tray);
}

// Call this before the code that opens the dialog: that code blocks in the dialog's own event
// loop, and it is this loop that runs the timer. The lambda keeps the pointer and reposts itself
// until a modal widget exists, so the Answered object must live until then.
void TestMainWindow::answerNextDialog(const QString &button, Answered *answered)
{
    QTimer::singleShot(0, this, [this, button, answered] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            // Not up yet: the dialog opens from a handler that runs after this one.
            answerNextDialog(button, answered);
            return;
        }
        answered->seen = true;
        // The two kinds of dialog keep their words in different places; the results are put into
        // the same fields so that tests can compare them alike.
        if (auto *add = qobject_cast<AddDialog *>(modal)) {
            answered->text = add->text();
            // isVisibleTo() asks whether the label itself was hidden, whatever the state of the
            // dialog around it. A hidden label is recorded as an empty message, even if it still
            // holds text.
            answered->message =
                add->messageLabel->isVisibleTo(add) ? add->messageLabel->text() : QString();
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            answered->text = box->text();
            answered->message = box->informativeText();
        }
        // The labels are collected before the click, because the click ends the dialog.
        for (QPushButton *b : modal->findChildren<QPushButton *>())
            answered->buttons << b->text();
        // If the wanted button is missing the dialog is closed all the same. The blocked caller
        // then returns and the test fails on its comparisons instead of hanging.
        QPushButton *target = buttonWithText(modal, button);
        if (target)
            target->click();
        else
            modal->close();
    });
}

// Puts a server straight into the controller's list, with no import and no dialog, for tests that
// just need the list not to be empty.
void TestMainWindow::addProfile()
{
    Profile profile;
    profile.id = u"p1"_s;
    profile.name = u"Server"_s;
    profile.protocol = u"trojan"_s;
    profile.server = u"alpha.example"_s;
    m_controller->profiles.append(profile);
}

void TestMainWindow::construction()
{
    auto w = makeWindow();
    QCOMPARE(w->objectName(), u"root"_s);
    QCOMPARE(w->windowTitle(), u"Zorta VPN"_s);
    QCOMPARE(w->minimumSize(), QSize(380, 520));
    QVERIFY(w->acceptDrops());
    // The page numbers used throughout are indexes into this stack: 0 home, 1 servers, 2 settings,
    // 3 log, 4 apps.
    QCOMPARE(w->pages->count(), 5);
    QCOMPARE(w->currentPage(), 0);
    QVERIFY(qobject_cast<HomePage *>(w->pages->widget(0)));
    QCOMPARE(w->navBar->toolTip(),
             u"Ctrl+1 — Главная, Ctrl+2 — Серверы, Ctrl+3 — Настройки, Ctrl+4 — Журнал"_s);
    QVERIFY(!w->hasOpenDialog());

    // With five pages the valid range is 0 to 4. Both 7 and -1 are ignored and leave the current
    // page as it was, rather than being clamped to the nearest one.
    w->setPage(7);
    QCOMPARE(w->currentPage(), 0);
    w->setPage(-1);
    QCOMPARE(w->currentPage(), 0);
    w->setPage(3);
    QCOMPARE(w->currentPage(), 3);
    QCOMPARE(w->navBar->current(), 3);

    // Notices reach the toast.
    w->show();
    // The second argument of the signal arrives as the toast's error state.
    Q_EMIT m_controller->notice(u"Готово"_s, true);
    QCOMPARE(w->toast->text(), u"Готово"_s);
    QVERIFY(w->toast->isError());
}

void TestMainWindow::pagesAreBuiltWhenFirstShown_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("maxWidth");
    QTest::addColumn<bool>("animated");
    // The last column chooses the way in: false goes through setPage(), true through the fading
    // switchPage(). Between them the rows show that both build a missing page.
    QTest::addRow("servers") << 1 << u"zorta::ui::ServersPage"_s << 860 << false;
    QTest::addRow("settings") << 2 << u"zorta::ui::SettingsPage"_s << 780 << true;
    QTest::addRow("logs") << 3 << u"zorta::ui::LogsPage"_s << 1280 << false;
    QTest::addRow("apps") << 4 << u"zorta::ui::AppsPage"_s << 780 << true;
}

// Only the home page exists in a new window; each other page is built, centred in its slot of
// the stack, when it is first shown, and only once.
void TestMainWindow::pagesAreBuiltWhenFirstShown()
{
    QFETCH(int, page);
    QFETCH(QString, type);
    QFETCH(int, maxWidth);
    QFETCH(bool, animated);
    addProfile();
    auto w = makeWindow();
    // Returns the page inside a slot of the stack, or null while the slot is still empty. Just
    // direct children are looked at, so a widget deeper inside a page cannot be mistaken for one.
    const auto built = [&w](int index) {
        QWidget *found = nullptr;
        for (QWidget *child :
             w->pages->widget(index)->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            // className() includes the namespace, as in "zorta::ui::LogsPage", so the end of the
            // name is tested.
            if (QByteArray(child->metaObject()->className()).endsWith("Page"))
                found = child;
        }
        return found;
    };
    for (int index = 1; index < w->pages->count(); ++index)
        QVERIFY(!built(index));
    QVERIFY(!w->serversPage);

    if (animated)
        w->switchPage(page);
    else
        w->setPage(page);
    QCOMPARE(w->currentPage(), page);
    QWidget *shown = built(page);
    QVERIFY(shown);
    QCOMPARE(QString::fromLatin1(shown->metaObject()->className()), type);
    QCOMPARE(shown->maximumWidth(), maxWidth);
    // The window's serversPage pointer is set by building page 1 and must stay null when another
    // page was built.
    QCOMPARE(w->serversPage != nullptr, page == 1);
    for (int index = 1; index < w->pages->count(); ++index) {
        if (index != page)
            QVERIFY(!built(index));
    }

    // Leaving and coming back must give the same object. The child count then rules out a second
    // widget left beside it in the slot.
    w->setPage(0);
    w->setPage(page);
    QCOMPARE(built(page), shown);
    QCOMPARE(w->pages->widget(page)->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size(), 1);

    // A page built late is wired like one built with the window.
    if (auto *settings = qobject_cast<SettingsPage *>(shown)) {
        QSignalSpy appearance(w.get(), &MainWindow::appearanceChanged);
        Q_EMIT settings->appearanceChanged();
        // wait() returns true for an emission that happens during the wait, so the window has to
        // pass the signal on later from the event loop, not from within the emit above.
        QVERIFY(appearance.wait());
    }
}

// Ctrl+1 has no row, because a new window is already on page 0 and the key would prove nothing.
// The test presses it last, to come back from the other page.
void TestMainWindow::keysSwitchPages_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("page");
    QTest::addRow("Ctrl+2") << int(Qt::Key_2) << 1;
    QTest::addRow("Ctrl+3") << int(Qt::Key_3) << 2;
    QTest::addRow("Ctrl+4") << int(Qt::Key_4) << 3;
}

void TestMainWindow::keysSwitchPages()
{
    QFETCH(int, key);
    QFETCH(int, page);
    auto w = makeWindow();
    w->presentWindow();
    // Shortcuts are matched against the active window, so a key sent before activation could be
    // lost.
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QTest::keyClick(w.get(), Qt::Key(key), Qt::ControlModifier);
    QCOMPARE(w->currentPage(), page);
    QCOMPARE(w->navBar->current(), page);
    QTest::keyClick(w.get(), Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(w->currentPage(), 0);
}

void TestMainWindow::switchingToCurrentPageDoesNothing()
{
    auto w = makeWindow();
    // Counts real page changes, which comparing currentPage() could not show when the page stays
    // the same.
    QSignalSpy changed(w->pages, &QStackedWidget::currentChanged);
    w->switchPage(0);
    QCOMPARE(changed.size(), 0);
    QVERIFY(!w->pages->currentWidget()->graphicsEffect());

    // A real switch fades the page in and drops the effect when done.
    w->switchPage(2);
    QCOMPARE(changed.size(), 1);
    // The page has changed at once, while the fade is still running on it. The effect is removed
    // from the event loop, hence the retrying check that follows.
    QVERIFY(w->pages->currentWidget()->graphicsEffect());
    QTRY_VERIFY(!w->pages->currentWidget()->graphicsEffect());
    w->switchPage(9);
    QCOMPARE(w->currentPage(), 2);
}

void TestMainWindow::appsPageReturnsWhereItCameFrom()
{
    auto w = makeWindow();
    // The home page is itself the widget in slot 0. The later pages sit inside a slot widget and
    // have to be looked up with findChild().
    auto *home = qobject_cast<HomePage *>(w->pages->widget(0));

    // Both pages are built on their first show, and come wired.
    w->setPage(2);
    auto *settings = w->pages->widget(2)->findChild<SettingsPage *>();
    QVERIFY(settings);
    // The apps page can be opened from two places, and back() returns to the one used last: first
    // 2, then 0. The second round uses the same apps page object, so its way back cannot be fixed
    // when it is built.
    Q_EMIT settings->openApps();
    QCOMPARE(w->currentPage(), 4);
    auto *apps = w->pages->widget(4)->findChild<AppsPage *>();
    QVERIFY(apps);
    Q_EMIT apps->back();
    QCOMPARE(w->currentPage(), 2);

    w->setPage(0);
    Q_EMIT home->openApps();
    QCOMPARE(w->currentPage(), 4);
    Q_EMIT apps->back();
    QCOMPARE(w->currentPage(), 0);
}

void TestMainWindow::pasteKey()
{
    auto w = makeWindow();
    w->presentWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    // Starts away from the servers page, so that arriving on page 1 shows the paste caused the
    // move.
    w->setPage(2);
    // The blank space around the link must not keep it from being recognised.
    QGuiApplication::clipboard()->setText(u"\n "_s + shareLink("alpha") + u"\n"_s);
    QTest::keySequence(w.get(), QKeySequence::Paste);
    QCOMPARE(w->currentPage(), 1);
    QCOMPARE(m_controller->profiles.size(), 1);

    // An empty clipboard opens the add dialog instead.
    w->setPage(3);
    // Text made up of blanks counts as empty.
    QGuiApplication::clipboard()->setText(u"  "_s);
    Answered answered;
    answerNextDialog(u"Отмена"_s, &answered);
    QTest::keySequence(w.get(), QKeySequence::Paste);
    QVERIFY(answered.seen);
    QCOMPARE(answered.text, QString());
    // The window moves to the servers page even though the dialog was cancelled and nothing was
    // added.
    QCOMPARE(w->currentPage(), 1);
    QCOMPARE(m_controller->profiles.size(), 1);
}

void TestMainWindow::drops_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("read");
    // 1 MiB is 1024 * 1024 = 1048576 bytes, and a file of exactly that size is still read.
    QTest::addRow("exactly 1 MiB") << qint64(1048576) << true;
    QTest::addRow("one byte more") << qint64(1048577) << false;
}

// A dropped file of servers is read up to 1 MiB; a larger one is skipped, and the drop is refused
// with a message that names the limit when nothing else was dropped with it.
void TestMainWindow::drops()
{
    QFETCH(qint64, size);
    QFETCH(bool, read);
    const QByteArray link = shareLink("alpha").toUtf8();
    QByteArray body = link + '\n';
    // Pads the file with spaces to the exact size. The link and its newline take 36 bytes, so the
    // first row adds 1048540 spaces, and the single valid link remains the file's whole content.
    body += QByteArray(size - body.size(), ' ');
    QFile file(m_dir->filePath(u"servers.txt"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(body);
    file.close();

    auto w = makeWindow();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file.fileName())});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    deliver(w.get(), &drop);
    QCOMPARE(drop.isAccepted(), read);
    QCOMPARE(w->currentPage(), read ? 1 : 0);
    QCOMPARE(m_controller->profiles.size(), read ? 1 : 0);
    const QString tooLarge = u"Файл слишком большой (больше 1 МБ)"_s;
    // Checks both directions: the message must appear for the large file and must not appear for
    // the one at the limit.
    QCOMPARE(w->toast->text() == tooLarge, !read);

    if (!read) {
        QVERIFY(w->toast->isError());
        // A file manager puts the file's address beside it as plain text: that is not taken for
        // a link that was not found.
        w->toast->clear();
        QSignalSpy notices(m_controller.get(), &AppController::notice);
        QMimeData withAddress;
        withAddress.setUrls({QUrl::fromLocalFile(file.fileName())});
        withAddress.setText(QUrl::fromLocalFile(file.fileName()).toString());
        QDropEvent again(QPointF(10, 10), Qt::CopyAction, &withAddress, Qt::LeftButton,
                         Qt::NoModifier);
        deliver(w.get(), &again);
        QVERIFY(!again.isAccepted());
        QCOMPARE(w->toast->text(), tooLarge);
        // The message about the size is the window's own. A notice from the controller would mean
        // that the address had been handed on as text to import.
        QCOMPARE(notices.size(), 0);
        QCOMPARE(m_controller->profiles.size(), 0);
    }

    // Beside a skipped file a link is still taken.
    if (!read) {
        QMimeData mixed;
        mixed.setUrls(
            {QUrl::fromLocalFile(file.fileName()), QUrl(u"https://localhost:1/dropped"_s)});
        QDropEvent second(QPointF(10, 10), Qt::CopyAction, &mixed, Qt::LeftButton, Qt::NoModifier);
        deliver(w.get(), &second);
        // One usable entry is enough for the drop to be accepted, even with the large file beside
        // it.
        QVERIFY(second.isAccepted());
        QCOMPARE(m_controller->subscriptions.size(), 1);
        QCOMPARE(m_controller->subscriptions.first().url, u"https://localhost:1/dropped"_s);
    }

    // Plain text is taken when the URLs gave nothing.
    QMimeData text;
    text.setText(shareLink("beta"));
    QDropEvent third(QPointF(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    deliver(w.get(), &third);
    QVERIFY(third.isAccepted());
    // The link adds one profile to what the file gave: 1 + 1 when it was read, 0 + 1 when it was
    // skipped. The subscription from the mixed drop is kept in a separate list.
    QCOMPARE(m_controller->profiles.size(), read ? 2 : 1);
    QCOMPARE(m_controller->profiles.last().name.isEmpty(), false);

    QMimeData blank;
    blank.setText(u" \n "_s);
    QDropEvent fourth(QPointF(10, 10), Qt::CopyAction, &blank, Qt::LeftButton, Qt::NoModifier);
    deliver(w.get(), &fourth);
    QVERIFY(!fourth.isAccepted());
}

// A named pipe would block the window forever if it were read like a file.
void TestMainWindow::dropOfPipeIsSkipped()
{
    const QString pipe = m_dir->filePath(u"pipe"_s);
    // Nobody opens the other end of the pipe, so an ordinary open for reading would not return.
    // That deliver() comes back at all is part of the test.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    auto w = makeWindow();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(pipe)});
    // With the pipe passed over, the text beside it is used, which gives the one profile expected
    // below.
    data.setText(shareLink("gamma"));
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    deliver(w.get(), &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(m_controller->profiles.size(), 1);
}

void TestMainWindow::trustedSubscriptionLinkImportsAtOnce()
{
    QVERIFY(isTrustedHttpsUrl(trustedUrl(u"/s/abc"_s)));
    QVERIFY(!isTrustedHttpsUrl(u"https://127.0.0.1:1/sub"_s));
    const QString link = u"zorta://import/"_s + trustedUrl(u"/s/abc"_s);
    const ImportText parts = classifyImportText(link);
    // One subscription URL and no other items is the case that may skip the dialog. A share link
    // beside the URL would change that, as the rows of the next test show.
    QCOMPARE(parts.subscriptionUrls, QStringList{trustedUrl(u"/s/abc"_s)});
    QVERIFY(parts.items.isEmpty());

    auto w = makeWindow();
    w->handleLink(link);
    QVERIFY(w->isVisible());
    QCOMPARE(w->currentPage(), 1);
    // No answer was queued, so a dialog opened here would have blocked handleLink() instead of
    // letting it return.
    QVERIFY(!w->importBusy);
    QCOMPARE(m_controller->subscriptions.size(), 1);
    QCOMPARE(m_controller->subscriptions.first().url, trustedUrl(u"/s/abc"_s));
}

void TestMainWindow::untrustedLinkOpensPrefilledDialog_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("prefill");
    QTest::addColumn<QString>("message");
    // The scheme is accepted in capitals, and the prefill holds the address without the import
    // wrapper.
    QTest::addRow("untrusted host")
        << u"ZORTA://import/https://127.0.0.1:1/sub"_s << u"https://127.0.0.1:1/sub"_s << kWarning;
    // The URL alone would be imported at once. Together with a share link the text goes to the
    // dialog, and with the warning, although its host is trusted.
    const QString two =
        u"rirevizo://import/"_s + trustedUrl(u"/s/1"_s) + u"\n"_s + shareLink("alpha");
    QTest::addRow("trusted URL with a share link")
        << two << trustedUrl(u"/s/1"_s) + u"\n"_s + shareLink("alpha") << kWarning;
    // A share link on its own also asks first, but carries no warning.
    QTest::addRow("plain share link") << shareLink("alpha") << shareLink("alpha") << QString();
}

void TestMainWindow::untrustedLinkOpensPrefilledDialog()
{
    QFETCH(QString, link);
    QFETCH(QString, prefill);
    QFETCH(QString, message);
    auto w = makeWindow();
    Answered answered;
    bool busyWhileOpen = false;
    // Queued ahead of the answer, so it reads the flags while the dialog is still open. After
    // handleLink() returns they have been reset.
    QTimer::singleShot(0, this, [&] { busyWhileOpen = w->importBusy && w->hasOpenDialog(); });
    answerNextDialog(u"Добавить"_s, &answered);
    w->handleLink(link);
    QVERIFY(answered.seen);
    QVERIFY(busyWhileOpen);
    QCOMPARE(answered.text, prefill);
    QCOMPARE(answered.message, message);
    QVERIFY(!w->importBusy);
    QCOMPARE(w->currentPage(), 1);
    // Each line of the prefill becomes one entry. The two-line row gives one subscription and one
    // profile, so 1 newline + 1 = 2.
    QCOMPARE(m_controller->profiles.size() + m_controller->subscriptions.size(),
             prefill.count(u'\n') + 1);
}

void TestMainWindow::secondLinkWhileBusyIsDropped()
{
    auto w = makeWindow();
    Answered answered;
    QTimer::singleShot(0, this, [&] {
        // The first dialog is open: another plain link is dropped, a trusted subscription link
        // still goes straight to the import.
        w->handleLink(shareLink("beta"));
        w->handleLink(u"zorta://subscribe/"_s + trustedUrl(u"/s/2"_s));
        // The answer is queued after both links have been handled, so the first dialog is sure to
        // be open while they arrive.
        answerNextDialog(u"Отмена"_s, &answered);
    });
    w->handleLink(shareLink("alpha"));
    QVERIFY(answered.seen);
    QCOMPARE(answered.text, shareLink("alpha"));
    // "alpha" was cancelled and "beta" was dropped, so no profile exists; the single subscription
    // is the trusted link that passed the open dialog.
    QVERIFY(m_controller->profiles.isEmpty());
    QCOMPARE(m_controller->subscriptions.size(), 1);
    QVERIFY(!w->importBusy);
}

void TestMainWindow::serviceDialog_data()
{
    QTest::addColumn<bool>("connectAfter");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("enabling");

    // The two button sets follow connectAfter: the plain offer can be put off, while a dialog
    // raised by a connection attempt offers to connect or cancel.
    const QStringList later{u"Включить"_s, u"Только браузер (прокси)"_s, u"Позже"_s};
    const QStringList now{u"Включить и подключиться"_s, u"Только браузер (прокси)"_s, u"Отмена"_s};
    QTest::addRow("offer, enable") << false << u"Включить"_s << later << u"tun"_s << true;
    QTest::addRow("offer, proxy") << false << u"Только браузер (прокси)"_s << later << u"proxy"_s
                                  << false;
    // Putting it off or cancelling leaves the mode at "tun", which is what a fresh controller
    // starts with. Choosing the browser is what changes it to "proxy".
    QTest::addRow("offer, later") << false << u"Позже"_s << later << u"tun"_s << false;
    QTest::addRow("needed, enable and connect")
        << true << u"Включить и подключиться"_s << now << u"tun"_s << true;
    QTest::addRow("needed, proxy")
        << true << u"Только браузер (прокси)"_s << now << u"proxy"_s << false;
    QTest::addRow("needed, cancel") << true << u"Отмена"_s << now << u"tun"_s << false;
}

void TestMainWindow::serviceDialog()
{
    QFETCH(bool, connectAfter);
    QFETCH(QString, button);
    QFETCH(QStringList, buttons);
    QFETCH(QString, mode);
    QFETCH(bool, enabling);

    // The service command goes to stand-ins for pkexec and systemctl, with an installed unit.
    test::FakeCommands fake;
    QVERIFY(fake.add(u"pkexec"_s) && fake.add(u"systemctl"_s));
    const QString unitDir = m_dir->filePath(u"units"_s);
    QVERIFY(QDir().mkpath(unitDir));
    // An empty file is enough, as the unit just has to exist under this name.
    QFile unit(unitDir + u"/zorta-vpn.service"_s);
    QVERIFY(unit.open(QIODevice::WriteOnly));
    unit.close();
    m_controller->serviceUnitPaths.unitDirs = {unitDir};
    m_controller->serviceUnitPaths.systemdRunDir = m_dir->path();
    // Nothing creates this file, so the unit looks installed but not enabled.
    m_controller->serviceUnitPaths.enabledMarker = m_dir->filePath(u"not-enabled"_s);
    m_controller->serviceUnitPaths.toolDirs = {fake.binDir()};

    auto w = makeWindow();
    Answered answered;
    bool openWhileShown = false;
    // Runs inside the first dialog and before its answer. If the second request opened another
    // dialog, showServiceDialog() would block in here.
    QTimer::singleShot(0, this, [&] {
        openWhileShown = w->serviceDialogOpen && w->hasOpenDialog();
        // A second request while it is open changes nothing.
        w->showServiceDialog(connectAfter);
    });
    answerNextDialog(button, &answered);
    w->showServiceDialog(connectAfter);
    QVERIFY(answered.seen);
    QVERIFY(openWhileShown);
    QVERIFY(w->isVisible());
    QVERIFY(!w->serviceDialogOpen);
    QCOMPARE(answered.text, u"Режим «Весь трафик» направляет через VPN все программы компьютера. "
                            u"Для этого нужна служба Zorta VPN — она ставится вместе с пакетом "
                            u"программы."_s);
    QCOMPARE(answered.message,
             u"Если служба отключена, её можно включить: система попросит пароль администратора "
             u"— это единственный раз. Дальше подключение будет работать без запросов и не "
             u"оборвётся, если закрыть окно."_s);
    // findChildren() does not follow the order on screen, so both lists are sorted and compared as
    // sets of labels.
    QStringList shown = answered.buttons;
    QStringList expected = buttons;
    shown.sort();
    expected.sort();
    QCOMPARE(shown, expected);
    QCOMPARE(m_controller->settings.mode, mode);
    // Declining must start nothing: no busy count and no call to pkexec.
    if (!enabling) {
        QCOMPARE(m_controller->serviceBusy, 0);
        QVERIFY(fake.calls(u"pkexec"_s).isEmpty());
        return;
    }
    // The count goes up before showServiceDialog() returns, while the command itself runs later.
    // That is why the call is awaited below but these two values are checked directly.
    QCOMPARE(m_controller->serviceBusy, 1);
    QCOMPARE(m_controller->pendingServiceConnect, connectAfter);
    QTRY_COMPARE(fake.calls(u"pkexec"_s).size(), 1);
    // The first recorded argument is left out of the comparison; the rest must be exactly this
    // command line.
    QCOMPARE(fake.calls(u"pkexec"_s).first().mid(1),
             (QStringList{u"enable"_s, u"--now"_s, u"zorta-vpn.service"_s}));
    QTRY_COMPARE(m_controller->serviceBusy, 0);
}

void TestMainWindow::serviceOffer_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("root");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<bool>("profile");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("offer");
    // This row meets every condition; each row below breaks exactly one of them and so must
    // suppress the offer.
    QTest::addRow("all hold") << u"tun"_s << false << false << false << true << true << true;
    QTest::addRow("proxy mode") << u"proxy"_s << false << false << false << true << true << false;
    QTest::addRow("installed") << u"tun"_s << true << false << false << true << true << false;
    QTest::addRow("root") << u"tun"_s << false << true << false << true << true << false;
    QTest::addRow("offered before") << u"tun"_s << false << false << true << true << true << false;
    QTest::addRow("no profiles") << u"tun"_s << false << false << false << false << true << false;
    QTest::addRow("hidden") << u"tun"_s << false << false << false << true << false << false;
}

void TestMainWindow::serviceOffer()
{
    QFETCH(QString, mode);
    QFETCH(bool, installed);
    QFETCH(bool, root);
    QFETCH(bool, offered);
    QFETCH(bool, profile);
    QFETCH(bool, visible);
    QFETCH(bool, offer);

    m_controller->updateSettings(QJsonObject{{u"mode"_s, mode}});
    m_controller->serviceInstalled = installed;
    m_controller->isRoot = root;
    if (offered)
        uiSettings()->setValue(u"service/offered"_s, true);
    if (profile)
        addProfile();
    auto w = makeWindow();
    if (visible)
        w->show();
    Answered answered;
    // Queued just when a dialog is expected. Otherwise the helper would keep reposting itself
    // after this test and write to an Answered object that no longer exists.
    if (offer)
        answerNextDialog(u"Позже"_s, &answered);
    w->offerServiceOnce();
    QCOMPARE(answered.seen, offer);
    // The mark is written when the offer is really shown. A condition that fails leaves it unset,
    // so the offer can still come later.
    QCOMPARE(uiSettings()->contains(u"service/offered"_s), offer || offered);
    if (offer) {
        // Once only.
        w->offerServiceOnce();
        QVERIFY(!w->serviceDialogOpen);
    }
}

// With the service dialog open the offer waits, then marks itself and shows its own dialog.
void TestMainWindow::serviceOfferWaitsForOpenDialog()
{
    m_controller->serviceInstalled = false;
    m_controller->isRoot = false;
    addProfile();
    auto w = makeWindow();
    w->show();
    Answered first;
    Answered offer;
    QTimer::singleShot(0, this, [&] {
        w->offerServiceOnce(); // retried in 3 s
        // An offer that has to wait must not be marked as made, or it would be lost.
        QVERIFY(!uiSettings()->contains(u"service/offered"_s));
        // The delay keeps the first dialog open for a while after the offer was turned away.
        QTimer::singleShot(200, this, [&] { answerNextDialog(u"Отмена"_s, &first); });
    });
    w->showServiceDialog(true);
    QVERIFY(first.seen);
    QVERIFY(first.buttons.contains(u"Включить и подключиться"_s));
    // The first dialog is closed by now. This answer keeps polling until the retry opens the
    // offer, and the different buttons tell the two dialogs apart.
    answerNextDialog(u"Позже"_s, &offer);
    // The retry comes after 3 s, so the limit is set well above that, and above the default 5 s of
    // QTRY_VERIFY.
    QTRY_VERIFY_WITH_TIMEOUT(offer.seen, 10000);
    QVERIFY(offer.buttons.contains(u"Включить"_s));
    QVERIFY(uiSettings()->value(u"service/offered"_s).toBool());
}

void TestMainWindow::closeWithTrayHides()
{
    auto w = makeWindow(true);
    w->show();
    QSignalSpy closed(w.get(), &MainWindow::closedToTray);
    QSignalSpy hidden(w.get(), &MainWindow::hiddenToTray);
    // close() returns false because the window refuses the close event and hides itself instead.
    QVERIFY(!w->close());
    QVERIFY(!w->isVisible());
    QCOMPARE(closed.size(), 1);
    QCOMPARE(hidden.size(), 1);
    // The geometry is saved on this way out too, although the window lives on.
    QVERIFY(uiSettings()->contains(u"window/geometry"_s));
}

void TestMainWindow::closeWithoutTraySavesGeometryAndQuits()
{
    auto w = makeWindow(false);
    w->show();
    w->setGeometry(30, 40, 420, 540);
    // Read back instead of using the requested numbers, because the platform may place the window
    // differently.
    const QRect geometry = w->geometry();
    QSignalSpy closed(w.get(), &MainWindow::closedToTray);
    // The close is accepted; the quit that follows ends only a running application.
    QVERIFY(w->close());
    QCOMPARE(closed.size(), 0);
    QVERIFY(!uiSettings()->value(u"window/geometry"_s).toByteArray().isEmpty());

    // The next window (the next run) comes back at the same place and size.
    uiSettings()->sync();
    // The saved geometry is applied in the constructor: the new window has the old position before
    // it is ever shown.
    auto next = makeWindow(false);
    QCOMPARE(next->geometry(), geometry);
}

void TestMainWindow::offScreenGeometryComesBack()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    {
        QWidget probe;
        // 2000 pixels beyond the lower right corner, as if saved on a screen that is no longer
        // there. The size is above the window's 380 x 520 minimum, so it can be restored
        // unchanged.
        probe.setGeometry(area.right() + 2000, area.bottom() + 2000, 400, 530);
        uiSettings()->setValue(u"window/geometry"_s, probe.saveGeometry());
    }
    auto w = makeWindow();
    // The whole frame, title bar included, must fit in the available area. The size check after it
    // shows that the window was moved and not shrunk.
    QVERIFY2(area.contains(w->frameGeometry()),
             qPrintable(u"%1,%2 %3x%4"_s.arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height())));
    QCOMPARE(w->size(), QSize(400, 530));
}

void TestMainWindow::hideToTrayStopsLatencyMonitoring()
{
    auto w = makeWindow(true);
    w->show();
    // Showing the window is enough to start the monitoring; no call in the test turns it on.
    QVERIFY(m_controller->latencyMonitoring);
    QSignalSpy hidden(w.get(), &MainWindow::hiddenToTray);
    // Called directly, without a close, so stopping the monitoring belongs to hiding itself and
    // not to the close handling.
    w->hideToTray();
    QVERIFY(!w->isVisible());
    QVERIFY(!m_controller->latencyMonitoring);
    QCOMPARE(hidden.size(), 1);
}

// Supplies main() with a QApplication. The moc output is included after it because the Q_OBJECT
// class is declared in this source and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
