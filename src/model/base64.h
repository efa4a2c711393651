#pragma once

// Base64 text decoding, strict about its digits and padding.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace zorta {

// The bytes of standard or URL-safe base64 (white space ignored, padding optional).
std::optional<QByteArray> base64DecodeBytes(QStringView text);
// The same for a text held as bytes, each byte one character: a byte above 127 makes it no base64.
std::optional<QByteArray> base64DecodeBytes(QByteArrayView text);

// Calls work(0), ..., work(count - 1), on any threads, and returns when all have returned.
using Base64PieceRunner =
    std::function<void(qsizetype count, const std::function<void(qsizetype)> &work)>;

// The same bytes as base64DecodeBytes(text), a long text decoded in `pieces` pieces of whole
// four-digit groups handed to `run`, each straight into its place in the result. A text whose
// groups do not start where the pieces do (white space, padding) is decoded again in one pass.
std::optional<QByteArray> base64DecodeBytes(QStringView text, qsizetype pieces,
                                            const Base64PieceRunner &run);
std::optional<QByteArray> base64DecodeBytes(QByteArrayView text, qsizetype pieces,
                                            const Base64PieceRunner &run);

// Standard or URL-safe base64 (white space ignored, padding optional) holding UTF-8 text.
std::optional<QString> base64Decode(const QString &text);

} // namespace zorta
