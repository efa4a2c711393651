// ctest-label: process

// The apps page on the real controller (its own data directory): what it draws for each mode and
// list, the list operations as they reach the stored settings, the rows' remembered paths and
// icons, and the picker of running programs, fed by real processes started here.

#include "ui/pages/appspage.h"

#include "app/appcontroller.h"
#include "app/controllerenv.h"
#include "platform/systemqueries.h"
#include "ui/icons.h"
#include "ui/segmented.h"
#include "ui/theme.h"
#include "ui/uisettings.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using zorta::AppController;
using zorta::ui::AppsPage;

namespace {

// The rows still in the list (the old ones are deleted later).
QList<QWidget *> shownRows(const AppsPage &page)
{
    QList<QWidget *> result;
    for (int i = 0; i < page.listLayout->count(); ++i) {
        QWidget *w = page.listLayout->itemAt(i)->widget();
        if (w && w->objectName() == u"appRow")
            result.append(w);
    }
    return result;
}

QStringList rowTexts(QWidget *row)
{
    QStringList texts;
    for (QLabel *label : row->findChildren<QLabel *>()) {
        if (!label->text().isEmpty())
            texts.append(label->text());
    }
    return texts;
}

QJsonObject appsPatch(const QStringList &apps)
{
    return {{u"apps"_s, QJsonArray::fromStringList(apps)}};
}

} // namespace

class TestAppsPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void drawsModeAndList_data();
    void drawsModeAndList();
    void redrawsOnlyOnChange();
    void modeFromSelector();
    void addApps_data();
    void addApps();
    void removeIsExact();
    void rowPathsAndIcons();
    void iconCacheBound();
    void picker();
    void screenshot();

private:
    void set(const QString &mode, const QString &appMode, const QStringList &apps);

    std::unique_ptr<zorta::test::ControllerEnv> m_env;
    std::unique_ptr<AppController> m_controller;
    std::unique_ptr<AppsPage> m_page;
};

void TestAppsPage::initTestCase()
{
    m_env = std::make_unique<zorta::test::ControllerEnv>();
}

void TestAppsPage::init()
{
    zorta::ui::uiSettings()->clear();
    m_controller = m_env->make();
    set(u"tun"_s, u"include"_s, {});
    m_page = std::make_unique<AppsPage>(m_controller.get());
    m_page->resize(420, 640);
}

void TestAppsPage::cleanup()
{
    m_page.reset();
    m_controller.reset();
}

void TestAppsPage::set(const QString &mode, const QString &appMode, const QStringList &apps)
{
    m_controller->updateSettings({{u"mode"_s, mode}});
    m_controller->updateSettings({{u"appMode"_s, appMode}});
    m_controller->updateSettings(appsPatch(apps));
}

void TestAppsPage::drawsModeAndList_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("appMode");
    QTest::addColumn<QStringList>("apps");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("listActive");
    QTest::addColumn<bool>("emptyShown");
    QTest::addColumn<bool>("proxyNote");
    const QStringList two{u"firefox"_s, u"telegram-desktop"_s};
    QTest::addRow("all with a list") << u"tun"_s << u"all"_s << two << 0 << false << false << false;
    QTest::addRow("all, empty, proxy")
        << u"proxy"_s << u"all"_s << QStringList() << 0 << false << false << true;
    QTest::addRow("include, empty")
        << u"tun"_s << u"include"_s << QStringList() << 1 << true << true << false;
    QTest::addRow("exclude with a list, proxy")
        << u"proxy"_s << u"exclude"_s << two << 2 << true << false << true;
}

