#pragma once

// Strict UTF-8 decoding: well-formed input or nothing.

#include <QByteArray>
#include <QString>

#include <optional>

namespace zorta {

// Well-formed UTF-8 only; a leading byte-order mark is skipped.
std::optional<QString> decodeUtf8Strict(const QByteArray &bytes);

} // namespace zorta
