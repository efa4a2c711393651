#include "ui/shell/mainwindow.h"

#include "app/appcontroller.h"
#include "model/importtext.h"
#include "model/urlpolicy.h"
#include "records/appsettings.h"
#include "ui/card.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/navbar.h"
#include "ui/pages/appspage.h"
#include "ui/pages/homepage.h"
#include "ui/pages/logspage.h"
#include "ui/pages/pagewidgets.h"
#include "ui/pages/serverspage.h"
#include "ui/pages/settingspage.h"
#include "ui/painting.h"
#include "ui/segmented.h"
#include "ui/theme.h"
#include "ui/toast.h"
#include "ui/uisettings.h"
#include "ui/updatebanner.h"
#include "ui/windowbackground.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <malloc.h>
#include <optional>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

constexpr int kHomePage = 0;
constexpr int kServersPage = 1;
constexpr int kSettingsPage = 2;
constexpr int kLogsPage = 3;
constexpr int kAppsPage = 4;
constexpr int kPageCount = 5;
constexpr qsizetype kMaxLinkText = 65536;
constexpr qint64 kMaxDropBytes = 1048576;

const QString kGeometryKey = u"window/geometry"_s;
const QString kServiceOfferedKey = u"service/offered"_s;

// A plain widget that centres the page it will hold: the page fills the width up to its maximum.
QWidget *pageHolder(QWidget *parent)
{
    auto *holder = new QWidget(parent);
    auto *layout = makeFlushLayout<QHBoxLayout>(holder, 0);
    layout->addStretch(1);
    layout->addStretch(1);
    return holder;
}

// The page goes between the holder's two stretches. It is built with the holder as its parent:
// moving a built page under another parent would polish all its widgets again.
void fillHolder(QWidget *holder, QWidget *page, int maxWidth)
{
    page->setMaximumWidth(maxWidth);
    static_cast<QBoxLayout *>(holder->layout())->insertWidget(1, page, 1000);
}

// Brings a window restored for a screen that is gone, or larger than this one, back into view.
void ensureOnScreen(QWidget *window)
{
    QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    if (window->width() > area.width() || window->height() > area.height() - 40) {
        const QSize minimum = window->minimumSize();
        window->resize(qMax(qMin(window->width(), area.width()), minimum.width()),
                       qMax(qMin(window->height(), area.height() - 40), minimum.height()));
    }
    const QRect frame = window->frameGeometry();
    const bool inside = area.contains(frame.topLeft()) && frame.right() <= area.right() &&
                        frame.bottom() <= area.bottom();
    if (inside)
        return;
    // When the frame is larger than the area the upper bound falls below the lower: the lower
    // bound (the area's left or top edge) wins.
    const int x = qMax(qMin(frame.left(), area.right() + 1 - frame.width()), area.left());
    const int y = qMax(qMin(frame.top(), area.bottom() + 1 - frame.height()), area.top());
    window->move(x, y);
}

void saveWindowGeometry(QWidget *window)
{
    uiSettings()->setValue(kGeometryKey, window->saveGeometry());
}

// The content of a dropped local file, when it is a regular file of at most 1 MiB that can be
// read. Other kinds (a pipe, a device) would block or never end. tooLarge is set when the file was
// skipped for its size.
std::optional<QString> droppedFileText(const QString &path, bool *tooLarge)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    if (info.size() > kMaxDropBytes) {
        *tooLarge = true;
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The file may have grown since it was measured.
    const QByteArray data = file.read(kMaxDropBytes + 1);
    if (data.size() > kMaxDropBytes) {
        *tooLarge = true;
        return std::nullopt;
    }
    return QString::fromUtf8(data);
}

} // namespace

