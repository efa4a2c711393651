#pragma once

// The one-line display text of a JSON value.

#include <QJsonValue>
#include <QString>

namespace zorta {

// One-line display text of any JSON value: strings unquoted, containers as [a, b] / {k: v}.
QString jsonToText(const QJsonValue &v);

} // namespace zorta
