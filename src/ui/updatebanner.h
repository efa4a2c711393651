#pragma once

// The home page's banner while a newer release is offered: version, explanation or installer
// status, progress, and the buttons to update, read the notes or put it off until the next
// version.

#include "ui/updateui.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace zorta::ui {

class IconLabel;
class ProgressLine;

class UpdateBanner : public QWidget
{
    Q_OBJECT

public:
    // installer may be null.
    UpdateBanner(Updater *updater, UpdateInstaller *installer, QWidget *parent = nullptr);

    // Re-reads the updater's release and the installer's state.
    void refresh();
    // Shows the given release and installer state; refresh passes the live ones.
    void showState(const std::optional<ReleaseInfo> &release, const InstallSnapshot &install);

    Updater *updater = nullptr;
    UpdateInstaller *installer = nullptr;
    IconLabel *icon = nullptr;
    QLabel *title = nullptr;
    QLabel *subtitle = nullptr;
    ProgressLine *progress = nullptr;
    QPushButton *installButton = nullptr;
    QPushButton *laterButton = nullptr;
    bool critical = false;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void dismiss();
};

} // namespace zorta::ui
