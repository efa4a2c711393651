#include "ui/shell/mainwindow.h"

#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace zorta::ui {

namespace {

constexpr int kPageCount = 5;
constexpr int kServersPage = 1;
constexpr qsizetype kMaxLinkText = 65536;

} // namespace

MainWindow::MainWindow(AppController *controller, bool trayAvailable, QWidget *parent)
    : QWidget(parent)
    , controller(controller)
    , trayAvailable(trayAvailable)
{
    setObjectName(QStringLiteral("root"));
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(QStringLiteral("Zorta VPN"));
    setWindowIcon(appIcon());
    setMinimumSize(380, 520);
    resize(430, 800);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(18, 12, 18, 6);
    headerLayout->setSpacing(10);
    auto *logo = new QLabel(header);
    logo->setPixmap(logoPixmap(30, false, devicePixelRatioF()));
    logo->setFixedSize(30, 30);
    auto *title = new QLabel(
        QStringLiteral("ZORTA <span style='color:%1'>VPN</span>").arg(GREEN.name()), header);
    QFont titleFont = uiFont(16, 700);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
    title->setFont(titleFont);
    title->setAccessibleName(QStringLiteral("Zorta VPN"));
    headerLayout->addWidget(logo);
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    layout->addWidget(header);

    pages = new QStackedWidget(this);
    for (int i = 0; i < kPageCount; ++i)
        pages->addWidget(new QWidget(pages));
    auto *serversLayout = new QVBoxLayout(pages->widget(kServersPage));
    serversLayout->setContentsMargins(18, 12, 18, 12);
    m_linksLabel = new QLabel(pages->widget(kServersPage));
    m_linksLabel->setWordWrap(true);
    m_linksLabel->setTextFormat(Qt::PlainText);
    m_linksLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    serversLayout->addWidget(m_linksLabel);
    layout->addWidget(pages, 1);
}

void MainWindow::setPage(int index)
{
    if (index >= 0 && index < pages->count())
        pages->setCurrentIndex(index);
}

int MainWindow::currentPage() const
{
    return pages->currentIndex();
}

bool MainWindow::hasOpenDialog() const
{
    return false;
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
    hide();
    Q_EMIT hiddenToTray();
}

void MainWindow::handleLink(const QString &text)
{
    presentWindow();
    setPage(kServersPage);
    links.append(text.left(kMaxLinkText));
    m_linksLabel->setText(links.join(u'\n'));
}

void MainWindow::showServiceDialog(bool /*connectAfter*/)
{
    presentWindow();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (trayAvailable) {
        event->ignore();
        hideToTray();
        Q_EMIT closedToTray();
        return;
    }
    event->accept();
    QCoreApplication::quit();
}

} // namespace zorta::ui
