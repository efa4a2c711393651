// Feeds arbitrary bytes through the two import roads: as a subscription body (parsed for a
// subscription's group from its bytes, which must give exactly what the same bytes read as UTF-8
// text give, also when they come base64-encoded) and as pasted text (sorted by classifyImportText,
// its items joined with line feeds and parsed for the "manual" group). Besides never throwing,
// every result must hold profiles with non-empty, distinct ids in the group asked for, each
// surviving a store round trip unchanged, and only non-empty messages; the sorting keeps http(s)
// lines apart from the items and drops nothing into either list empty.

#include "config/importparser.h"
#include "model/casemap.h"
#include "model/importtext.h"
#include "records/records.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QSet>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

using namespace zorta;
using namespace Qt::StringLiterals;

namespace {

// Bigger inputs add nothing but time.
constexpr size_t kMaxInputBytes = 64 * 1024;

const QString kSubscriptionGroup = u"5f0c6a6e-2a8b-4a3e-9d3c-0d9f1b7e4c21"_s;

[[noreturn]] void violated(const char *what, const QString &detail)
{
    std::fprintf(stderr, "invariant broken: %s\n%s\n", what, detail.toUtf8().constData());
    std::abort();
}

void require(bool condition, const char *what, const QString &detail = QString())
{
    if (!condition)
        violated(what, detail);
}

QString profileText(const Profile &profile)
{
    return QString::fromUtf8(QJsonDocument(profileToJson(profile)).toJson(QJsonDocument::Compact));
}

ImportResult importOrAbort(const QString &text, const QString &groupId)
{
    try {
        return parseImport(text, groupId);
    } catch (const std::exception &error) {
        violated("parseImport threw", QString::fromUtf8(error.what()));
    } catch (...) {
        violated("parseImport threw a non-standard exception", QString());
    }
}

ImportResult importBodyOrAbort(const QByteArray &body, const QString &groupId)
{
    try {
        return parseImportBody(body, groupId);
    } catch (const std::exception &error) {
        violated("parseImportBody threw", QString::fromUtf8(error.what()));
    } catch (...) {
        violated("parseImportBody threw a non-standard exception", QString());
    }
}

// The body parsed from its bytes and from its text must agree.
void checkSameAsText(const QByteArray &body, const ImportResult &fromText)
{
    const ImportResult fromBytes = importBodyOrAbort(body, kSubscriptionGroup);
    require(fromBytes.errors == fromText.errors, "bytes and text give other messages",
            fromBytes.errors.join(u'\n') + u"\n--\n"_s + fromText.errors.join(u'\n'));
    require(fromBytes.profiles.size() == fromText.profiles.size(),
            "bytes and text give other profile counts");
    for (qsizetype i = 0; i < fromText.profiles.size(); ++i) {
        if (!(fromBytes.profiles.at(i) == fromText.profiles.at(i)))
            violated("bytes and text give another profile",
                     profileText(fromBytes.profiles.at(i)) + u"\n"_s +
                         profileText(fromText.profiles.at(i)));
    }
}

void checkResult(const ImportResult &result, const QString &groupId)
{
    QSet<QString> ids;
    ids.reserve(result.profiles.size());
    for (const Profile &profile : result.profiles) {
        require(!profile.id.isEmpty(), "profile without an id", profileText(profile));
        require(!ids.contains(profile.id), "duplicate profile id", profile.id);
        ids.insert(profile.id);
        require(profile.groupId == groupId, "profile in another group", profileText(profile));
        const Profile stored = profileFromJson(profileToJson(profile));
        if (!(stored == profile)) {
            violated("store round trip changed the profile",
                     profileText(profile) + u"\n"_s + profileText(stored));
        }
    }
    for (const QString &error : result.errors)
        require(!error.isEmpty(), "empty error message");
}

ImportText classifyOrAbort(const QString &text)
{
    try {
        return classifyImportText(text);
    } catch (const std::exception &error) {
        violated("classifyImportText threw", QString::fromUtf8(error.what()));
    } catch (...) {
        violated("classifyImportText threw a non-standard exception", QString());
    }
}

bool isHttpLine(const QString &line)
{
    const QString lower = toLowerInvariant(line);
    return lower.startsWith(u"http://"_s) || lower.startsWith(u"https://"_s);
}

void checkClassified(const ImportText &classified)
{
    for (const QString &url : classified.subscriptionUrls)
        require(isHttpLine(url), "subscription URL that is not http(s)", url);
    for (const QString &item : classified.items) {
        require(!item.isEmpty(), "empty import item");
        require(!isHttpLine(item), "http(s) line among the items", item);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInputBytes)
        return 0;
    // A subscription body arrives as bytes and is read as UTF-8.
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(body);

    const ImportResult fromText = importOrAbort(text, kSubscriptionGroup);
    checkResult(fromText, kSubscriptionGroup);
    checkSameAsText(body, fromText);
    const QByteArray encoded = body.toBase64();
    checkSameAsText(encoded, importOrAbort(QString::fromLatin1(encoded), kSubscriptionGroup));

    const ImportText classified = classifyOrAbort(text);
    checkClassified(classified);
    if (!classified.items.isEmpty())
        checkResult(importOrAbort(classified.items.join(u'\n'), ManualGroup), ManualGroup);
    return 0;
}
