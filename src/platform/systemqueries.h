#pragma once

// Small read-only questions to the Linux system: the user's running programs, the interface of
// the default route, TUN-like interfaces, root rights. Every answer is an empty string, an empty
// list or false when the system refuses; nothing is reported.
//
// The functions that read fixed system paths take an optional root prefix ("" = the real system)
// so tests can feed prepared trees; the program itself never passes one.

#include <QList>
#include <QString>

namespace zorta::platform {

// One running program offered for per-application routing.
struct AppEntry
{
    QString name;  // the executable's file name
    QString path;  // the executable's absolute path as the kernel reports it
    QString title; // always empty on this platform
};

// The real user's running programs (one entry per executable name, shells, desktop services and
// our own programs left out), sorted by name without regard to case.
QList<AppEntry> listUserApps(const QString &root = QString());

// The first line of a file, UTF-8, trimmed; empty when it cannot be opened.
QString readFirstLine(const QString &path);

// A TUN/TAP device (it has "tun_flags") or an interface of a tunnel device type.
bool isTunLikeInterface(const QString &interfaceName, const QString &root = QString());

// The interface of the best IPv4 default gateway route that is neither loopback nor TUN-like.
QString defaultRouteInterface(const QString &root = QString());

// When traffic to the internet currently leaves through a TUN-like interface (our own TUN
// connection), the physical interface behind it (defaultRouteInterface()); else empty.
QString physicalInterfaceIfTunDefault();

// The effective user id is 0.
bool isRoot();

// The operating-system key of this build: "linux". The launch environment's platform field and
// the update checker's platform key are taken from it.
QString osKey();

} // namespace zorta::platform
