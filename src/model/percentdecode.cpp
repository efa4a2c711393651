#include "model/percentdecode.h"

#include "model/utf8.h"
#include "records/numbers.h"

#include <QByteArray>

#include <optional>

namespace zorta {

namespace {

// UTF-8 of a text with every unpaired surrogate written as U+FFFD (Qt's own encoder writes '?').
QByteArray toUtf8Replacing(const QString &text)
{
    QString repaired;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        bool unpaired = false;
        if (c.isHighSurrogate())
            unpaired = i + 1 >= text.size() || !text[i + 1].isLowSurrogate();
        else if (c.isLowSurrogate())
            unpaired = i == 0 || !text[i - 1].isHighSurrogate();
        if (unpaired && repaired.isNull())
            repaired = text;
        if (unpaired)
            repaired[i] = QChar(QChar::ReplacementCharacter);
    }
    return (repaired.isNull() ? text : repaired).toUtf8();
}

// What unescaping a text gave: its bytes, or why there are none.
struct Unescaped
{
    QByteArray bytes;
    bool asciiOut = true;   // every byte below 0x80
    bool broken = false;    // an escape without two hexadecimal digits
    bool wideInput = false; // a unit at or above 0x80: the text has to go through UTF-8
};

// The bytes of in[0..n) with every "%XY" replaced by its byte. UTF-16 units are taken as bytes
// only while they are ASCII; the first other one stops the scan with wideInput set.
template<typename Unit> Unescaped unescape(const Unit *in, qsizetype n)
{
    Unescaped result;
    result.bytes.resize(n);
    char *out = result.bytes.data();
    for (qsizetype i = 0; i < n; ++i) {
        if constexpr (sizeof(Unit) > 1) {
            if (in[i] >= 0x80) {
                result.wideInput = true;
                return result;
            }
        }
        const char c = char(in[i]);
        if (c != '%') {
            result.asciiOut = result.asciiOut && uchar(c) < 0x80;
            *out++ = c;
            continue;
        }
        const int high = i + 2 < n ? hexDigitValue(QChar(char16_t(in[i + 1]))) : -1;
        const int low = i + 2 < n ? hexDigitValue(QChar(char16_t(in[i + 2]))) : -1;
        if (high < 0 || low < 0) {
            result.broken = true;
            return result;
        }
        const char byte = char(high * 16 + low);
        result.asciiOut = result.asciiOut && uchar(byte) < 0x80;
        *out++ = byte;
        i += 2;
    }
    result.bytes.truncate(out - result.bytes.data());
    return result;
}

} // namespace

QString percentDecode(const QString &text)
{
    if (!text.contains(u'%'))
        return text;
    // An ASCII text, the usual escaped one, is its own UTF-8 and is read in place; any other
    // is encoded first. The hexadecimal digits are ASCII either way, so a broken escape is
    // broken on both ways.
    Unescaped unescaped = unescape(text.utf16(), text.size());
    if (unescaped.wideInput) {
        const QByteArray utf8 = toUtf8Replacing(text);
        unescaped = unescape(utf8.constData(), utf8.size());
    }
    if (unescaped.broken)
        return text;
    const QByteArray &bytes = unescaped.bytes;
    // ASCII bytes are well-formed UTF-8 and read as the same characters.
    if (unescaped.asciiOut)
        return QString::fromLatin1(bytes);
    const std::optional<QString> decoded = decodeUtf8Strict(bytes);
    if (!decoded)
        return text;
    // The strict decoder drops a leading byte-order mark; a decoded escape keeps every character.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QChar(0xFEFF) + *decoded;
    return *decoded;
}

} // namespace zorta
