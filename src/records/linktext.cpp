#include "records/linktext.h"

#include <cstring>

namespace zorta {

namespace {

// Starts the bytes of a text kept as UTF-16 units; never a byte of UTF-8.
constexpr char kUtf16Mark = '\xff';

} // namespace

LinkText::LinkText(const QString &text)
{
    // toUtf8 writes any valid text so that fromUtf8 reads it back, but for two things: a lone
    // surrogate turns into '?', and a leading byte-order mark is dropped on the way back.
    if (!text.startsWith(QChar(QChar::ByteOrderMark)) && QStringView(text).isValidUtf16()) {
        m_bytes = text.toUtf8();
        // The conversion reserves three bytes a character; links are ASCII but for a few.
        m_bytes.squeeze();
        return;
    }
    m_bytes.reserve(1 + text.size() * qsizetype(sizeof(char16_t)));
    m_bytes.append(kUtf16Mark);
    m_bytes.append(reinterpret_cast<const char *>(text.utf16()),
                   text.size() * qsizetype(sizeof(char16_t)));
}

QString LinkText::toString() const
{
    if (!m_bytes.startsWith(kUtf16Mark))
        return QString::fromUtf8(m_bytes);
    QString text((m_bytes.size() - 1) / qsizetype(sizeof(char16_t)), Qt::Uninitialized);
    std::memcpy(text.data(), m_bytes.constData() + 1, size_t(text.size()) * sizeof(char16_t));
    return text;
}

} // namespace zorta
