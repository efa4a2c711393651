#pragma once

// Finding a page's child widget by what the user sees of it, for the page tests.

#include <QAbstractButton>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace zorta::test {

// The first child of type T whose text (or, with byAccessibleName, accessible name) is the one
// given; null when there is none.
template<typename T>
T *childWith(QWidget *parent, const QString &name, bool byAccessibleName = false)
{
    for (T *child : parent->findChildren<T *>()) {
        QString shown;
        if constexpr (std::is_base_of_v<QAbstractButton, T>) {
            if (!byAccessibleName)
                shown = child->text();
        }
        if (byAccessibleName)
            shown = child->accessibleName();
        if (shown == name)
            return child;
    }
    return nullptr;
}

inline QPushButton *pushButton(QWidget *parent, const QString &text)
{
    return childWith<QPushButton>(parent, text);
}

} // namespace zorta::test
