#pragma once

// What parseLink makes of one link, as text that a data-driven test compares in one step: the
// profile's stored JSON (compact, keys sorted) without the fields every scheme shares (id, group,
// source), or "error: " and the message, or "<not a link>".

#include "model/formaterror.h"
#include "model/sharelink.h"
#include "records/records.h"

#include "jsontestutil.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <utility>

namespace zorta::test {

// The message of the FormatError that call throws; empty when it throws none.
template<typename Call> QString formatErrorOf(Call &&call)
{
    return testjson::messageOf<FormatError>(std::forward<Call>(call));
}

using testjson::compact;

inline QString parsedText(const QString &link)
{
    try {
        const std::optional<Profile> profile = parseLink(link, ManualGroup);
        if (!profile)
            return QStringLiteral("<not a link>");
        QJsonObject object = profileToJson(*profile);
        object.remove(QStringLiteral("id"));
        object.remove(QStringLiteral("groupId"));
        object.remove(QStringLiteral("source"));
        return compact(object);
    } catch (const FormatError &error) {
        return QStringLiteral("error: ") + error.message;
    }
}

// The expected side of a row: JSON text reformatted the way parsedText writes it, or an
// "error: ..." text unchanged.
inline QString expectedText(const QString &expected)
{
    if (!expected.startsWith(u'{'))
        return expected;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(expected.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return QStringLiteral("<bad expectation: %1>").arg(error.errorString());
    return compact(document.object());
}

} // namespace zorta::test
