#include "config/importparser.h"

#include "config/importcore.h"
#include "config/importsingbox.h"
#include "model/base64.h"
#include "model/formaterror.h"
#include "model/lines.h"
#include "model/sharelink.h"
#include "model/utf8.h"
#include "records/jsonvalidator.h"
#include "records/repeatedparts.h"
#include "records/whitespace.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QSet>
#include <QStringDecoder>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cctype>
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
// How much of a body's text the runs let go between two returns of freed memory to the system.
constexpr qsizetype kTrimEveryBytes = 8 * 1024 * 1024;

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

// Runs base64 pieces on the threads shareWork gives a text of this size.
Base64PieceRunner pieceRunner(qsizetype textSize)
{
    return [threads = threadsFor(textSize)](qsizetype count,
                                            const std::function<void(qsizetype)> &work) {
        shareWork(count, threads, work);
    };
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

// Whether a text with bytes beyond ASCII may still be base64: each of its ASCII bytes is a digit,
// padding or white space (its other characters are then read as the decoder reads them).
bool mayBeBase64(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        const uchar u = uchar(c);
        return u >= 0x80 || std::isalnum(u) || u == '+' || u == '/' || u == '-' || u == '_' ||
               u == '=' || isUnicodeSpace(QChar(u));
    });
}

