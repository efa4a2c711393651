#pragma once

// Base64 text decoding, strict about its digits and padding.

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace zorta {

// The bytes of standard or URL-safe base64 (white space ignored, padding optional).
std::optional<QByteArray> base64DecodeBytes(QStringView text);

// Standard or URL-safe base64 (white space ignored, padding optional) holding UTF-8 text.
std::optional<QString> base64Decode(const QString &text);

} // namespace zorta
