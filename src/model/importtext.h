#pragma once

// The import starts here and goes on in src/config/import*: sorting text needs no core rules.
//
// What the user pasted, dropped or opened, sorted before any parsing into subscription URLs and
// import items, with the program's own application links ("rirevizo://" and "zorta://" followed
// by "import", "add", "install-config" or "subscribe") unwrapped to their payload.

#include <QString>
#include <QStringList>

namespace zorta {

struct ImportText
{
    QStringList subscriptionUrls; // http(s) lines or payloads, in input order and own letter case
    QStringList items;            // everything else that is not empty, in input order
};

// Never fails: a text that cannot be unwrapped stays as it is and ends among the items.
ImportText classifyImportText(const QString &text);

} // namespace zorta
