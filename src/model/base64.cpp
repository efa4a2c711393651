#include "model/base64.h"

#include "model/utf8.h"
#include "records/whitespace.h"

#include <QByteArray>

#include <array>
#include <atomic>

namespace zorta {

namespace {

// The value of each ASCII base64 digit, standard and URL-safe alike; -1 for anything else.
const std::array<qint8, 128> &base64Digits()
{
    static const std::array<qint8, 128> table = [] {
        std::array<qint8, 128> t{};
        t.fill(-1);
        for (int i = 0; i < 26; ++i) {
            t[size_t('A' + i)] = qint8(i);
            t[size_t('a' + i)] = qint8(26 + i);
        }
        for (int i = 0; i < 10; ++i)
            t[size_t('0' + i)] = qint8(52 + i);
        t['+'] = t['-'] = 62;
        t['/'] = t['_'] = 63;
        return t;
    }();
    return table;
}

// Decodes the n units at `in` into `into`, which has room for n / 4 * 3 + 3 bytes; the number of
// bytes written, or none when the text is no base64. One pass validates the text and decodes it:
// white space is skipped, the URL-safe digits read as their standard twins, and at most two '='
// may end the digits. A byte of a byte text above 127 is neither a digit nor white space.
template<typename Unit>
std::optional<qsizetype> decodeInto(const Unit *in, qsizetype n, uchar *into)
{
    uchar *out = into;
    const auto &table = base64Digits();
    quint32 bits = 0;
    qsizetype digits = 0;
    int pads = 0;
    qsizetype i = 0;
    while (i < n) {
        // Whole groups of four digits, the bulk of any real text, go straight through.
        if (digits % 4 == 0 && pads == 0) {
            for (; i + 4 <= n; i += 4) {
                const Unit c0 = in[i], c1 = in[i + 1], c2 = in[i + 2], c3 = in[i + 3];
                if ((c0 | c1 | c2 | c3) >= 128)
                    break;
                const int v0 = table[c0], v1 = table[c1], v2 = table[c2], v3 = table[c3];
                if ((v0 | v1 | v2 | v3) < 0)
                    break;
                const quint32 group =
                    quint32(v0) << 18 | quint32(v1) << 12 | quint32(v2) << 6 | quint32(v3);
                *out++ = uchar(group >> 16);
                *out++ = uchar(group >> 8);
                *out++ = uchar(group);
                digits += 4;
            }
            if (i == n)
                break;
        }
        const Unit c = in[i++];
        const int v = c < 128 ? table[c] : -1;
        if (v >= 0) {
            if (pads > 0)
                return std::nullopt;
            bits = (bits << 6) | quint32(v);
            if (++digits % 4 == 0) {
                *out++ = uchar(bits >> 16);
                *out++ = uchar(bits >> 8);
                *out++ = uchar(bits);
                bits = 0;
            }
        } else if (c == u'=') {
            if (++pads > 2)
                return std::nullopt;
        } else if ((sizeof(Unit) == 1 && c >= 128) || !isUnicodeSpaceExceptNel(QChar(c))) {
            return std::nullopt;
        }
    }
    if (digits == 0)
        return pads > 0 ? std::optional<qsizetype>(0) : std::nullopt;
    switch (digits % 4) {
    case 1:
        return std::nullopt;
    case 2:
        if (bits & 0xF)
            return std::nullopt;
        *out++ = uchar(bits >> 4);
        break;
    case 3:
        if (bits & 0x3)
            return std::nullopt;
        *out++ = uchar(bits >> 10);
        *out++ = uchar(bits >> 2);
        break;
    }
    return out - into;
}

template<typename Unit> std::optional<QByteArray> decodeText(const Unit *in, qsizetype n)
{
    QByteArray bytes(n / 4 * 3 + 3, Qt::Uninitialized);
    const std::optional<qsizetype> written =
        decodeInto(in, n, reinterpret_cast<uchar *>(bytes.data()));
    if (!written)
        return std::nullopt;
    bytes.truncate(*written);
    return bytes;
}

// The text cut into `pieces` pieces of whole four-digit groups, each decoded by whichever thread
// `run` gives it, straight into its place in one buffer.
template<typename Unit>
std::optional<QByteArray> decodePieces(const Unit *in, qsizetype n, qsizetype pieces,
                                       const Base64PieceRunner &run)
{
    // A piece before the last that decodes to fewer bytes than three for every four characters
    // held white space, padding or a partial group: then the groups of the text do not start
    // where the pieces do, or it is no base64 at all, and one pass decides on the whole.
    const qsizetype length = pieces > 1 ? n / pieces / 4 * 4 : 0;
    if (length == 0)
        return decodeText(in, n);
    const qsizetype lastStart = (pieces - 1) * length;
    QByteArray bytes(lastStart / 4 * 3 + (n - lastStart) / 4 * 3 + 3, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    std::atomic<bool> failed = false;
    qsizetype lastWritten = 0;
    run(pieces, [&](qsizetype piece) {
        if (failed)
            return;
        const bool last = piece == pieces - 1;
        const qsizetype start = piece * length;
        const std::optional<qsizetype> written =
            decodeInto(in + start, last ? n - start : length, out + start / 4 * 3);
        if (!written || (!last && *written != length / 4 * 3))
            failed = true;
        else if (last)
            lastWritten = *written;
    });
    if (failed) {
        bytes = QByteArray(); // let go before the whole is decoded again
        return decodeText(in, n);
    }
    bytes.truncate(lastStart / 4 * 3 + lastWritten);
    return bytes;
}

} // namespace

std::optional<QByteArray> base64DecodeBytes(QStringView text)
{
    return decodeText(text.utf16(), text.size());
}

std::optional<QByteArray> base64DecodeBytes(QByteArrayView text)
{
    return decodeText(reinterpret_cast<const uchar *>(text.data()), text.size());
}

std::optional<QByteArray> base64DecodeBytes(QStringView text, qsizetype pieces,
                                            const Base64PieceRunner &run)
{
    return decodePieces(text.utf16(), text.size(), pieces, run);
}

std::optional<QByteArray> base64DecodeBytes(QByteArrayView text, qsizetype pieces,
                                            const Base64PieceRunner &run)
{
    return decodePieces(reinterpret_cast<const uchar *>(text.data()), text.size(), pieces, run);
}

std::optional<QString> base64Decode(const QString &text)
{
    const std::optional<QByteArray> bytes = base64DecodeBytes(text);
    if (!bytes)
        return std::nullopt;
    return decodeUtf8Strict(*bytes);
}

} // namespace zorta
