#include "model/identifiers.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <algorithm>

namespace zorta {

namespace {

// Writes v as 8 lower-case hexadecimal digits.
void writeHex8(QChar *out, quint32 v)
{
    for (int i = 7; i >= 0; --i, v >>= 4)
        out[i] = QLatin1Char("0123456789abcdef"[v & 0xF]);
}

} // namespace

QString randomHex(int byteCount)
{
    QByteArray bytes;
    bytes.reserve(std::max(byteCount, 0));
    QRandomGenerator *generator = QRandomGenerator::system();
    for (int i = 0; i < byteCount; ++i)
        bytes.append(char(generator->generate() >> 24));
    return QString::fromLatin1(bytes.toHex());
}

QString stableId(QStringView text)
{
    return stableId({text});
}

QString stableId(std::initializer_list<QStringView> parts)
{
    constexpr quint64 mask = (quint64(1) << 30) - 1;
    quint64 h = 5381;
    quint64 g = 11069;
    for (const QStringView text : parts) {
        for (QChar c : text) {
            const quint64 u = c.unicode();
            h = (h * 31 + u) & mask;
            g = (g * 131 + u + 7) & mask;
        }
    }
    QString id(16, Qt::Uninitialized);
    writeHex8(id.data(), quint32(h));
    writeHex8(id.data() + 8, quint32(g));
    return id;
}

} // namespace zorta
