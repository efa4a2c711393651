#pragma once

// Part of the import: src/config/import*, after the text sorting of src/model/importtext.
//
// A sing-box configuration turned into profiles: one per outbound or endpoint that carries
// traffic itself, each with its normalised object and the normalised members of its detour
// chain. An object that may not run yields one Russian message instead, and the rest of the
// configuration is still converted.

#include "records/records.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace zorta {

// Longest detour chain followed for one object. Real chains are a few hops long; the bound keeps
// the work and the stored dependency lists of a hostile configuration linear in its size.
inline constexpr int kSingboxDetourChainLimit = 16;

// Outbound types that never become a profile of their own and produce no message.
const QSet<QString> &singboxImportSkippedTypes();

// State of one configuration's conversion.
struct SingboxImportContext
{
    QHash<QString, QJsonObject> tags; // outbounds by their "tag" as text ("null" when untagged)
    QString groupId;
    QList<Profile> profiles;       // appended to, in conversion order
    QStringList *errors = nullptr; // messages of refused objects; nullptr skips them silently
    // Chain members normalised so far, by tag: the object, or the message of the refusal. A
    // member shared by many chains is normalised once.
    QHash<QString, QJsonObject> normalizedMembers;
    QHash<QString, QString> refusedMembers;
};

// The outbounds' profiles in outbound order, then the endpoints' profiles in endpoint order.
// Messages of refused objects are appended to *errors when errors is not null.
QList<Profile> singboxConfigToProfiles(const QJsonObject &config, const QString &groupId,
                                       QStringList *errors);

// Appends one profile to context.profiles, or one message to *context.errors, or neither.
void singboxOutboundToProfile(SingboxImportContext &context, const QJsonObject &object,
                              bool asEndpoint);

} // namespace zorta
