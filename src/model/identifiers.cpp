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
    // Two polynomial hashes modulo 2^30: h = h * 31 + u and g = g * 131 + u + 7 per character.
    // 2^30 divides 2^32, so 32-bit wrap-around arithmetic gives the same low 30 bits and the
    // mask is applied once at the end. Four characters are folded in one step: the powers of
    // the multipliers are constants and the sum of the four does not wait on the previous step.
    constexpr quint32 mask = (quint32(1) << 30) - 1;
    constexpr quint32 h1 = 31, h2 = h1 * h1, h3 = h2 * h1, h4 = h3 * h1;
    constexpr quint32 g1 = 131, g2 = g1 * g1, g3 = g2 * g1, g4 = g3 * g1;
    constexpr quint32 g4Offset = 7 * (g3 + g2 + g1 + 1);
    quint32 h = 5381;
    quint32 g = 11069;
    for (const QStringView text : parts) {
        const char16_t *u = text.utf16();
        const qsizetype n = text.size();
        qsizetype i = 0;
        for (; i + 4 <= n; i += 4) {
            const quint32 u0 = u[i], u1 = u[i + 1], u2 = u[i + 2], u3 = u[i + 3];
            h = h * h4 + (u0 * h3 + u1 * h2 + u2 * h1 + u3);
            g = g * g4 + (u0 * g3 + u1 * g2 + u2 * g1 + u3 + g4Offset);
        }
        for (; i < n; ++i) {
            h = h * h1 + u[i];
            g = g * g1 + u[i] + 7;
        }
    }
    QString id(16, Qt::Uninitialized);
    writeHex8(id.data(), h & mask);
    writeHex8(id.data() + 8, g & mask);
    return id;
}

} // namespace zorta