MainWindow::MainWindow(AppController *controller, bool trayAvailable, QWidget *parent)
    : QWidget(parent)
    , controller(controller)
    , trayAvailable(trayAvailable)
{
    setObjectName(u"root"_s);
    setAttribute(Qt::WA_StyledBackground);
    setAcceptDrops(true);
    setWindowTitle(u"Zorta VPN"_s);
    setMinimumSize(380, 520);
    resize(430, 800);

    const QByteArray geometry = uiSettings()->value(kGeometryKey).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    ensureOnScreen(this);

    auto *layout = makeFlushLayout<QVBoxLayout>(this, 0);

    auto *header = new QWidget(this);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(18, 12, 18, 6);
    headerLayout->setSpacing(10);
    auto *logo = new QLabel(header);
    logo->setPixmap(svgPixmap(headerLogoPicture(devicePixelRatioF())));
    logo->setFixedSize(30, 30);
    auto *title =
        new QLabel(u"ZORTA <span style='color:%1'>VPN</span>"_s.arg(GREEN.name()), header);
    QFont titleFont = uiFont(16, 700);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
    title->setFont(titleFont);
    title->setAccessibleName(u"Zorta VPN"_s);
    headerLayout->addWidget(logo);
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    layout->addWidget(header);

    pages = new QStackedWidget(this);
    auto *home = new HomePage(controller, pages);
    pages->addWidget(home);
    // The other pages are built the first time they are shown (ensurePage).
    for (int index = kServersPage; index < kPageCount; ++index)
        pages->addWidget(pageHolder(pages));
    layout->addWidget(pages, 1);

    navBar = new NavBar({{u"power"_s, u"Главная"_s},
                         {u"servers"_s, u"Серверы"_s},
                         {u"settings"_s, u"Настройки"_s},
                         {u"logs"_s, u"Журнал"_s}},
                        this);
    navBar->setToolTip(
        u"Ctrl+1 — Главная, Ctrl+2 — Серверы, Ctrl+3 — Настройки, Ctrl+4 — Журнал"_s);
    layout->addWidget(navBar);

    toast = new Toast(this);

    connect(navBar, &NavBar::changed, this, &MainWindow::switchPage);
    connect(pages, &QStackedWidget::currentChanged, navBar, &NavBar::setCurrent);
    const Qt::Key digits[] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4};
    for (int i = 0; i < 4; ++i) {
        auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | digits[i]), this);
        connect(shortcut, &QShortcut::activated, this, [this, i] { switchPage(i); });
    }
    connect(home, &HomePage::openServers, this, [this] { switchPage(kServersPage); });
    connect(home, &HomePage::addRequested, this, [this] {
        switchPage(kServersPage);
        serversPage->pasteFromClipboard();
    });
    connect(home, &HomePage::manualAddRequested, this, [this] {
        switchPage(kServersPage);
        serversPage->openAddDialog(QString(), QString());
    });
    auto *paste = new QShortcut(QKeySequence::Paste, this);
    connect(paste, &QShortcut::activated, this, [this] {
        switchPage(kServersPage);
        serversPage->pasteFromClipboard();
    });
    connect(home, &HomePage::openApps, this, &MainWindow::openApps);
    connect(controller, &AppController::notice, toast, &Toast::showMessage);
    connect(controller, &AppController::profilesChanged, this, [this] {
        if (isVisible())
            QTimer::singleShot(1500, this, &MainWindow::offerServiceOnce);
    });
    // Last: the window system is handed it when the window is made, and at start-up its pictures
    // are still being rendered on a thread while the rest is built.
    setWindowIcon(appIcon());
}

QList<IconPicture> MainWindow::firstFrameIcons(qreal dpr)
{
    // The update banner's, the announcement's, the server card's, the traffic card's and the
    // link card's, as the home page is built; then the navigation bar's, home being current.
    return {{u"down"_s, 20, GREEN, dpr},    {u"info"_s, 18, AMBER, dpr},
            {u"close"_s, 20, TEXT, 2.0},    {u"chevron"_s, 18, MUTED, dpr},
            {u"down"_s, 16, GREEN, dpr},    {u"up"_s, 16, BLUE, dpr},
            {u"apps"_s, 20, GREEN, dpr},    {u"power"_s, 22, GREEN, dpr},
            {u"servers"_s, 22, MUTED, dpr}, {u"settings"_s, 22, MUTED, dpr},
            {u"logs"_s, 22, MUTED, dpr}};
}

