#pragma once

// Splitting a text into lines.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace zorta {

// Splits on CR, LF and CR LF; no trailing empty line for a text ending in a break.
QStringList splitLines(const QString &text);
// The same lines as views into text, which must outlive them.
QList<QStringView> splitLineViews(const QString &text);

} // namespace zorta
