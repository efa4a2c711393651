#include "model/percentdecode.h"

#include "model/utf8.h"
#include "records/numbers.h"

#include <QByteArray>

#include <algorithm>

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

QString percentDecode(const QString &text)
{
    if (!text.contains(u'%'))
        return text;
    // An ASCII text, the usual escaped one, is its own UTF-8; others are encoded first.
    const bool ascii =
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    const QByteArray utf8 = ascii ? text.toLatin1() : toUtf8Replacing(text);
    const char *in = utf8.constData();
    const qsizetype n = utf8.size();
    QByteArray bytes(n, Qt::Uninitialized);
    char *out = bytes.data();
    bool asciiOut = true;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = in[i];
        if (c != '%') {
            asciiOut = asciiOut && uchar(c) < 0x80;
            *out++ = c;
            continue;
        }
        if (i + 2 >= n)
            return text;
        const int high = hexDigitValue(QLatin1Char(in[i + 1]));
        const int low = hexDigitValue(QLatin1Char(in[i + 2]));
        if (high < 0 || low < 0)
            return text;
        const char byte = char(high * 16 + low);
        asciiOut = asciiOut && uchar(byte) < 0x80;
        *out++ = byte;
        i += 2;
    }
    bytes.truncate(out - bytes.data());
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
