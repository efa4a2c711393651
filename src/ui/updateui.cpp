#include "ui/updateui.h"

#include "ui/fonts.h"
#include "ui/progressline.h"
#include "ui/releasedialog.h"
#include "ui/theme.h"
#include "update/updateinstaller.h"
#include "update/updater.h"

#include <QLabel>

using namespace Qt::StringLiterals;

namespace zorta::ui {

namespace {

bool isBusyState(int state)
{
    return state == InstallerState::Downloading || state == InstallerState::Verifying ||
           state == InstallerState::Installing;
}

} // namespace

void startUpdate(UpdateInstaller *installer, const ReleaseInfo &release)
{
    if (!installer || isBusyState(installer->state()))
        return;
    installer->start(release, true);
}

void showReleaseDialog(Updater *updater, UpdateInstaller *installer, QWidget *parent)
{
    if (!updater || !updater->release())
        return;
    auto *dialog =
        new ReleaseDialog(*updater->release(), updater->currentVersion(), installer, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

bool isInstallerTarget(const UpdateInstaller *installer, const ReleaseInfo &release)
{
    return installer && installer->state() != InstallerState::Idle &&
           installer->target().version == release.version;
}

QLabel *makeUpdateLabel(const QString &text, int px, int weight, const QColor &colour,
                        QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(uiFont(px, weight));
    label->setStyleSheet(textColourSheet(colour));
    return label;
}

InstallSnapshot InstallSnapshot::of(const UpdateInstaller *installer)
{
    InstallSnapshot snapshot;
    if (!installer)
        return snapshot;
    snapshot.present = true;
    snapshot.state = installer->state();
    snapshot.statusText = installer->statusText();
    snapshot.lastPercent = installer->lastPercent();
    snapshot.targetVersion = installer->target().version;
    return snapshot;
}

int InstallSnapshot::stateFor(const QString &version) const
{
    return present && state != InstallerState::Idle && targetVersion == version ? state : 0;
}

InstallControls installControls(const InstallSnapshot &installer, int state)
{
    InstallControls controls;
    controls.busy = isBusyState(state);
    const bool installed = state == InstallerState::Installed;
    controls.progressVisible = controls.busy || installed;
    controls.progressValue = state == InstallerState::Downloading ? installer.lastPercent : 100;
    controls.installEnabled = installer.present && !controls.busy && !installed;
    if (controls.busy || installed)
        controls.installText = u"Обновляем…"_s;
    else if (state == InstallerState::Failed)
        controls.installText = u"Повторить"_s;
    else
        controls.installText = u"Обновить"_s;
    return controls;
}

void applyProgress(ProgressLine *progress, const InstallControls &controls)
{
    progress->setVisible(controls.progressVisible);
    if (progress->value != controls.progressValue) {
        progress->value = controls.progressValue;
        progress->update();
    }
}

} // namespace zorta::ui
