#include "model/percentdecode.h"

#include "model/utf8.h"
#include "records/numbers.h"

#include <QByteArray>

#include <algorithm>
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

} // namespace

namespace {

// The bytes of in[0..n) with every "%XY" replaced by its byte; nothing when an escape is
// broken. asciiOut tells whether every byte is below 0x80.
template<typename Unit>
std::optional<QByteArray> unescape(const Unit *in, qsizetype n, bool &asciiOut)
{
    QByteArray bytes(n, Qt::Uninitialized);
    char *out = bytes.data();
    asciiOut = true;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = char(in[i]);
        if (c != '%') {
            asciiOut = asciiOut && uchar(c) < 0x80;
            *out++ = c;
            continue;
        }
        if (i + 2 >= n)
            return std::nullopt;
        const int high = hexDigitValue(QChar(char16_t(in[i + 1])));
        const int low = hexDigitValue(QChar(char16_t(in[i + 2])));
        if (high < 0 || low < 0)
            return std::nullopt;
        const char byte = char(high * 16 + low);
        asciiOut = asciiOut && uchar(byte) < 0x80;
        *out++ = byte;
        i += 2;
    }
    bytes.truncate(out - bytes.data());
    return bytes;
}

} // namespace

QString percentDecode(const QString &text)
{
    if (!text.contains(u'%'))
        return text;
    // An ASCII text, the usual escaped one, is its own UTF-8 and is read in place; others are
    // encoded first. The hexadecimal digits are ASCII either way, so a unit of a non-ASCII
    // text never passes for one.
    const bool ascii =
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    bool asciiOut = true;
    std::optional<QByteArray> unescaped;
    if (ascii) {
        unescaped = unescape(text.utf16(), text.size(), asciiOut);
    } else {
        const QByteArray utf8 = toUtf8Replacing(text);
        unescaped = unescape(utf8.constData(), utf8.size(), asciiOut);
    }
    if (!unescaped)
        return text;
    const QByteArray &bytes = *unescaped;
    // ASCII bytes are well-formed UTF-8 and read as the same characters.
    if (asciiOut)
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
