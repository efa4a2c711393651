#include "platform/blobtag.h"

namespace zorta::platform {

namespace {

constexpr char kPlainTag[] = "PLAIN1";

} // namespace

QByteArray wrapPlain(const QByteArray &data)
{
    QByteArray tagged(kPlainTag);
    tagged.append(data);
    return tagged;
}

QByteArray unwrapPlain(const QByteArray &data, bool *wasPlain)
{
    if (wasPlain)
        *wasPlain = false;
    if (!data.startsWith(kPlainTag))
        return {};
    if (wasPlain)
        *wasPlain = true;
    return data.mid(sizeof(kPlainTag) - 1);
}

QByteArray unwrapPlain(QByteArray &&data, bool *wasPlain)
{
    QByteArray payload = std::move(data);
    if (wasPlain)
        *wasPlain = payload.startsWith(kPlainTag);
    if (!payload.startsWith(kPlainTag))
        return {};
    payload.remove(0, sizeof(kPlainTag) - 1);
    return payload;
}

} // namespace zorta::platform
