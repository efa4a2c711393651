#include "config/importparser.h"

#include "config/importcore.h"
#include "config/importsingbox.h"
#include "model/base64.h"
#include "model/formaterror.h"
#include "model/lines.h"
#include "model/sharelink.h"
#include "model/utf8.h"
#include "records/jsonvalidator.h"
#include "records/whitespace.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <vector>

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

// One share link into `profile`; a failure becomes its message in `errors` and never leaves
// here.
LinkOutcome readLink(const QString &line, const QString &groupId, Profile &profile,
                     QStringList &errors)
{
    try {
        std::optional<Profile> parsed = parseLink(line, groupId);
        if (!parsed)
            return LinkOutcome::NotALink;
        profile = std::move(*parsed);
        return LinkOutcome::Profile;
    } catch (const FormatError &error) {
        errors.append(error.message);
    } catch (...) {
        errors.append(kLineFailedMessage);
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
            Profile profile;
            if (element.isString() && readLink(element.toString(), groupId, profile,
                                               result.errors) == LinkOutcome::Profile)
                result.profiles.append(std::move(profile));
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
// the text, or follows CR, LF, U+2028 or U+2029. `lines` are the text's CR/LF lines. A text cut
// right after line feeds holds such a line exactly when one of its pieces does.
bool isClashYaml(QStringView text, const QList<QStringView> &lines)
{
    static const QString key = u"proxies:"_s;
    const qsizetype n = text.size();
    const auto opensList = [&](qsizetype at) {
        if (!text.sliced(at).startsWith(key))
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

// Below this many characters per thread (some hundred links) a body is parsed on the calling
// thread: starting the other threads would cost more than they save.
constexpr qsizetype kMinCharsPerThread = 32 * 1024;
// A large body is cut into several runs per thread, taken one after another by whichever thread
// is free, so that on a busy machine the threads that do get time, the calling one included,
// take over the work of those that do not.
constexpr qsizetype kRunsPerThread = 8;

// How many threads, the calling one included, share the work on a text of this size.
qsizetype threadsFor(qsizetype textSize)
{
    return std::max<qsizetype>(1,
                               std::min<qsizetype>(QThreadPool::globalInstance()->maxThreadCount(),
                                                   textSize / kMinCharsPerThread));
}

// Calls work(0), ..., work(count - 1) on up to `threads` threads of the pool and the calling
// one, each index by whichever thread takes it next; returns when every call has returned. The
// calls must not throw.
template<typename Work> void shareWork(qsizetype count, qsizetype threads, const Work &work)
{
    std::atomic<qsizetype> next = 0;
    const auto take = [&] {
        for (qsizetype index = next++; index < count; index = next++)
            work(index);
    };
    QList<QFuture<void>> helpers;
    for (qsizetype helper = 1; helper < std::min(threads, count); ++helper)
        helpers.append(QtConcurrent::run(take));
    take();
    // A helper that no pool thread has started yet runs here and finds nothing left to do.
    for (QFuture<void> &helper : helpers)
        helper.waitForFinished();
}

// The body cut into `runs` runs of about equal length, each ending right after a line feed (the
// last at the end of the body), so that no line and no CR LF pair is cut: each run splits into
// lines just as the whole body would there.
QList<QStringView> cutIntoRuns(QStringView body, qsizetype runs)
{
    QList<QStringView> pieces;
    pieces.reserve(runs);
    qsizetype start = 0;
    for (qsizetype run = 1; run <= runs && start < body.size(); ++run) {
        qsizetype end = body.size();
        if (run < runs) {
            const qsizetype feed = body.indexOf(u'\n', std::max(start, body.size() * run / runs));
            if (feed < 0)
                run = runs;
            else
                end = feed + 1;
        }
        pieces.append(body.sliced(start, end - start));
        start = end;
    }
    return pieces;
}

// One run of whole lines: the lines that start like a supported share link (trimmed, in line
// order), whether some other line was no supported link, whether the run opens a Clash YAML list
// (then nothing of the body is parsed), and the messages of the links that failed.
struct Run
{
    QStringList links;
    bool unrecognised = false;
    bool clash = false;
    QStringList errors;
};

Run findLinks(QStringView text)
{
    Run run;
    // The line views point into the body itself; the wrapper copies nothing.
    const QList<QStringView> lines = splitLineViews(
        QString::fromRawData(reinterpret_cast<const QChar *>(text.utf16()), text.size()));
    if (isClashYaml(text, lines)) {
        run.clash = true;
        return run;
    }
    for (const QStringView view : lines) {
        QString line = trimWhitespace(view.toString());
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u"//"))
            continue;
        if (isSupportedLink(line))
            run.links.append(std::move(line));
        else
            run.unrecognised = true;
    }
    return run;
}

// The body is taken over: once its links are found it is no longer needed, and a decoded body
// is freed before the links are parsed.
ImportResult importLines(QString body, const QString &groupId)
{
    // Large bodies are cut into runs handled on several threads; the result is the same as from
    // one thread.
    const qsizetype threads = threadsFor(body.size());
    std::vector<Run> runs;
    {
        const QList<QStringView> pieces =
            threads > 1 ? cutIntoRuns(body, threads * kRunsPerThread) : QList<QStringView>{body};
        runs.resize(pieces.size());
        std::atomic<bool> clash = false;
        shareWork(pieces.size(), threads, [&](qsizetype run) {
            if (clash)
                return;
            runs[run] = findLinks(pieces.at(run));
            if (runs[run].clash)
                clash = true;
        });
        if (clash)
            return refusal(kClashMessage);
    }
    body = QString();

    // Each link is parsed straight into its own place in the result, so that the profiles are
    // never held twice (a hundred thousand take a hundred megabytes); the places of the links
    // that failed are closed up at the end.
    std::vector<qsizetype> firstPlace;
    firstPlace.reserve(runs.size());
    qsizetype linkCount = 0;
    for (const Run &run : runs) {
        firstPlace.push_back(linkCount);
        linkCount += run.links.size();
    }
    ImportResult result;
    result.profiles.reserve(linkCount);
    result.profiles.resize(linkCount);
    Profile *places = result.profiles.data();
    std::vector<char> filled(size_t(linkCount), 0);
    shareWork(runs.size(), threads, [&](qsizetype index) {
        Run &run = runs[index];
        for (qsizetype i = 0; i < run.links.size(); ++i) {
            const qsizetype at = firstPlace[index] + i;
            switch (readLink(run.links.at(i), groupId, places[at], run.errors)) {
            case LinkOutcome::Profile:
                filled[size_t(at)] = 1;
                break;
            case LinkOutcome::NotALink:
                run.unrecognised = true;
                break;
            case LinkOutcome::Failed:
                break;
            }
        }
        // The profiles share these texts; what is left of them is freed here, on this thread.
        run.links.clear();
    });

    qsizetype kept = 0;
    for (qsizetype at = 0; at < linkCount; ++at) {
        if (!filled[size_t(at)])
            continue;
        if (kept != at)
            places[kept] = std::move(places[at]);
        ++kept;
    }
    result.profiles.resize(kept);
    bool unrecognised = false;
    for (const Run &run : runs) {
        result.errors.append(run.errors);
        unrecognised = unrecognised || run.unrecognised;
    }
    if (unrecognised && result.profiles.isEmpty() && result.errors.isEmpty())
        result.errors.append(kNoLinksMessage);
    uniquifyProfileIds(result.profiles);
    return result;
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

    // A text holding "://" is not base64 (no colon is a base64 digit): the decoder refuses it at
    // its first colon.
    const qsizetype threads = threadsFor(body.size());
    if (const std::optional<QString> decoded =
            decodeBase64Body(body, threads > 1 ? threads * 2 : 1)) {
        QString decodedBody = trimWhitespace(*decoded);
        // The decoded text starts like JSON, so this goes no deeper than one level.
        if (startsLikeJson(decodedBody))
            return parseImport(decodedBody, groupId);
        body = std::move(decodedBody);
    }
    return importLines(std::move(body), groupId);
}

std::optional<QString> decodeBase64Body(const QString &body, qsizetype pieces)
{
    // A piece before the last that decodes to fewer bytes than three for every four characters
    // held white space, padding or a partial group: then the groups of the body do not start
    // where the pieces do, or it is no base64 at all, and the one decoder decides on the whole.
    const qsizetype length = pieces > 1 ? body.size() / pieces / 4 * 4 : 0;
    if (length == 0)
        return base64Decode(body);
    std::vector<std::optional<QByteArray>> decoded(pieces);
    std::atomic<bool> failed = false;
    shareWork(pieces, threadsFor(body.size()), [&](qsizetype piece) {
        if (failed)
            return;
        const bool last = piece == pieces - 1;
        const qsizetype start = piece * length;
        decoded[piece] =
            base64DecodeBytes(QStringView(body).sliced(start, last ? body.size() - start : length));
        if (!decoded[piece] || (!last && decoded[piece]->size() != length / 4 * 3))
            failed = true;
    });
    if (failed)
        return base64Decode(body);
    qsizetype total = 0;
    for (const std::optional<QByteArray> &bytes : decoded)
        total += bytes->size();
    QByteArray joined;
    joined.reserve(total);
    for (const std::optional<QByteArray> &bytes : decoded)
        joined.append(*bytes);
    return decodeUtf8Strict(joined);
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
    {
        // Distinct ids, the usual case, all stay as they are; finding that out copies no id.
        QSet<QStringView> distinct;
        distinct.reserve(profiles.size());
        for (const Profile &profile : profiles)
            distinct.insert(profile.id);
        if (distinct.size() == profiles.size())
            return;
    }

    QSet<QString> listed;
    listed.reserve(profiles.size());
    for (const Profile &profile : profiles)
        listed.insert(profile.id);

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
