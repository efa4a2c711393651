#pragma once

// Identifiers: random ones for secrets and new records, stable ones derived from a text.

#include <QString>
#include <QStringView>

#include <initializer_list>

namespace zorta {

// 2 * byteCount lower-case hexadecimal digits from the system's secure generator.
QString randomHex(int byteCount);

// Derived 16-character lower-case hexadecimal identifier of a text.
QString stableId(QStringView text);
// The identifier of the parts joined, without joining them.
QString stableId(std::initializer_list<QStringView> parts);

} // namespace zorta
