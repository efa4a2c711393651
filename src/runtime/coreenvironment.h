#pragma once

// The environment a core process starts with.

#include <QProcessEnvironment>
#include <QString>

namespace zorta {

// The variables every core gets: XRAY_LOCATION_ASSET (where Xray finds its data files) set to
// `coreDir`, on top of
//   - `inherited` true: this process's whole environment (the desktop program, whose cores run
//     as the user who started it);
//   - `inherited` false: nothing but a fixed PATH. The service runs its cores as root on behalf
//     of other users, and the environment it was started with (by hand, possibly with sudo -E)
//     could otherwise steer what a core reads: configuration and asset locations, trusted
//     certificates, proxies.
QProcessEnvironment coreEnvironment(const QString &coreDir, bool inherited);

} // namespace zorta
