#pragma once

// The version file "latest.json" the release server publishes: its parser with its limits and
// Russian reasons, version numbers, and the small validators the installer and the release dialog
// share. Pure functions; the signature is checked before any of this runs (manifestsignature.h).

#include "update/releaseinfo.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace zorta {

inline constexpr qsizetype kManifestMaxBytes = 65536;
inline constexpr int kManifestMaxNesting = 8;
inline constexpr qsizetype kReleaseVersionMaxLength = 32;
inline constexpr qsizetype kReleaseNotesMaxLength = 2000;
inline constexpr qsizetype kJsonDisplayMaxLength = 200;

// Outcome of parseManifest.
struct ManifestResult
{
    enum Status : int {
        Accepted = 0,        // release filled; error may hold a warning on the channel link
        NoSection = 1,       // no section for this platform
        SectionRejected = 2, // the platform's section was rejected
        FileRejected = 3,    // the whole file was rejected
    };

    int status = FileRejected;
    ReleaseInfo release;
    QString error;
};

// Reads the version file for one platform key ("linux" here); debianLike picks the ".deb"
// package over the ".tar.gz" archive when the section offers both.
ManifestResult parseManifest(const QByteArray &data, const QString &platform, bool debianLike);

// "1.2.3", "v1.2", " 1.2.3-beta " → the numbers; nullopt for anything else (see the tests).
std::optional<QList<int>> parseVersion(const QString &text);

// -1 when a is older than b, 0 when equal (1.2 == 1.2.0), 1 when newer; an unparsable version
// is older than any parsable one.
int compareVersions(const QString &a, const QString &b);

// Controls and bidirectional marks removed (line feeds kept), cut to 2000 UTF-16 units without
// leaving half a surrogate pair, trimmed.
QString sanitizeNotes(const QString &text);

// A JSON value as it may appear in a message: strings without controls, other values as compact
// JSON; at most 200 characters; an absent value is empty.
QString jsonValueDisplay(const QJsonValue &value);

// Exactly 64 hexadecimal digits of either case.
bool isSha256Hex(const QString &text);

// A strictly formed https link to a Telegram channel: "https://t.me/" and something after it.
bool isTelegramLink(const QString &text);

} // namespace zorta
