#include "ui/pages/appspage.h"

#include "ui/pages/placeholderpage.h"

#include <QVBoxLayout>

namespace zorta::ui {

AppsPage::AppsPage(AppController *controller, QWidget *parent)
    : QWidget(parent)
    , controller(controller)
{
    placeholderLayout(this, QStringLiteral("Приложения"))->addStretch();
}

} // namespace zorta::ui
