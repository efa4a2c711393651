#pragma once

// Part of the import: src/config/import*, after the text sorting of src/model/importtext.
//
// Import of one text, pasted by the user or received as a subscription body: share links, JSON
// lists of links and core configurations, single core configurations, and base64 bodies holding
// any of these, turned into profiles and one Russian message per failed line or configuration.
//
// Bodies come from servers the user does not control: nothing here throws, and the work and
// memory stay proportional to the size of the text.

#include "records/records.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zorta {

// Deepest JSON nesting accepted in an imported text.
inline constexpr int kImportJsonNestingLimit = 64;

struct ImportResult
{
    QList<Profile> profiles; // in input order, with distinct ids
    QStringList errors;      // in input order
};

// groupId goes into every profile made ("manual" for the user's own import, the subscription's
// id for a subscription body).
ImportResult parseImport(const QString &text, const QString &groupId);
// The same, taking the text over: it is let go as soon as its links are found, before they are
// parsed.
ImportResult parseImport(QString &&text, const QString &groupId);

// A body as it came over the network, UTF-8 bytes: the same result as
// parseImport(QString::fromUtf8(body), groupId). The body is taken over and let go as soon as it
// has been decoded or cut into links; a list of links, plain or base64, is cut into links from
// its bytes and never held whole as UTF-16 text.
ImportResult parseImportBody(QByteArray body, const QString &groupId);

// The text of a base64 body, exactly as base64Decode gives it. Subscription bodies are mostly one
// long line of digits: cut into `pieces` pieces of whole four-digit groups, a large one is
// decoded on several threads.
std::optional<QString> decodeBase64Body(const QString &body, qsizetype pieces);

// One whole core configuration: Xray is tried first, then sing-box. index is the configuration's
// position in an imported JSON array, 0 for a single object.
void importCoreConfig(const QJsonObject &config, const QString &groupId, ImportResult &result,
                      int index);

// The first profile with an id keeps it; later copies get "-1", "-2", ..., skipping every id that
// already occurs anywhere in the list.
void uniquifyProfileIds(QList<Profile> &profiles);
// The ids the profiles from `first` on get from uniquifyProfileIds(profiles); the profiles before
// `first` keep theirs as they are. For profiles appended to a list: the list is never copied.
void uniquifyProfileIds(QList<Profile> &profiles, qsizetype first);

} // namespace zorta
