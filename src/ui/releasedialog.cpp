#include "ui/releasedialog.h"

#include "ui/progressline.h"
#include "ui/theme.h"
#include "update/releasemanifest.h"
#include "update/updateinstaller.h"
#include "update/updater.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace zorta::ui {

QString installTextFor(const QString &packageUrl)
{
    const QString file = QUrl(packageUrl, QUrl::TolerantMode).fileName(QUrl::FullyDecoded);
    if (file.endsWith(QLatin1String(".deb"), Qt::CaseInsensitive))
        return u"«Обновить» скачает пакет, проверит, что он не подменён, и установит "
               "его через apt — система спросит пароль администратора. Подписки и "
               "настройки сохранятся."_s;
    if (file.endsWith(QLatin1String(".tar.gz"), Qt::CaseInsensitive))
        return u"«Обновить» скачает архив, проверит, что он не подменён, и запустит "
               "его install.sh — система спросит пароль администратора. Подписки и "
               "настройки сохранятся."_s;
    return u"«Обновить» скачает установщик, проверит, что он не подменён, и "
           "установит новую версию поверх — Windows попросит разрешение "
           "администратора. Приложение перезапустится, подписки и настройки "
           "сохранятся."_s;
}

namespace {

QPushButton *makeDialogButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

ReleaseDialog::ReleaseDialog(const ReleaseInfo &release, const QString &currentVersion,
                             UpdateInstaller *installer, QWidget *parent)
    : QDialog(parent)
    , installer(installer)
    , version(release.version)
    , installText(installTextFor(release.url))
{
    setWindowTitle(u"Что нового"_s);
    setModal(true);
    resize(440, 470);
    setMinimumSize(340, 320);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(10);

    layout->addWidget(makeUpdateLabel(u"Zorta VPN %1"_s.arg(release.version), 18, 600, TEXT, this));
    layout->addWidget(makeUpdateLabel(u"Сейчас установлена версия %1"_s.arg(currentVersion), 12,
                                      400, MUTED, this));
    if (release.critical) {
        QLabel *warning = makeUpdateLabel(u"Важное обновление — установите его как можно скорее."_s,
                                          12, 600, AMBER, this);
        warning->setWordWrap(true);
        layout->addWidget(warning);
    }
    layout->addSpacing(4);
    auto *section = new QLabel(u"ЧТО НОВОГО"_s, this);
    section->setObjectName(u"section"_s);
    layout->addWidget(section);

    auto *panel = new QFrame(this);
    panel->setObjectName(u"notesPanel"_s);
    panel->setStyleSheet(
        u"QFrame#notesPanel { background: %1; border-radius: 12px; }"_s.arg(accentRgba(12)));
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(4, 4, 4, 4);
    auto *scroll = new QScrollArea(panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    QLabel *notes = release.notes.isEmpty() ? makeUpdateLabel(u"Описание изменений не указано."_s,
                                                              13, 400, MUTED, scroll)
                                            : makeUpdateLabel(release.notes, 13, 400, TEXT, scroll);
    notes->setWordWrap(true);
    notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notes->setContentsMargins(8, 6, 8, 6);
    notes->setAutoFillBackground(false);
    scroll->setWidget(notes);
    panelLayout->addWidget(scroll);
    layout->addWidget(panel, 1);

    progress = new ProgressLine(this);
    progress->setFixedHeight(4);
    progress->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(progress);

    hint = new QLabel(installText, this);
    hint->setObjectName(u"hint"_s);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    if (isTelegramLink(release.channel)) {
        auto *channelRow = new QHBoxLayout;
        QPushButton *channelButton = makeDialogButton(u"Открыть Telegram-канал"_s, this);
        channelButton->setToolTip(release.channel);
        channelRow->addWidget(channelButton);
        channelRow->addStretch();
        layout->addLayout(channelRow);
        const QString channel = release.channel;
        connect(channelButton, &QPushButton::clicked, this, [channel] {
            if (isTelegramLink(channel))
                QDesktopServices::openUrl(QUrl(channel, QUrl::TolerantMode));
        });
    }

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    downloadButton = makeDialogButton(u"Страница загрузки"_s, this);
    downloadButton->setToolTip(downloadPageUrl().toString());
    QPushButton *closeButton = makeDialogButton(u"Закрыть"_s, this);
    installButton = makeDialogButton(u"Обновить"_s, this);
    installButton->setObjectName(u"primary"_s);
    installButton->setDefault(true);
    installButton->setToolTip(release.url);
    buttons->addWidget(downloadButton);
    buttons->addWidget(closeButton);
    buttons->addWidget(installButton);
    layout->addLayout(buttons);

    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(downloadButton, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(downloadPageUrl()); });
    connect(installButton, &QPushButton::clicked, this,
            [this, release] { startUpdate(this->installer, release); });
    if (installer)
        connect(installer, &UpdateInstaller::changed, this, &ReleaseDialog::refreshInstallState);
    refreshInstallState();
}

void ReleaseDialog::refreshInstallState()
{
    showInstallState(InstallSnapshot::of(installer));
}

void ReleaseDialog::showInstallState(const InstallSnapshot &install)
{
    const int state = install.stateFor(version);
    const InstallControls controls = installControls(install, state);
    applyProgress(progress, controls);
    const bool targeted = state != InstallerState::Idle;
    hint->setText(targeted && state != InstallerState::Downloaded ? install.statusText
                                                                  : installText);
    hint->setStyleSheet(state == InstallerState::Failed ? textColourSheet(DANGER) : QString());
    installButton->setEnabled(controls.installEnabled);
    installButton->setText(controls.installText);
    downloadButton->setVisible(state == InstallerState::Failed || !install.present);
}

} // namespace zorta::ui
