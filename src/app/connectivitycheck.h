#pragma once

#include <QString>

namespace zorta {

// The endpoint every reachability and latency measurement asks: a public HTTPS address that
// answers a HEAD request with 204 and an empty body. The latency probes, the checks after resume
// and network changes, and the running connection's latency all send their requests here.
inline const QString kConnectivityCheckUrl = QStringLiteral("https://www.gstatic.com/generate_204");

} // namespace zorta
