#pragma once

#include <QtGlobal>

namespace zorta {

// A latency as the controller keeps it per profile and for the running connection: milliseconds
// when measured, else one of these.
enum LatencyValue : qint32 {
    LatencyNone = -1,
    LatencyMeasuring = -2,
    LatencyFailed = -3,
};

} // namespace zorta
