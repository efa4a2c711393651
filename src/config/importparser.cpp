#include "config/importparser.h"

#include "config/importcore.h"
#include "config/importsingbox.h"
#include "model/formaterror.h"
#include "model/sharelink.h"
#include "model/textutil.h"
#include "records/jsontext.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>

#include <exception>

using namespace Qt::StringLiterals;

namespace zorta {

namespace {

const QString kEmptyBodyMessage = u"Пустой ответ"_s;
const QString kBrokenJsonMessage = u"Повреждённый JSON"_s;
const QString kHtmlMessage = u"Сервер вернул HTML-страницу вместо подписки"_s;
const QString kClashMessage =
    u"Формат Clash YAML не поддерживается — нужна подписка в base64, Xray JSON или sing-box JSON"_s;
const QString kNoLinksMessage = u"Не найдено ни одной поддерживаемой ссылки"_s;
const QString kLineFailedMessage = u"Не удалось разобрать строку"_s;
const QString kNoXrayProxyMessage = u"В конфиге Xray нет прокси-сервера"_s;
const QString kNoSingboxProxyMessage = u"В конфиге sing-box нет прокси-серверов"_s;
const QString kUnknownJsonMessage = u"Неизвестный формат JSON"_s;

QString nestingMessage()
{
    return u"Слишком глубокая вложенность JSON (больше %1 уровней)"_s.arg(kImportJsonNestingLimit);
}

ImportResult refusal(const QString &message)
{
    ImportResult result;
    result.errors.append(message);
    return result;
}

enum class LinkOutcome { Profile, NotALink, Failed };

// One share link into the result; a failure becomes its message and never leaves here.
LinkOutcome importLink(const QString &line, const QString &groupId, ImportResult &result)
{
    try {
        std::optional<Profile> profile = parseLink(line, groupId);
        if (!profile)
            return LinkOutcome::NotALink;
        result.profiles.append(std::move(*profile));
        return LinkOutcome::Profile;
    } catch (const FormatError &error) {
        result.errors.append(error.message);
    } catch (...) {
        result.errors.append(kLineFailedMessage);
    }
    return LinkOutcome::Failed;
}

ImportResult importJson(const QString &text, const QString &groupId)
{
    if (jsonNestingDepth(text) > kImportJsonNestingLimit)
        return refusal(nestingMessage());
    const std::optional<QJsonValue> value = parseJsonValue(text);
    if (!value)
        return refusal(kBrokenJsonMessage);

    ImportResult result;
    if (value->isArray()) {
        const QJsonArray array = value->toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QJsonValue element = array.at(i);
            if (element.isString())
                importLink(element.toString(), groupId, result);
            else if (element.isObject())
                importCoreConfig(element.toObject(), groupId, result, int(i));
        }
    } else if (value->isObject()) {
        importCoreConfig(value->toObject(), groupId, result, 0);
    }
    uniquifyProfileIds(result.profiles);
    return result;
}

// A line that is exactly "proxies:" (blanks may follow) opens a Clash YAML list; a line starts
// the text, or follows CR, LF, U+2028 or U+2029. `lines` are the text's CR/LF lines.
bool isClashYaml(const QString &text, const QList<QStringView> &lines)
{
    static const QString key = u"proxies:"_s;
    const qsizetype n = text.size();
    const auto opensList = [&](qsizetype at) {
        if (!QStringView(text).sliced(at).startsWith(key))
            return false;
        qsizetype i = at + key.size();
        while (i < n && isUnicodeSpaceExceptNel(text.at(i)) && !isLineBreak(text.at(i)))
            ++i;
        return i == n || isLineBreak(text.at(i));
    };
    for (const QStringView line : lines) {
        if (line.startsWith(key) && opensList(line.data() - text.data()))
            return true;
    }
    for (const char16_t separator : {u'\u2028', u'\u2029'}) {
        for (qsizetype at = text.indexOf(QChar(separator)); at >= 0;
             at = text.indexOf(QChar(separator), at + 1)) {
            if (opensList(at + 1))
                return true;
        }
    }
    return false;
}

// Below this many lines per thread a body is parsed on the calling thread: starting the other
// threads would cost more than they save.
constexpr qsizetype kMinLinesPerThread = 256;
// A large body is cut into a few runs per thread, so that on a busy machine the threads that do
// get time, the calling one included, take over the runs of those that do not.
constexpr qsizetype kRunsPerThread = 4;

// The share links of lines [begin, end): profiles and messages in line order, and whether some
// line was no supported link.
struct LineBatch
{
    ImportResult result;
    bool unrecognised = false;
};

LineBatch importLineRange(const QList<QStringView> &lines, qsizetype begin, qsizetype end,
                          const QString &groupId)
{
    LineBatch batch;
    batch.result.profiles.reserve(end - begin);
    for (qsizetype i = begin; i < end; ++i) {
        const QString line = trimWhitespace(lines.at(i).toString());
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u"//"))
            continue;
        if (importLink(line, groupId, batch.result) == LinkOutcome::NotALink)
            batch.unrecognised = true;
    }
    return batch;
}

