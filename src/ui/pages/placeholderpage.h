#pragma once

class QString;
class QVBoxLayout;
class QWidget;

namespace zorta::ui {

// The layout of a page's first form: its title on top; the page adds what it has below.
QVBoxLayout *placeholderLayout(QWidget *page, const QString &title);

} // namespace zorta::ui
