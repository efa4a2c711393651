#include "ui/pages/placeholderpage.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zorta::ui {

QVBoxLayout *placeholderLayout(QWidget *page, const QString &title)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 4, 16, 14);
    layout->setSpacing(10);
    auto *label = new QLabel(title, page);
    label->setObjectName(QStringLiteral("title"));
    layout->addWidget(label);
    return layout;
}

} // namespace zorta::ui