void MainWindow::ensurePage(int index)
{
    if (index <= kHomePage || index >= kPageCount || (m_builtPages & (1u << index)))
        return;
    m_builtPages |= 1u << index;
    QWidget *holder = pages->widget(index);
    switch (index) {
    case kServersPage:
        serversPage = new ServersPage(controller, holder);
        fillHolder(holder, serversPage, 860);
        break;
    case kSettingsPage: {
        auto *settingsPage = new SettingsPage(controller, holder);
        fillHolder(holder, settingsPage, 780);
        // Queued: the shell replaces this window, which must not happen inside the page's
        // handler.
        connect(settingsPage, &SettingsPage::appearanceChanged, this,
                &MainWindow::appearanceChanged, Qt::QueuedConnection);
        connect(settingsPage, &SettingsPage::openApps, this, &MainWindow::openApps);
        break;
    }
    case kLogsPage:
        fillHolder(holder, new LogsPage(controller, holder), 1280);
        break;
    case kAppsPage: {
        auto *appsPage = new AppsPage(controller, holder);
        fillHolder(holder, appsPage, 780);
        connect(appsPage, &AppsPage::back, this, [this] { switchPage(returnPage); });
        break;
    }
    }
}

void MainWindow::paintGlassAhead()
{
    if (!isLiquidGlass())
        return;
    QList<QWidget *> glass;
    for (QWidget *widget : findChildren<QWidget *>()) {
        const bool paintsGlass =
            qobject_cast<Card *>(widget) || qobject_cast<Segmented *>(widget) ||
            qobject_cast<NavBar *>(widget) || qobject_cast<UpdateBanner *>(widget);
        if (paintsGlass && widget->isVisibleTo(this))
            glass.append(widget);
    }
    ui::paintGlassAhead(glass);
}

void MainWindow::openApps()
{
    returnPage = pages->currentIndex();
    switchPage(kAppsPage);
}

