#include "ui/updatebanner.h"

#include "ui/iconlabel.h"
#include "ui/painting.h"
#include "ui/progressline.h"
#include "ui/theme.h"
#include "ui/uisettings.h"
#include "update/updateinstaller.h"
#include "update/updater.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

const QString kDismissedKey = u"update/dismissed"_s;

QPushButton *makeBannerButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

UpdateBanner::UpdateBanner(Updater *updater, UpdateInstaller *installer, QWidget *parent)
    : QWidget(parent)
    , updater(updater)
    , installer(installer)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 12, 12, isLiquidGlass() ? 16 : 12);
    layout->setSpacing(10);

    icon = new IconLabel(u"down"_s, 20, GREEN, this);
    layout->addWidget(icon, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    layout->addLayout(column, 1);
    title = makeUpdateLabel(QString(), 14, 600, TEXT, this);
    title->setWordWrap(true);
    subtitle = makeUpdateLabel(QString(), 12, 400, MUTED, this);
    subtitle->setWordWrap(true);
    progress = new ProgressLine(this);
    progress->setFixedHeight(4);
    progress->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(title);
    column->addWidget(subtitle);
    column->addWidget(progress);
    column->addSpacing(5);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    installButton = makeBannerButton(u"Обновить"_s, u"primary"_s, this);
    installButton->setToolTip(u"Скачать новую версию, проверить и установить"_s);
    QPushButton *notesButton = makeBannerButton(u"Что нового"_s, u"ghost"_s, this);
    laterButton = makeBannerButton(u"Позже"_s, u"ghost"_s, this);
    laterButton->setToolTip(u"Скрыть до следующей версии"_s);
    row->addWidget(installButton);
    row->addWidget(notesButton);
    row->addWidget(laterButton);
    row->addStretch();
    column->addLayout(row);

    connect(installButton, &QPushButton::clicked, this, [this] {
        if (this->updater->release())
            startUpdate(this->installer, *this->updater->release());
    });
    connect(notesButton, &QPushButton::clicked, this,
            [this] { showReleaseDialog(this->updater, this->installer, window()); });
    connect(laterButton, &QPushButton::clicked, this, &UpdateBanner::dismiss);
    connect(updater, &Updater::releaseChanged, this, &UpdateBanner::refresh);
    if (installer)
        connect(installer, &UpdateInstaller::changed, this, &UpdateBanner::refresh);
    refresh();
}

void UpdateBanner::refresh()
{
    showState(updater->release(), InstallSnapshot::of(installer));
}

void UpdateBanner::showState(const std::optional<ReleaseInfo> &release,
                             const InstallSnapshot &install)
{
    const bool shown =
        release &&
        (release->critical || uiSettings()->value(kDismissedKey).toString() != release->version);
    setVisible(shown);
    if (!release)
        return;

    const int state = install.stateFor(release->version);
    const InstallControls controls = installControls(install, state);
    critical = release->critical;
    icon->setIcon(u"down"_s, critical ? AMBER : GREEN);
    title->setText(u"Доступна версия %1"_s.arg(release->version));

    if (state != InstallerState::Idle && state != InstallerState::Downloaded) {
        subtitle->setText(install.statusText);
        subtitle->setStyleSheet(textColourSheet(state == InstallerState::Failed ? DANGER : MUTED));
    } else if (critical) {
        subtitle->setText(u"Важное обновление — установите его как можно скорее."_s);
        subtitle->setStyleSheet(textColourSheet(AMBER));
    } else {
        subtitle->setText(u"Подписки и настройки при обновлении сохранятся."_s);
        subtitle->setStyleSheet(textColourSheet(MUTED));
    }

    applyProgress(progress, controls);
    installButton->setEnabled(controls.installEnabled);
    installButton->setText(controls.installText);
    setAccessibleName(title->text());
    laterButton->setVisible(!critical && !controls.busy && state != InstallerState::Installed);
    update();
}

void UpdateBanner::dismiss()
{
    const std::optional<ReleaseInfo> &release = updater->release();
    if (release && !release->critical)
        uiSettings()->setValue(kDismissedKey, release->version);
    refresh();
}

void UpdateBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = critical ? AMBER : GREEN;
    if (isLiquidGlass()) {
        paintGlassPanel(&painter, QRectF(2, 1, width() - 4, height() - 6), colour, true, 18, 0);
        return;
    }
    painter.setPen(QPen(withAlpha(colour, 110), 1));
    painter.setBrush(withAlpha(colour, 22));
    painter.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 14, 14);
}

} // namespace zorta::ui