ImportResult importLines(const QList<QStringView> &lines, const QString &groupId)
{
    // Large bodies are cut into runs of consecutive lines parsed on the thread pool; the runs are
    // joined in line order, so the result is the same as from one thread. Waiting for a run that
    // no pool thread has started yet runs it on the calling thread.
    const qsizetype threads = std::min<qsizetype>(QThreadPool::globalInstance()->maxThreadCount(),
                                                  lines.size() / kMinLinesPerThread);
    LineBatch all;
    if (threads <= 1) {
        all = importLineRange(lines, 0, lines.size(), groupId);
    } else {
        const qsizetype runs = threads * kRunsPerThread;
        const auto bound = [&](qsizetype run) { return lines.size() * run / runs; };
        QList<QFuture<LineBatch>> others;
        for (qsizetype run = 1; run < runs; ++run) {
            others.append(QtConcurrent::run(importLineRange, std::cref(lines), bound(run),
                                            bound(run + 1), std::cref(groupId)));
        }
        QList<LineBatch> batches;
        batches.reserve(runs);
        batches.append(importLineRange(lines, 0, bound(1), groupId));
        for (QFuture<LineBatch> &future : others)
            batches.append(future.takeResult());
        qsizetype total = 0;
        for (const LineBatch &batch : batches)
            total += batch.result.profiles.size();
        all.result.profiles.reserve(total);
        for (LineBatch &batch : batches) {
            for (Profile &profile : batch.result.profiles)
                all.result.profiles.append(std::move(profile));
            all.result.errors.append(batch.result.errors);
            all.unrecognised = all.unrecognised || batch.unrecognised;
        }
    }
    ImportResult result = std::move(all.result);
    if (all.unrecognised && result.profiles.isEmpty() && result.errors.isEmpty())
        result.errors.append(kNoLinksMessage);
    uniquifyProfileIds(result.profiles);
    return result;
}

// Whether the text contains "://"; found through its colon, which a subscription body in base64
// never holds.
bool containsSchemeSeparator(const QString &text)
{
    for (qsizetype colon = text.indexOf(u':'); colon >= 0; colon = text.indexOf(u':', colon + 1)) {
        if (QStringView(text).sliced(colon + 1).startsWith(u"//"))
            return true;
    }
    return false;
}

bool startsLikeJson(const QString &text)
{
    return text.startsWith(u'{') || text.startsWith(u'[');
}

} // namespace

ImportResult parseImport(const QString &text, const QString &groupId)
{
    QString body = trimWhitespace(text);
    if (body.isEmpty())
        return refusal(kEmptyBodyMessage);
    if (startsLikeJson(body))
        return importJson(body, groupId);
    if (body.startsWith(u'<'))
        return refusal(kHtmlMessage);

    if (!containsSchemeSeparator(body)) {
        if (const std::optional<QString> decoded = base64Decode(body)) {
            QString decodedBody = trimWhitespace(*decoded);
            // The decoded text starts like JSON, so this goes no deeper than one level.
            if (startsLikeJson(decodedBody))
                return parseImport(decodedBody, groupId);
            body = std::move(decodedBody);
        }
    }

    const QList<QStringView> lines = splitLineViews(body);
    if (isClashYaml(body, lines))
        return refusal(kClashMessage);
    return importLines(lines, groupId);
}

void importCoreConfig(const QJsonObject &config, const QString &groupId, ImportResult &result,
                      int index)
{
    if (isXrayConfig(config)) {
        if (std::optional<Profile> profile = xrayConfigToProfile(config, groupId, index))
            result.profiles.append(std::move(*profile));
        else
            result.errors.append(kNoXrayProxyMessage);
        return;
    }
    if (isSingboxConfig(config)) {
        QStringList errors;
        const QList<Profile> profiles = singboxConfigToProfiles(config, groupId, &errors);
        result.errors.append(errors);
        if (profiles.isEmpty() && errors.isEmpty())
            result.errors.append(kNoSingboxProxyMessage);
        result.profiles.append(profiles);
        return;
    }
    result.errors.append(kUnknownJsonMessage);
}

void uniquifyProfileIds(QList<Profile> &profiles)
{
    QSet<QString> listed;
    listed.reserve(profiles.size());
    for (const Profile &profile : profiles)
        listed.insert(profile.id);
    // Distinct ids, the usual case, all stay as they are.
    if (listed.size() == profiles.size())
        return;

    QSet<QString> handedOut;
    handedOut.reserve(profiles.size());
    QHash<QString, qint64> nextNumber;
    for (Profile &profile : profiles) {
        const QString id = profile.id;
        const auto next = nextNumber.constFind(id);
        if (next == nextNumber.constEnd() && !handedOut.contains(id)) {
            handedOut.insert(id);
            nextNumber.insert(id, 1);
            continue;
        }
        qint64 n = next == nextNumber.constEnd() ? 1 : *next;
        QString candidate = id + u'-' + QString::number(n);
        while (handedOut.contains(candidate) || listed.contains(candidate)) {
            ++n;
            candidate = id + u'-' + QString::number(n);
        }
        profile.id = candidate;
        handedOut.insert(candidate);
        nextNumber.insert(id, n + 1);
    }
}

} // namespace zorta
