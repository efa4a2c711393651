#pragma once

// The store's JSON text cut into pieces that parse apart: the root object with its "profiles"
// array left empty, and each element of that array on its own. With tens of thousands of servers
// the elements are most of the text, and reading them apart lets several threads share the work.
//
// The cut only finds where the pieces begin and end; whether they are JSON is for the parser to
// say. When every piece parses, the pieces hold exactly what the whole text holds.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace zorta {

struct StoreParts
{
    // The root object's text with "profiles":[] in place of the stored array.
    QByteArray rest;
    // Each element of the stored array, in stored order: views into the text that was cut.
    QList<QByteArrayView> profiles;
};

// The pieces of json; nothing when it is not an object with one "profiles" member holding an
// array (the text is then parsed whole), or when something in it is deeper than any store's. The
// array is cut on up to `threads` threads, to the same pieces as on one.
std::optional<StoreParts> splitStoreText(QByteArrayView json, qsizetype threads = 1);

} // namespace zorta
