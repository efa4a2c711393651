// Feeds arbitrary text through the cut of the store's text into pieces. The program reads a store
// from the pieces whenever the root and every piece parse, and from the whole text otherwise, so
// the pieces must never say anything the whole text does not: when the root's piece holds
// nothing, the whole holds nothing either (else a readable store would be set aside as
// unreadable); when every piece parses, the whole parses to the same root and the same servers in
// the same order. Each server the direct road reads (without a JSON document) it reads as the
// parser's road does: the piece parses, to an object that gives the same record. The cut made on
// several threads, from guessed starts of servers, gives the pieces of the cut made on one.

#include "app/storedprofile.h"
#include "app/storeparts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace Qt::StringLiterals;
using namespace zorta;

namespace {

constexpr size_t kMaxInputBytes = 64 * 1024;

[[noreturn]] void violated(const char *what, QByteArrayView json)
{
    std::fprintf(stderr, "invariant broken: %s\n%.*s\n", what, int(json.size()), json.data());
    std::abort();
}

// One piece as the store reader takes it: an object is parsed on its own, anything else is only
// checked to be JSON (it holds no server). Nothing when the reader would fall back to the whole.
std::optional<QJsonValue> readPiece(QByteArrayView text)
{
    QJsonParseError error;
    if (text.startsWith('{')) {
        const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
        if (error.error != QJsonParseError::NoError)
            return std::nullopt;
        return QJsonValue(document.object());
    }
    const QJsonArray wrapped =
        QJsonDocument::fromJson('[' + text.toByteArray() + ']', &error).array();
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return wrapped.size() == 1 ? wrapped.first() : QJsonValue(QJsonValue::Undefined);
}

// The servers the reader keeps of a list: its objects, in order.
QJsonArray objectsOf(const QJsonArray &values)
{
    QJsonArray objects;
    for (const QJsonValue &value : values) {
        if (value.isObject())
            objects.append(value);
    }
    return objects;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInputBytes)
        return 0;
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<StoreParts> parts = splitStoreText(json);
    const std::optional<StoreParts> onThreads = splitStoreText(json, 3);
    if (onThreads.has_value() != parts.has_value())
        violated("the cut on threads and the cut on one disagree on cutting", json);
    if (parts) {
        if (onThreads->rest != parts->rest || onThreads->profiles.size() != parts->profiles.size())
            violated("the cut on threads gives other pieces than the cut on one", json);
        for (qsizetype i = 0; i < parts->profiles.size(); ++i) {
            if (onThreads->profiles.at(i).data() != parts->profiles.at(i).data() ||
                onThreads->profiles.at(i).size() != parts->profiles.at(i).size())
                violated("the cut on threads gives other pieces than the cut on one", json);
        }
    }
    if (!parts)
        return 0; // read whole, as always

    const QJsonObject whole = QJsonDocument::fromJson(json).object();
    QJsonObject root = QJsonDocument::fromJson(parts->rest).object();
    if (root.isEmpty()) {
        if (!whole.isEmpty())
            violated("the root's piece holds nothing where the whole text holds an object", json);
        return 0;
    }
    if (!root.value(u"profiles"_s).isArray() || !root.value(u"profiles"_s).toArray().isEmpty())
        violated("the root's piece keeps servers", json);

    QJsonArray servers;
    for (QByteArrayView piece : parts->profiles) {
        const std::optional<Profile> direct = readWrittenProfile(piece);
        const std::optional<QJsonValue> value = readPiece(piece);
        if (direct) {
            if (!value || !value->isObject())
                violated("the direct road reads a server the parser refuses", json);
            if (!(profileFromJson(value->toObject()) == *direct))
                violated("the direct road reads a server otherwise than the parser", json);
        }
        if (!value)
            return 0; // read whole
        if (value->isObject())
            servers.append(*value);
    }

    if (whole.isEmpty())
        violated("the pieces parse where the whole text does not", json);
    if (objectsOf(whole.value(u"profiles"_s).toArray()) != servers)
        violated("the pieces hold other servers than the whole text", json);
    QJsonObject wholeRest = whole;
    root.remove(u"profiles"_s);
    wholeRest.remove(u"profiles"_s);
    if (wholeRest != root)
        violated("the root's piece holds another root than the whole text", json);
    return 0;
}
