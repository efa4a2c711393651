// Feeds arbitrary text through the cut of the store's text into pieces. The program reads a store
// from the pieces whenever the root and every piece parse, and from the whole text otherwise, so
// the pieces must never say anything the whole text does not: when the root's piece holds
// nothing, the whole holds nothing either (else a readable store would be set aside as
// unreadable); when every piece parses, the whole parses to the same root and the same servers in
// the same order.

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
        const std::optional<QJsonValue> value = readPiece(piece);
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
