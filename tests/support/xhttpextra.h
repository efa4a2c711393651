#pragma once

// Header-only, so the fuzz targets (which do not link the test support library) can share it.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace zorta::test {

// The configuration with every outbound's XHTTP "extra" taken out: the one member the gate may
// clean or refuse in an otherwise generated configuration, since it carries the link's own JSON.
inline QJsonObject withoutXhttpExtra(QJsonObject config)
{
    const QString outboundsKey = QStringLiteral("outbounds");
    const QString streamKey = QStringLiteral("streamSettings");
    const QString xhttpKey = QStringLiteral("xhttpSettings");
    const QString extraKey = QStringLiteral("extra");
    QJsonArray outbounds = config.value(outboundsKey).toArray();
    for (qsizetype i = 0; i < outbounds.size(); ++i) {
        QJsonObject outbound = outbounds.at(i).toObject();
        QJsonObject stream = outbound.value(streamKey).toObject();
        QJsonObject xhttp = stream.value(xhttpKey).toObject();
        if (!xhttp.contains(extraKey))
            continue;
        xhttp.remove(extraKey);
        stream.insert(xhttpKey, xhttp);
        outbound.insert(streamKey, stream);
        outbounds.replace(i, outbound);
    }
    if (config.contains(outboundsKey))
        config.insert(outboundsKey, outbounds);
    return config;
}

} // namespace zorta::test
