#pragma once

// The tag at the start of "store.dat" that says how the rest is stored. This build has one form:
// "PLAIN1" followed by the stored bytes unchanged.

#include <QByteArray>

namespace zorta::platform {

// "PLAIN1" followed by data.
QByteArray wrapPlain(const QByteArray &data);

// The bytes after the tag when data begins with "PLAIN1"; otherwise empty, so untagged data is
// never handed back as if it were the payload. wasPlain, when given, says whether the tag was
// there.
QByteArray unwrapPlain(const QByteArray &data, bool *wasPlain = nullptr);
// The same, taking the bytes over instead of copying them: a large store is not copied whole.
QByteArray unwrapPlain(QByteArray &&data, bool *wasPlain = nullptr);

} // namespace zorta::platform
