#include "ui/pages/homepage.h"

#include "app/appcontroller.h"
#include "ui/pages/placeholderpage.h"
#include "ui/updatebanner.h"

#include <QVBoxLayout>

namespace zorta::ui {

HomePage::HomePage(AppController *controller, QWidget *parent)
    : QWidget(parent)
    , controller(controller)
{
    QVBoxLayout *layout = placeholderLayout(this, QStringLiteral("Главная"));
    banner = new UpdateBanner(controller->updater, controller->updateInstaller, this);
    layout->addWidget(banner);
    layout->addStretch();
}

} // namespace zorta::ui
