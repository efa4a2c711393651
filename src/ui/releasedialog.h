#pragma once

// The notes of an offered release with the buttons to install it or open the download page; it
// follows the installer's progress for that release until it is closed.

#include "ui/updateui.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace zorta::ui {

class ProgressLine;

class ReleaseDialog : public QDialog
{
    Q_OBJECT

public:
    // installer may be null.
    ReleaseDialog(const ReleaseInfo &release, const QString &currentVersion,
                  UpdateInstaller *installer, QWidget *parent = nullptr);

    void refreshInstallState();
    void showInstallState(const InstallSnapshot &install);

    UpdateInstaller *installer = nullptr;
    QString version;
    QString installText;
    QLabel *hint = nullptr;
    ProgressLine *progress = nullptr;
    QPushButton *installButton = nullptr;
    QPushButton *downloadButton = nullptr;
};

// The explanation of what "Обновить" does, by the package's file name.
QString installTextFor(const QString &packageUrl);

} // namespace zorta::ui
