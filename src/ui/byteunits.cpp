#include "ui/byteunits.h"

#include "records/numbers.h"

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace zorta {

QString formatBytes(double bytes)
{
    static const std::array<QString, 5> units = {
        u"Б"_s, u"КБ"_s, u"МБ"_s, u"ГБ"_s, u"ТБ"_s,
    };
    if (!std::isfinite(bytes) || !(bytes > 0))
        return u"0 "_s + units[0];
    double value = bytes;
    int i = 0;
    while (value >= 1024 && i < 4) {
        value *= 1.0 / 1024;
        ++i;
    }
    const QString number = value >= 1e21
                               ? formatNumber(value)
                               : QString::number(value, 'f', (value < 100 && i > 0) ? 1 : 0);
    return number + u' ' + units[i];
}

} // namespace zorta