void TestAppsPage::drawsModeAndList()
{
    QFETCH(QString, mode);
    QFETCH(QString, appMode);
    QFETCH(QStringList, apps);
    QFETCH(int, index);
    QFETCH(bool, listActive);
    QFETCH(bool, emptyShown);
    QFETCH(bool, proxyNote);
    set(mode, appMode, apps);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));

    QCOMPARE(m_page->modeSelector->current(), index);
    const QStringList hints{
        u"Все приложения идут через VPN. Чтобы выбрать отдельные программы, переключите режим выше."_s,
        u"Через VPN идут только приложения из списка. Всё остальное — напрямую, как без VPN."_s,
        u"Приложения из списка идут напрямую, мимо VPN. Всё остальное — через VPN. Удобно для банков, игр и торрентов."_s};
    QCOMPARE(m_page->modeHint->text(), hints[index]);
    QCOMPARE(m_page->proxyNote->isVisible(), proxyNote);
    QCOMPARE(m_page->addRow->isVisible(), listActive);
    QCOMPARE(m_page->emptyLabel->isVisible(), emptyShown);
    QCOMPARE(m_page->emptyLabel->parentWidget() == m_page->listHost, emptyShown);
    const QList<QWidget *> shown = shownRows(*m_page);
    QCOMPARE(shown.size(), apps.size());
    for (int i = 0; i < shown.size(); ++i) {
        QCOMPARE(rowTexts(shown[i]).value(0), apps[i]);
        QCOMPARE(shown[i]->isEnabled(), listActive);
    }
    if (emptyShown) {
        // Centred in the list area.
        const QRect area = m_page->listHost->rect();
        const QRect label = m_page->emptyLabel->geometry();
        QVERIFY(qAbs(label.center().x() - area.center().x()) <= 2);
        QCOMPARE(m_page->emptyLabel->alignment(), Qt::AlignCenter);
    }
}

void TestAppsPage::redrawsOnlyOnChange()
{
    set(u"tun"_s, u"exclude"_s, {u"firefox"_s});
    QList<QWidget *> before = shownRows(*m_page);
    QCOMPARE(before.size(), 1);
    // Another setting, and a path remembered for a listed name, leave the rows alone.
    m_controller->updateSettings({{u"allowLan"_s, !m_controller->settings.allowLan}});
    zorta::ui::uiSettings()->setValue(u"apps/firefox"_s, u"/usr/bin/firefox"_s);
    m_page->rebuildApps();
    QCOMPARE(shownRows(*m_page), before);
    // An unknown mode is shown as "all".
    set(u"tun"_s, u"sideways"_s, {u"firefox"_s});
    QCOMPARE(m_page->modeSelector->current(), 0);
    QVERIFY(shownRows(*m_page) != before);
}

void TestAppsPage::modeFromSelector()
{
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    m_page->modeSelector->setFocus();
    QTest::keyClick(m_page->modeSelector, Qt::Key_Right);
    QCOMPARE(m_controller->settings.appMode, u"exclude"_s);
    QTest::keyClick(m_page->modeSelector, Qt::Key_Left);
    QTest::keyClick(m_page->modeSelector, Qt::Key_Left);
    QCOMPARE(m_controller->settings.appMode, u"all"_s);
    QVERIFY(!m_page->addRow->isVisible());
}

void TestAppsPage::addApps_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("after");
    QTest::addRow("new names") << QStringList{u"firefox"_s} << QStringList{u"curl"_s, u"wget"_s}
                               << QStringList{u"firefox"_s, u"curl"_s, u"wget"_s};
    QTest::addRow("other letter case")
        << QStringList{u"firefox"_s} << QStringList{u"FireFox"_s} << QStringList{u"firefox"_s};
    // Stored trimmed, so compared trimmed: no second "firefox".
    QTest::addRow("surrounding spaces")
        << QStringList{u"firefox"_s} << QStringList{u" firefox "_s, u"\tFIREFOX"_s}
        << QStringList{u"firefox"_s};
    QTest::addRow("twice in one call")
        << QStringList() << QStringList{u" curl"_s, u"CURL"_s} << QStringList{u"curl"_s};
    QTest::addRow("blank names") << QStringList() << QStringList{u""_s, u"   "_s} << QStringList();
}

void TestAppsPage::addApps()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, names);
    QFETCH(QStringList, after);
    m_controller->updateSettings(appsPatch(before));
    m_page->addApps(names);
    QCOMPARE(m_controller->settings.apps, after);
    QCOMPARE(shownRows(*m_page).size(), after.size());
}

