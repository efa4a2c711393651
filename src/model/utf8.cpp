#include "model/utf8.h"

#include <QByteArrayView>
#include <QStringDecoder>

namespace zorta {

std::optional<QString> decodeUtf8Strict(const QByteArray &bytes)
{
    QByteArrayView input(bytes);
    if (input.startsWith("\xEF\xBB\xBF"))
        input = input.sliced(3);
    QString out;
    if (input.isEmpty()) {
        out.reserve(0); // an empty text, never a null one
        return out;
    }
    // Stateless, so a sequence cut off at the end is an error rather than kept for a next call;
    // every further byte-order mark is a character of the text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    out = decoder.decode(input);
    if (decoder.hasError())
        return std::nullopt;
    return out;
}

} // namespace zorta
