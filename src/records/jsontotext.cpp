#include "records/jsontotext.h"

#include "records/numbers.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace zorta {

QString jsonToText(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Double:
        return isIntegralNumber(v) ? QString::number(v.toInteger()) : formatNumber(v.toDouble());
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Array: {
        QStringList parts;
        const QJsonArray array = v.toArray();
        parts.reserve(array.size());
        for (const QJsonValue &element : array)
            parts.append(jsonToText(element));
        return u'[' + parts.join(QLatin1String(", ")) + u']';
    }
    case QJsonValue::Object: {
        QStringList parts;
        const QJsonObject object = v.toObject();
        parts.reserve(object.size());
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            parts.append(it.key() + QLatin1String(": ") + jsonToText(it.value()));
        return u'{' + parts.join(QLatin1String(", ")) + u'}';
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return u"null"_s;
}

} // namespace zorta