// The body cut into `runs` runs of about equal length, each ending right after a line feed (the
// last at the end of the body), so that no line and no CR LF pair is cut: each run splits into
// lines just as the whole body would there. In UTF-8 bytes a line feed is never part of another
// character, so a run of bytes also holds whole characters.
template<typename View> QList<View> cutIntoRuns(View body, qsizetype runs)
{
    QList<View> pieces;
    pieces.reserve(runs);
    qsizetype start = 0;
    for (qsizetype run = 1; run <= runs && start < body.size(); ++run) {
        qsizetype end = body.size();
        if (run < runs) {
            const qsizetype feed = body.indexOf('\n', std::max(start, body.size() * run / runs));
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

// UTF-8 bytes as text, a malformed sequence as QString::fromUtf8 reads it (U+FFFD) but a
// byte-order mark at the start kept as a character, as it is in the middle of a longer text.
QString utf8Text(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// Whether the UTF-8 sequence `bytes` is exactly one character that isUnicodeSpace holds white
// space.
bool isSpaceSequence(QByteArrayView bytes)
{
    const QString text = utf8Text(bytes);
    return text.size() == 1 && isUnicodeSpace(text.front());
}

// The bytes of a UTF-8 text that trimWhitespace keeps of it once read: [begin, end). Only whole,
// well-formed white-space characters are passed over, so the cuts fall between characters just
// where they do in the text.
std::pair<qsizetype, qsizetype> trimmedUtf8(QByteArrayView bytes)
{
    const auto sequenceLength = [](uchar lead) -> qsizetype {
        if (lead < 0x80)
            return 1;
        if ((lead & 0xE0) == 0xC0)
            return 2;
        if ((lead & 0xF0) == 0xE0)
            return 3;
        return (lead & 0xF8) == 0xF0 ? 4 : 0;
    };
    qsizetype begin = 0;
    while (begin < bytes.size()) {
        const qsizetype length = sequenceLength(uchar(bytes.at(begin)));
        if (length == 0 || begin + length > bytes.size() ||
            !isSpaceSequence(bytes.sliced(begin, length)))
            break;
        begin += length;
    }
    qsizetype end = bytes.size();
    while (end > begin) {
        qsizetype start = end - 1;
        while (start > begin && end - start < 4 && (uchar(bytes.at(start)) & 0xC0) == 0x80)
            --start;
        if (!isSpaceSequence(bytes.sliced(start, end - start)))
            break;
        end = start;
    }
    return {begin, end};
}

// One run of whole lines: the lines that start like a supported share link (trimmed, in line
// order), whether some other line was no supported link, whether the run opens a Clash YAML list
// (then nothing of the body is parsed), and the messages of the links that failed.
struct Run
{
    // The links are views into this text, the run's piece of the body: a hundred thousand links
    // copied one by one, once freed, left holes all over the heap between the records made from
    // them, which the process could not give back.
    QString text;
    QList<QStringView> links;
    bool unrecognised = false;
    bool clash = false;
    QStringList errors;
};

// A view without the isUnicodeSpace units at both ends, as trimWhitespace cuts them.
QStringView trimmedView(QStringView view)
{
    while (!view.isEmpty() && isUnicodeSpace(view.front()))
        view = view.sliced(1);
    while (!view.isEmpty() && isUnicodeSpace(view.back()))
        view.chop(1);
    return view;
}

// A QString over the view's characters, copying none; for calls that take a QString and keep no
// copy of it.
QString rawString(QStringView view)
{
    return QString::fromRawData(view.data(), view.size());
}

Run findLinks(QString text)
{
    Run run;
    run.text = std::move(text);
    const QList<QStringView> lines = splitLineViews(run.text);
    if (isClashYaml(run.text, lines)) {
        run.clash = true;
        return run;
    }
    for (const QStringView view : lines) {
        const QStringView line = trimmedView(view);
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u"//"))
            continue;
        if (isSupportedLink(rawString(line)))
            run.links.append(line);
        else
            run.unrecognised = true;
    }
    if (run.links.isEmpty())
        run.text = QString();
    return run;
}

// The links of the runs parsed into profiles, in run order, then the messages in run order.
ImportResult parseRuns(std::vector<Run> runs, qsizetype threads, const QString &groupId)
{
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
    std::atomic<qsizetype> freedSinceTrim = 0;
    shareWork(qsizetype(runs.size()), threads, [&](qsizetype index) {
        Run &run = runs[size_t(index)];
        RepeatedParts repeated;
        for (qsizetype i = 0; i < run.links.size(); ++i) {
            const qsizetype at = firstPlace[size_t(index)] + i;
            switch (readLink(run.links.at(i).toString(), groupId, places[at], run.errors)) {
            case LinkOutcome::Profile:
                repeated.share(places[at]);
                filled[size_t(at)] = 1;
                break;
            case LinkOutcome::NotALink:
                run.unrecognised = true;
                break;
            case LinkOutcome::Failed:
                break;
            }
        }
        // The run's piece of the text is let go here, on this thread.
        const qsizetype pieceBytes = run.text.size() * qsizetype(sizeof(QChar));
        run.links.clear();
        run.text = QString();
        // What the runs let go (their pieces of the text, the parser's scratch) stays with the
        // heap, which hands it back to the system only once the import ends: the records made
        // meanwhile grow elsewhere, and the import's peak would hold both. It is given back
        // every few megabytes of text; giving it back after every run costs more time than the
        // parsing itself.
        if (freedSinceTrim.fetch_add(pieceBytes) + pieceBytes >= kTrimEveryBytes) {
            freedSinceTrim = 0;
            malloc_trim(0);
        }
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

// The links of every piece found by find(piece), on up to `threads` threads; none when a piece
// opens a Clash YAML list.
template<typename View, typename Find>
std::optional<std::vector<Run>> findRuns(const QList<View> &pieces, qsizetype threads,
                                         const Find &find)
{
    std::vector<Run> runs(size_t(pieces.size()));
    std::atomic<bool> clash = false;
    shareWork(pieces.size(), threads, [&](qsizetype run) {
        if (clash)
            return;
        runs[size_t(run)] = find(pieces.at(run));
        if (runs[size_t(run)].clash)
            clash = true;
    });
    if (clash)
        return std::nullopt;
    return runs;
}

// The body is taken over: once its links are found it is no longer needed (each run holds a copy of
// its own piece), and a decoded body is freed before the links are parsed.
ImportResult importLines(QString body, const QString &groupId)
{
    // Large bodies are cut into runs handled on several threads; the result is the same as from
    // one thread.
    const qsizetype threads = threadsFor(body.size());
    std::optional<std::vector<Run>> runs =
        findRuns(threads > 1 ? cutIntoRuns(QStringView(body), threads * kRunsPerThread)
                             : QList<QStringView>{body},
                 threads, [](QStringView piece) { return findLinks(piece.toString()); });
    if (!runs)
        return refusal(kClashMessage);
    body = QString();
    return parseRuns(std::move(*runs), threads, groupId);
}

// The lines of the UTF-8 bytes [begin, end) of body, as importLines finds them in the same text:
// each run is read into text on its own, so the whole is never held as UTF-16 text. A malformed
// sequence reads as QString::fromUtf8 reads it; every byte-order mark is a character.
ImportResult importLineBytes(QByteArray body, qsizetype begin, qsizetype end,
                             const QString &groupId)
{
    const QByteArrayView text = QByteArrayView(body).sliced(begin, end - begin);
    const qsizetype threads = threadsFor(text.size());
    std::optional<std::vector<Run>> runs = findRuns(
        threads > 1 ? cutIntoRuns(text, threads * kRunsPerThread) : QList<QByteArrayView>{text},
        threads, [](QByteArrayView piece) { return findLinks(utf8Text(piece)); });
    if (!runs)
        return refusal(kClashMessage);
    body = QByteArray();
    return parseRuns(std::move(*runs), threads, groupId);
}

bool startsLikeJson(const QString &text)
{
    return text.startsWith(u'{') || text.startsWith(u'[');
}

} // namespace

ImportResult parseImport(const QString &text, const QString &groupId)
{
    // A copy that shares the caller's text: nothing is let go early, nothing is copied.
    return parseImport(QString(text), groupId);
}

ImportResult parseImport(QString &&text, const QString &groupId)
{
    QString body = trimWhitespace(text);
    text = QString();
    if (body.isEmpty())
        return refusal(kEmptyBodyMessage);
    if (startsLikeJson(body))
        return importJson(body, groupId);
    if (body.startsWith(u'<'))
        return refusal(kHtmlMessage);

    // A text holding "://" is not base64 (no colon is a base64 digit): the decoder refuses it at
    // its first colon.
    const qsizetype threads = threadsFor(body.size());
    if (std::optional<QString> decoded = decodeBase64Body(body, threads > 1 ? threads * 2 : 1)) {
        // Only one text is kept: the decoded one, trimmed.
        body = trimWhitespace(*decoded);
        decoded.reset();
        // The decoded text starts like JSON, so this goes no deeper than one level.
        if (startsLikeJson(body))
            return parseImport(std::move(body), groupId);
    }
    return importLines(std::move(body), groupId);
}

std::optional<QString> decodeBase64Body(const QString &body, qsizetype pieces)
{
    const std::optional<QByteArray> bytes =
        base64DecodeBytes(body, pieces, pieceRunner(body.size()));
    if (!bytes)
        return std::nullopt;
    return decodeUtf8Strict(*bytes);
}

ImportResult parseImportBody(QByteArray body, const QString &groupId)
{
    const auto [begin, end] = trimmedUtf8(body);
    if (begin == end)
        return refusal(kEmptyBodyMessage);
    const char first = body.at(begin);
    // JSON is parsed from its text; such bodies hold configurations, never a long list of links.
    if (first == '{' || first == '[')
        return parseImport(QString::fromUtf8(body), groupId);
    if (first == '<')
        return refusal(kHtmlMessage);

    const QByteArrayView trimmed = QByteArrayView(body).sliced(begin, end - begin);
    std::optional<QByteArray> decoded;
    if (isAscii(trimmed)) {
        const qsizetype threads = threadsFor(trimmed.size());
        decoded =
            base64DecodeBytes(trimmed, threads > 1 ? threads * 2 : 1, pieceRunner(trimmed.size()));
    } else if (mayBeBase64(trimmed)) {
        // Base64 spaced with white space beyond ASCII: rare enough to be read as a whole text.
        return parseImport(QString::fromUtf8(body), groupId);
    }
    if (decoded && QByteArrayView(*decoded).isValidUtf8()) {
        body = QByteArray();
        const auto [decodedBegin, decodedEnd] = trimmedUtf8(*decoded);
        if (decodedBegin < decodedEnd &&
            (decoded->at(decodedBegin) == '{' || decoded->at(decodedBegin) == '['))
            return parseImport(decodeUtf8Strict(*decoded).value_or(QString()), groupId);
        return importLineBytes(std::move(*decoded), decodedBegin, decodedEnd, groupId);
    }
    decoded.reset();
    return importLineBytes(std::move(body), begin, end, groupId);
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
    uniquifyProfileIds(profiles, 0);
}

void uniquifyProfileIds(QList<Profile> &profiles, qsizetype first)
{
    // Read through a const list: a list whose ids all stay is never detached.
    const QList<Profile> &list = profiles;
    {
        // Distinct ids, the usual case, all stay as they are; finding that out copies no id.
        QSet<QStringView> distinct;
        distinct.reserve(list.size());
        for (const Profile &profile : list)
            distinct.insert(profile.id);
        if (distinct.size() == list.size())
            return;
    }

    QSet<QString> listed;
    listed.reserve(list.size());
    for (const Profile &profile : list)
        listed.insert(profile.id);

    QSet<QString> handedOut;
    handedOut.reserve(list.size());
    QHash<QString, qint64> nextNumber;
    for (qsizetype at = 0; at < list.size(); ++at) {
        const QString id = list.at(at).id;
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
        // A profile before `first` would be renamed here: what it would get is handed out all
        // the same, so that the later ones get what they would in the whole list.
        if (at >= first)
            profiles[at].id = candidate;
        handedOut.insert(candidate);
        nextNumber.insert(id, n + 1);
    }
}

} // namespace zorta
