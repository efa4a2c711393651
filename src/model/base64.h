#pragma once

// Base64 text decoding, strict about its digits and padding.

#include <QString>

#include <optional>

namespace zorta {

// Standard or URL-safe base64 (white space ignored, padding optional) holding UTF-8 text.
std::optional<QString> base64Decode(const QString &text);

} // namespace zorta
