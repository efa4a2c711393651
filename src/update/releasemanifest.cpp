#include "update/releasemanifest.h"

#include "model/controlchars.h"
#include "model/urlpolicy.h"
#include "records/jsonvalidator.h"
#include "records/numbers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

const QString kTelegramHost = u"t.me"_s;

// Steps 7 and 8 of the parser: a present link must be a string on one of our own domains.
bool isAcceptableLink(const QJsonObject &section, const QString &key, QString *error)
{
    const auto it = section.constFind(key);
    if (it == section.constEnd())
        return true;
    if (it->isString() && isTrustedHttpsUrl(it->toString()))
        return true;
    *error = u"ссылка %1 не https или не с сайта сервиса: %2"_s.arg(key, jsonValueDisplay(*it));
    return false;
}

} // namespace

ManifestResult parseManifest(const QByteArray &data, const QString &platform, bool debianLike)
{
    ManifestResult result;
    if (data.size() > kManifestMaxBytes) {
        result.error = u"файл больше %1 КБ"_s.arg(kManifestMaxBytes / 1024);
        return result;
    }
    if (jsonNestingDepth(QString::fromUtf8(data)) > kManifestMaxNesting) {
        result.error = u"вложенность JSON больше %1"_s.arg(kManifestMaxNesting);
        return result;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.error = u"не JSON: " + parseError.errorString();
        return result;
    }
    if (!document.isObject()) {
        result.error = u"в файле не JSON-объект"_s;
        return result;
    }
    const QJsonObject root = document.object();
    const QJsonValue sectionValue = root.value(platform);
    if (!sectionValue.isObject()) {
        result.status = ManifestResult::NoSection;
        result.error = u"нет раздела «%1»"_s.arg(platform);
        return result;
    }

    result.status = ManifestResult::SectionRejected;
    const QJsonObject section = sectionValue.toObject();
    const QJsonValue version = section.value(u"version");
    if (!version.isString() || !parseVersion(version.toString())) {
        result.error = u"неверный номер версии: %1"_s.arg(jsonValueDisplay(version));
        return result;
    }

    const bool linux = platform == u"linux";
    if (!isAcceptableLink(section, u"url"_s, &result.error))
        return result;
    if (linux && !isAcceptableLink(section, u"urlTarGz"_s, &result.error))
        return result;

    const QString url = section.value(u"url").toString();
    const QString urlTarGz = linux ? section.value(u"urlTarGz").toString() : QString();
    QString chosen = url;
    if (linux && !(!url.isEmpty() && (debianLike || urlTarGz.isEmpty())))
        chosen = urlTarGz;
    if (chosen.isEmpty()) {
        result.error = u"нет ссылки на загрузку"_s;
        return result;
    }

    const QString digestKey =
        !urlTarGz.isEmpty() && urlTarGz == chosen ? u"sha256TarGz"_s : u"sha256"_s;
    const QJsonValue digest = section.value(digestKey);
    if (!digest.isString() || !isSha256Hex(digest.toString())) {
        result.error = u"нет SHA-256 файла (%1): %2"_s.arg(digestKey, jsonValueDisplay(digest));
        return result;
    }

    const QJsonValue notes = section.value(u"notes");
    const QJsonValue channel = root.value(u"channel");
    ReleaseInfo &release = result.release;
    release.version = stripControls(version.toString(), false).left(kReleaseVersionMaxLength);
    release.url = chosen;
    release.sha256 = digest.toString().toLower();
    release.notes = notes.isString() ? sanitizeNotes(notes.toString()) : QString();
    release.critical = section.value(u"critical").toBool(false);
    if (channel.isString() && isTelegramLink(channel.toString()))
        release.channel = channel.toString();

    result.status = ManifestResult::Accepted;
    result.error.clear();
    if (root.contains(u"channel") && release.channel.isEmpty())
        result.error = u"адрес канала не принят: %1"_s.arg(jsonValueDisplay(channel));
    return result;
}

std::optional<QList<int>> parseVersion(const QString &text)
{
    QStringView rest = QStringView(text).trimmed();
    if (rest.startsWith(u'v') || rest.startsWith(u'V'))
        rest = rest.sliced(1);
    qsizetype run = 0;
    while (run < rest.size() && (rest[run] == u'.' || isAsciiDigit(rest[run])))
        ++run;
    QStringView numbers = rest.first(run);
    while (numbers.endsWith(u'.'))
        numbers.chop(1);
    if (numbers.isEmpty())
        return std::nullopt;

    QList<int> parts;
    for (const QStringView part : numbers.split(u'.')) {
        if (part.isEmpty() || part.size() >= 10)
            return std::nullopt;
        parts.append(part.toInt());
    }
    return parts;
}

int compareVersions(const QString &a, const QString &b)
{
    const auto left = parseVersion(a);
    const auto right = parseVersion(b);
    if (!left || !right)
        return left ? 1 : (right ? -1 : 0);
    const qsizetype length = std::max(left->size(), right->size());
    for (qsizetype i = 0; i < length; ++i) {
        const int x = left->value(i, 0);
        const int y = right->value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

QString sanitizeNotes(const QString &text)
{
    QString notes = stripControls(text, true);
    if (notes.size() <= kReleaseNotesMaxLength)
        return notes;
    notes.truncate(kReleaseNotesMaxLength);
    if (notes.back().isHighSurrogate())
        notes.chop(1);
    return notes.trimmed();
}

QString jsonValueDisplay(const QJsonValue &value)
{
    if (value.isString())
        return stripControls(value.toString(), false).left(kJsonDisplayMaxLength);
    if (value.isUndefined())
        return {};
    // The writer only writes whole documents; wrap the value and take it back out.
    const QByteArray wrapped =
        QJsonDocument(QJsonObject{{u"v"_s, value}}).toJson(QJsonDocument::Compact);
    const QByteArray inner = wrapped.sliced(5, wrapped.size() - 6); // {"v": ... }
    return QString::fromUtf8(inner).left(kJsonDisplayMaxLength);
}

bool isSha256Hex(const QString &text)
{
    return text.size() == 64 &&
           std::all_of(text.cbegin(), text.cend(), [](QChar c) { return hexDigitValue(c) >= 0; });
}

bool isTelegramLink(const QString &text)
{
    if (strictHttpsHost(text) != kTelegramHost)
        return false;
    const QString prefix = u"https://" + kTelegramHost + u'/';
    return text.startsWith(prefix, Qt::CaseInsensitive) && text.size() > prefix.size();
}

} // namespace zorta
