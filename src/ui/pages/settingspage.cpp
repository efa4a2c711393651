#include "ui/pages/settingspage.h"

#include "ui/pages/placeholderpage.h"

#include <QVBoxLayout>

namespace zorta::ui {

SettingsPage::SettingsPage(AppController *controller, QWidget *parent)
    : QWidget(parent)
    , controller(controller)
{
    placeholderLayout(this, QStringLiteral("Настройки"))->addStretch();
}

} // namespace zorta::ui
