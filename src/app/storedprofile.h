#pragma once

// One stored server's text read straight into its record, without a JSON document in between:
// with ten thousands of servers, building the document and then reading the record out of it was
// most of the time the window waited for the store.
//
// Only the form the store's writer gives is read here: keys in ascending order, no space, the
// members with the types the writer writes, the escapes and UTF-8 it writes. Anything else (an
// older version's or a hand-edited file, a broken one) is left to the JSON parser, which decides
// as it always did; what is read here is what the parser's road gives for the same text.

#include "records/records.h"

#include <QByteArrayView>

#include <optional>

namespace zorta {

// The profile of one element of the stored list of servers, when its text is in the writer's
// form; otherwise nothing. A profile without an id comes back without one, as from the parser's
// road.
std::optional<Profile> readWrittenProfile(QByteArrayView text);

} // namespace zorta
