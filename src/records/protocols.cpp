/*
 * Both functions scan the protocol table in row order.
 */
#include "records/protocols.h"

namespace zorta {

const ProtocolSpec *protocolSpec(QStringView id)
{
    for (const ProtocolSpec &spec : kProtocolSpecs) {
        // The comparison is case-sensitive: "VLESS" finds no row.
        if (spec.id == id)
            return &spec;
    }
    return nullptr;
}

QStringList protocolNamesOf(CoreKind core)
{
    QStringList names;
    for (const ProtocolSpec &spec : kProtocolSpecs) {
        const char *name = core == CoreXray ? spec.xrayProtocol : spec.singboxType;
        // Rows may share a core's name; the first one sets its place in the list.
        if (name && !names.contains(QLatin1StringView(name)))
            names.append(QString::fromLatin1(name));
    }
    return names;
}

} // namespace zorta