void TestAppsPage::removeIsExact()
{
    m_controller->updateSettings(appsPatch({u"Foo"_s, u"foo"_s, u"bar"_s, u"Foo"_s}));
    QList<QWidget *> shown = shownRows(*m_page);
    QCOMPARE(shown.size(), 4);
    QTest::mouseClick(shown[0]->findChild<QToolButton *>(), Qt::LeftButton);
    QCOMPARE(m_controller->settings.apps, (QStringList{u"foo"_s, u"bar"_s}));
    m_page->removeApp(u"nothing"_s);
    QCOMPARE(m_controller->settings.apps, (QStringList{u"foo"_s, u"bar"_s}));
}

void TestAppsPage::rowPathsAndIcons()
{
    QTemporaryDir dir;
    const QString longDir = dir.filePath(QString(60, u'd'));
    QVERIFY(QDir().mkpath(longDir));
    const QString longPath = longDir + u"/longapp"_s;
    QVERIFY(QFile::copy(u"/bin/true"_s, longPath));
    auto *ui = zorta::ui::uiSettings();
    ui->setValue(u"apps/gone"_s, dir.filePath(u"gone"_s));
    ui->setValue(u"apps/longapp"_s, longPath);
    QCOMPARE(zorta::ui::appPath(u"LongApp"_s), longPath);
    QCOMPARE(zorta::ui::appPath(u"unknown"_s), QString());

    m_controller->updateSettings(appsPatch({u"Gone"_s, u"LongApp"_s, u"plain"_s}));
    const QList<QWidget *> shown = shownRows(*m_page);
    QCOMPARE(shown.size(), 3);
    QCOMPARE(rowTexts(shown[0]), (QStringList{u"Gone"_s, dir.filePath(u"gone"_s)}));
    QCOMPARE(rowTexts(shown[2]), QStringList{u"plain"_s});
    const QString elided = rowTexts(shown[1]).value(1);
    QVERIFY2(elided.contains(u'…') && elided.endsWith(u"longapp"_s), qPrintable(elided));

    // A missing file and no path at all both get the line icon.
    const QImage lineIcon = zorta::ui::iconPixmap(u"apps"_s, 20, zorta::ui::MUTED, 2.0).toImage();
    for (int i : {0, 2}) {
        const QLabel *icon = shown[i]->findChildren<QLabel *>().first();
        QCOMPARE(icon->size(), QSize(28, 28));
        QCOMPARE(icon->pixmap().toImage(), lineIcon);
    }
    QVERIFY(zorta::ui::appIconCache().contains(longPath.toLower() + u"|28"_s));
}

void TestAppsPage::iconCacheBound()
{
    auto &cache = zorta::ui::appIconCache();
    cache.clear();
    for (int i = 0; i < 200; ++i)
        cache.insert(u"/x/%1|28"_s.arg(i), QPixmap());
    m_controller->updateSettings(appsPatch({u"one"_s}));
    QCOMPARE(cache.size(), 201);
    m_controller->updateSettings(appsPatch({u"one"_s, u"two"_s}));
    // "two" has no path either: the same key, a hit.
    QCOMPARE(cache.size(), 201);
    zorta::ui::uiSettings()->setValue(u"apps/three"_s, u"/nowhere/three"_s);
    m_controller->updateSettings(appsPatch({u"three"_s}));
    QCOMPARE(cache.size(), 1);
    QVERIFY(cache.contains(u"/nowhere/three|28"_s));
}

