#include "model/linkurl.h"

#include "model/formaterror.h"

namespace zorta {

int ParsedLink::port() const
{
    throw FormatError(QString());
}

ParsedLink parseLinkUrl(const QString &)
{
    throw FormatError(QString());
}

std::optional<QString> firstQueryValue(const ParsedLink &, const QStringList &)
{
    return std::nullopt;
}

} // namespace zorta
