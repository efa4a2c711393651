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

// The same sorting, with the items joined by line feeds into one text: what the import parses.
// A pasted list of a hundred thousand links is never held as a list of its lines as well.
struct JoinedImportText
{
    QStringList subscriptionUrls; // as in ImportText
    QString items;                // ImportText::items joined by "\n"; empty when there are none
};

JoinedImportText classifyImportTextJoined(const QString &text);

} // namespace zorta