void TestAppsPage::picker()
{
    // Real programs of this user, under names of our own.
    QTemporaryDir dir;
    QList<std::shared_ptr<QProcess>> running;
    for (const QString &name : {u"ZortaPick-one"_s, u"zortapick-two"_s, u"zortapick-three"_s}) {
        const QString path = dir.filePath(name);
        QVERIFY(QFile::copy(u"/bin/sleep"_s, path));
        auto process = std::make_shared<QProcess>();
        process->start(path, {u"60"_s});
        QVERIFY(process->waitForStarted());
        running.append(process);
    }
    const auto stopAll = qScopeGuard([&running] {
        for (auto &p : running) {
            p->kill();
            p->waitForFinished();
        }
    });
    m_controller->updateSettings(appsPatch({u"zortapick-ONE"_s}));

    QStringList offered;
    QStringList shownForTwo;
    QStringList shownForSpaces;
    QTimer::singleShot(0, this, [&] {
        // A failed check must not leave the dialog waiting.
        const auto closeDialog = qScopeGuard([] {
            if (auto *open = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                open->reject();
        });
        QWidget *dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), u"Запущенные приложения"_s);
        auto *list = dialog->findChild<QListWidget *>();
        auto *search = dialog->findChild<QLineEdit *>(u"search"_s);
        QVERIFY(list && search);
        const auto visibleOurs = [list] {
            QStringList names;
            for (int i = 0; i < list->count(); ++i) {
                if (!list->item(i)->isHidden() &&
                    list->item(i)->text().startsWith(u"zortapick"_s, Qt::CaseInsensitive))
                    names.append(list->item(i)->text());
            }
            return names;
        };
        offered = visibleOurs();
        QListWidgetItem *two = list->findItems(u"zortapick-two"_s, Qt::MatchExactly).value(0);
        QListWidgetItem *three = list->findItems(u"zortapick-three"_s, Qt::MatchExactly).value(0);
        QVERIFY(two && three);
        QCOMPARE(two->data(Qt::UserRole + 1).toString(), dir.filePath(u"zortapick-two"_s));
        // A click on the row ticks it and a second click takes the tick away.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(two).center());
        QCOMPARE(two->checkState(), Qt::Checked);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(three).center());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(three).center());
        QCOMPARE(three->checkState(), Qt::Unchecked);

        // The ticked row is hidden by the search and still added.
        QTest::keyClicks(search, u"THREE"_s);
        QCOMPARE(visibleOurs(), QStringList{u"zortapick-three"_s});
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(three).center());
        QCOMPARE(three->checkState(), Qt::Checked);
        search->setText(u"   "_s);
        shownForSpaces = visibleOurs();
        search->setText(u"-two"_s);
        shownForTwo = visibleOurs();
        dialog->findChild<QPushButton *>(u"primary"_s)->click();
    });
    m_page->pickRunningApps();

    QCOMPARE(offered, (QStringList{u"zortapick-three"_s, u"zortapick-two"_s}));
    QCOMPARE(shownForSpaces, offered);
    QCOMPARE(shownForTwo, QStringList{u"zortapick-two"_s});
    QCOMPARE(m_controller->settings.apps,
             (QStringList{u"zortapick-ONE"_s, u"zortapick-three"_s, u"zortapick-two"_s}));
    QCOMPARE(zorta::ui::appPath(u"zortapick-two"_s), dir.filePath(u"zortapick-two"_s));

    // Cancelled, nothing changes.
    QTimer::singleShot(0, this, [] {
        QWidget *dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        auto *list = dialog->findChild<QListWidget *>();
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(Qt::Checked);
        for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
            if (b->text() == u"Отмена")
                b->click();
        }
    });
    m_page->pickRunningApps();
    QCOMPARE(m_controller->settings.apps.size(), 3);
}

void TestAppsPage::screenshot()
{
    const QString shots = qEnvironmentVariable("ZORTA_SCREENSHOT_DIR");
    if (shots.isEmpty())
        QSKIP("set ZORTA_SCREENSHOT_DIR to save pictures of the page");
    auto *ui = zorta::ui::uiSettings();
    ui->setValue(u"apps/firefox-esr"_s, u"/usr/lib/firefox-esr/firefox-esr"_s);
    ui->setValue(u"apps/telegram-desktop"_s,
                 u"/opt/very/long/installation/directory/of/the/messenger/bin/telegram-desktop"_s);
    for (int theme : {0, 1}) {
        ui->setValue(u"appearance/theme"_s, theme);
        zorta::ui::applyTheme(qApp);
        m_page = std::make_unique<AppsPage>(m_controller.get());
        m_page->resize(440, 620);
        set(u"proxy"_s, u"exclude"_s, {u"firefox-esr"_s, u"telegram-desktop"_s, u"qbittorrent"_s});
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        QVERIFY(m_page->grab().save(shots + u"/apps-page-%1.png"_s.arg(theme)));
        set(u"tun"_s, u"include"_s, {});
        QVERIFY(m_page->grab().save(shots + u"/apps-page-empty-%1.png"_s.arg(theme)));
    }
}

QTEST_MAIN(TestAppsPage)
#include "tst_appspage.moc"
