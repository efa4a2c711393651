#pragma once

// The actions and shared pieces of the update banner and the release dialog, which the settings
// page reuses: start an update, show the notes, and what an installer state looks like.

#include "update/releaseinfo.h"

#include <QColor>
#include <QString>

class QLabel;
class QWidget;

namespace zorta {
class UpdateInstaller;
class Updater;
} // namespace zorta

namespace zorta::ui {

// Downloads and installs the release, unless there is no installer or it is busy.
void startUpdate(UpdateInstaller *installer, const ReleaseInfo &release);
// A new window-modal release dialog for the updater's offered release; none without one.
void showReleaseDialog(Updater *updater, UpdateInstaller *installer, QWidget *parent);
// The installer is at work on (or finished with) this very release.
bool isInstallerTarget(const UpdateInstaller *installer, const ReleaseInfo &release);
// A plain-text label in the UI font and the colour given (alpha dropped).
QLabel *makeUpdateLabel(const QString &text, int px, int weight, const QColor &colour,
                        QWidget *parent);

// What the banner and the dialog read of the installer, taken at once.
struct InstallSnapshot
{
    bool present = false; // there is an installer
    int state = 0;
    QString statusText;
    int lastPercent = -1;
    QString targetVersion;

    static InstallSnapshot of(const UpdateInstaller *installer);
    // The state for the release of that version: 0 when the installer works on another one.
    int stateFor(const QString &version) const;
};

// The progress line and the install button for one state (0 for another release's).
struct InstallControls
{
    bool busy = false;
    bool progressVisible = false;
    int progressValue = 0;
    bool installEnabled = false;
    QString installText;
};
InstallControls installControls(const InstallSnapshot &installer, int state);

class ProgressLine;
// Shows or hides the line and sets its value, repainting only on a change.
void applyProgress(ProgressLine *progress, const InstallControls &controls);

} // namespace zorta::ui