void MainWindow::switchPage(int index)
{
    if (index == pages->currentIndex() || index < 0 || index >= pages->count())
        return;
    ensurePage(index);
    pages->setCurrentIndex(index);
    navBar->setCurrent(index);

    QWidget *page = pages->currentWidget();
    auto *effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(0.0);
    page->setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", page);
    fade->setDuration(130);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    const QPointer<QGraphicsOpacityEffect> faded(effect);
    connect(fade, &QPropertyAnimation::finished, page, [page, faded] {
        // Pages are not rendered through an effect once the fade is over.
        if (faded && page->graphicsEffect() == faded)
            page->setGraphicsEffect(nullptr);
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainWindow::setPage(int index)
{
    if (index < 0 || index >= pages->count())
        return;
    ensurePage(index);
    pages->setCurrentIndex(index);
    navBar->setCurrent(index);
}

int MainWindow::currentPage() const
{
    return pages->currentIndex();
}

bool MainWindow::hasOpenDialog() const
{
    return serviceDialogOpen || importBusy;
}

void MainWindow::presentWindow()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::hideToTray()
{
    saveWindowGeometry(this);
    hide();
    controller->setLatencyMonitoring(false);
    resetThemeCaches();
    malloc_trim(0);
    Q_EMIT hiddenToTray();
}

void MainWindow::handleLink(const QString &link)
{
    const QString text = link.left(kMaxLinkText);
    presentWindow();
    switchPage(kServersPage);

    QString prefill = text;
    QString message;
    if (text.startsWith(QLatin1String("rirevizo://"), Qt::CaseInsensitive) ||
        text.startsWith(QLatin1String("zorta://"), Qt::CaseInsensitive)) {
        const ImportText parts = classifyImportText(text);
        const bool allTrusted = std::all_of(parts.subscriptionUrls.cbegin(),
                                            parts.subscriptionUrls.cend(), isTrustedHttpsUrl);
        if (parts.items.isEmpty() && !parts.subscriptionUrls.isEmpty() && allTrusted) {
            controller->importText(text);
            return;
        }
        const QStringList lines = parts.subscriptionUrls + parts.items;
        if (!lines.isEmpty())
            prefill = lines.join(QLatin1Char('\n'));
        message = u"Ссылка ведёт не на сайт Zorta VPN. Добавляйте подписку, только "
                  "если знаете, откуда она."_s;
    }
    if (importBusy)
        return;
    importBusy = true;
    const QPointer<MainWindow> self(this);
    serversPage->openAddDialog(prefill, message);
    if (self)
        importBusy = false;
}

void MainWindow::showServiceDialog(bool connectAfter)
{
    if (serviceDialogOpen)
        return;
    presentWindow();
    serviceDialogOpen = true;

    QMessageBox box(this);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(u"Нужна служба Zorta VPN"_s);
    box.setText(u"Режим «Весь трафик» направляет через VPN все программы "
                "компьютера. Для этого нужна служба Zorta VPN — она ставится "
                "вместе с пакетом программы."_s);
    box.setInformativeText(
        u"Если служба отключена, её можно включить: система попросит пароль администратора — это "
        "единственный раз. Дальше подключение будет работать без запросов и не оборвётся, если "
        "закрыть окно."_s);
    QPushButton *enable = box.addButton(connectAfter ? u"Включить и подключиться"_s : u"Включить"_s,
                                        QMessageBox::AcceptRole);
    enable->setObjectName(u"primary"_s);
    QPushButton *proxyOnly = box.addButton(u"Только браузер (прокси)"_s, QMessageBox::ActionRole);
    box.addButton(connectAfter ? u"Отмена"_s : u"Позже"_s, QMessageBox::RejectRole);
    box.setDefaultButton(enable);

    const QPointer<MainWindow> self(this);
    box.exec();
    if (!self)
        return;
    serviceDialogOpen = false;
    QAbstractButton *clicked = box.clickedButton();
    if (clicked == enable) {
        if (connectAfter)
            controller->enableServiceAndConnect();
        else
            controller->enableService();
    } else if (clicked == proxyOnly) {
        controller->updateSettings(QJsonObject{{SettingKey::Mode, ConnectionMode::Proxy}});
        if (connectAfter)
            controller->connectSelected();
    }
}

void MainWindow::offerServiceOnce()
{
    const bool eligible = controller->settings.mode == ConnectionMode::Tun &&
                          !controller->serviceState() && !controller->serviceInstalled &&
                          !controller->isRoot &&
                          !uiSettings()->value(kServiceOfferedKey, false).toBool() &&
                          !controller->profiles.isEmpty() && isVisible();
    if (!eligible)
        return;
    if (QApplication::activeModalWidget() || serviceDialogOpen) {
        QTimer::singleShot(3000, Qt::CoarseTimer, this, &MainWindow::offerServiceOnce);
        return;
    }
    uiSettings()->setValue(kServiceOfferedKey, true);
    showServiceDialog(false);
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    if (!m_painted) {
        m_painted = true;
        // Queued: it runs once this frame is on the screen.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (afterFirstFrame)
                    afterFirstFrame();
            },
            Qt::QueuedConnection);
    }
    if (!isLiquidGlass()) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setClipRect(event->rect());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect(), paintWindowBackground(size()));
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (toast->isVisible())
        toast->move((width() - toast->width()) / 2, height() - toast->height() - 84);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (trayCheck && !quitting)
        trayAvailable = trayCheck();
    if (trayAvailable && !quitting) {
        event->ignore();
        hideToTray();
        Q_EMIT closedToTray();
        return;
    }
    saveWindowGeometry(this);
    event->accept();
    if (!quitting)
        QCoreApplication::quit();
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasText() || event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    QString text;
    bool tooLarge = false;
    if (data->hasUrls()) {
        for (const QUrl &url : data->urls()) {
            if (url.isLocalFile()) {
                if (const std::optional<QString> content =
                        droppedFileText(url.toLocalFile(), &tooLarge))
                    text += *content + QLatin1Char('\n');
            } else {
                text += url.toString() + QLatin1Char('\n');
            }
        }
    }
    // The plain text beside a file is its address: it would only be reported as no link found.
    if (text.trimmed().isEmpty() && tooLarge) {
        event->ignore();
        toast->showMessage(u"Файл слишком большой (больше %1 МБ)"_s.arg(kMaxDropBytes / 1048576),
                           true);
        return;
    }
    // Only real plain text: Qt's text of a URL list would be the skipped files' own addresses.
    if (text.trimmed().isEmpty() && data->hasFormat(u"text/plain"_s))
        text = data->text();
    text = text.trimmed().left(kMaxDropBytes);
    if (text.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    switchPage(kServersPage);
    controller->importText(text);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!firstShown) {
        firstShown = true;
        ensureOnScreen(this);
        // Queued behind the layout requests of the show, so that the panels have their final
        // sizes; the first frame comes once the window system has mapped the window.
        QMetaObject::invokeMethod(this, &MainWindow::paintGlassAhead, Qt::QueuedConnection);
        setFocus(Qt::OtherFocusReason);
        QTimer::singleShot(1800, this, &MainWindow::offerServiceOnce);
    }
    controller->setLatencyMonitoring(!isMinimized());
}

void MainWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        controller->setLatencyMonitoring(isVisible() && !isMinimized());
}

} // namespace zorta::ui
