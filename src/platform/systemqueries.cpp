#include "platform/systemqueries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace zorta::platform {

namespace {

const QSet<QString> &excludedAppNames()
{
    static const QSet<QString> names = {
        u"bash"_s,
        u"sh"_s,
        u"dash"_s,
        u"zsh"_s,
        u"fish"_s,
        u"sudo"_s,
        u"su"_s,
        u"login"_s,
        u"sshd"_s,
        u"ssh-agent"_s,
        u"gpg-agent"_s,
        u"dbus-daemon"_s,
        u"dbus-broker"_s,
        u"dbus-broker-launch"_s,
        u"systemd"_s,
        u"pipewire"_s,
        u"pipewire-pulse"_s,
        u"wireplumber"_s,
        u"pulseaudio"_s,
        u"gnome-shell"_s,
        u"gnome-session-binary"_s,
        u"Xorg"_s,
        u"Xwayland"_s,
        u"kwin_x11"_s,
        u"kwin_wayland"_s,
        u"plasmashell"_s,
        u"ksmserver"_s,
        u"kded5"_s,
        u"kded6"_s,
        u"ibus-daemon"_s,
        u"xdg-desktop-portal"_s,
        u"xdg-document-portal"_s,
        u"xdg-permission-store"_s,
        u"zorta-vpn"_s,
        u"zorta-vpn-service"_s,
        u"xray"_s,
        u"sing-box"_s,
    };
    return names;
}

bool isExcludedApp(const QString &name, const QString &path)
{
    static const QLatin1String prefixes[] = {QLatin1String("gsd-"), QLatin1String("gvfs"),
                                             QLatin1String("at-spi"), QLatin1String("ibus-"),
                                             QLatin1String("evolution-")};
    if (excludedAppNames().contains(name) || path.contains(QLatin1String("/libexec/")) ||
        path.contains(QLatin1String("/systemd/")))
        return true;
    return std::any_of(std::begin(prefixes), std::end(prefixes),
                       [&](QLatin1String prefix) { return name.startsWith(prefix); });
}

bool isDecimal(const QString &text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString sysClassNet(const QString &root, const QString &interfaceName)
{
    return root + QLatin1String("/sys/class/net/") + interfaceName;
}

} // namespace

QList<AppEntry> listUserApps(const QString &root)
{
    const uid_t uid = getuid();
    const QString proc = root + QLatin1String("/proc");
    QList<AppEntry> apps;
    QSet<QString> seen;
    QDirIterator it(proc, QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QString id = it.fileName();
        if (!isDecimal(id))
            continue;
        const QByteArray dir = QFile::encodeName(proc + u'/' + id);
        struct stat st;
        if (::stat(dir.constData(), &st) != 0 || st.st_uid != uid)
            continue;
        char buffer[4096];
        const ssize_t n =
            ::readlink(QByteArray(dir + "/exe").constData(), buffer, sizeof(buffer) - 1);
        if (n <= 0)
            continue;
        QString path = QString::fromLocal8Bit(buffer, n);
        static const QLatin1String deleted(" (deleted)");
        if (path.endsWith(deleted))
            path.chop(deleted.size());
        const QString name = path.mid(path.lastIndexOf(u'/') + 1);
        if (name.isEmpty() || seen.contains(name) || isExcludedApp(name, path))
            continue;
        seen.insert(name);
        apps.append({name, path, QString()});
    }
    std::sort(apps.begin(), apps.end(), [](const AppEntry &a, const AppEntry &b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return apps;
}

QString readFirstLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine()).trimmed();
}

bool isTunLikeInterface(const QString &interfaceName, const QString &root)
{
    // ARPHRD_NONE (WireGuard and TUN), PPP, IPIP, IPv6 tunnel, SIT, GRE, IPv6 GRE.
    static const QSet<int> tunnelTypes = {65534, 512, 768, 769, 776, 778, 823};
    const QString dir = sysClassNet(root, interfaceName);
    if (QFileInfo::exists(dir + QLatin1String("/tun_flags")))
        return true;
    bool ok = false;
    const int type = readFirstLine(dir + QLatin1String("/type")).toInt(&ok, 10);
    return ok && tunnelTypes.contains(type);
}

QString defaultRouteInterface(const QString &root)
{
    QFile file(root + QLatin1String("/proc/net/route"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.size() < 2)
        return {};

    QString best;
    int bestMetric = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields =
            QString::fromLatin1(lines.at(i)).simplified().split(u' ', Qt::SkipEmptyParts);
        if (fields.size() < 8)
            continue;
        bool flagsOk = false;
        const uint flags = fields.at(3).toUInt(&flagsOk, 16);
        if (!flagsOk)
            continue;
        const int metric = fields.at(6).toInt(nullptr, 10); // unparsable: 0
        const QString &interfaceName = fields.at(0);
        // Destination and mask 0.0.0.0, route up and via a gateway.
        if (fields.at(1) != u"00000000" || fields.at(7) != u"00000000" || (flags & 3) != 3 ||
            interfaceName == u"lo" || isTunLikeInterface(interfaceName, root))
            continue;
        if (best.isEmpty() || metric < bestMetric) {
            best = interfaceName;
            bestMetric = metric;
        }
    }
    return best;
}

QString physicalInterfaceIfTunDefault()
{
    // Connecting a datagram socket sends nothing: the kernel only picks the route and the local
    // address that traffic to the internet would use.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(53);
    remote.sin_addr.s_addr = htonl(0x01010101); // 1.1.1.1
    sockaddr_in local{};
    socklen_t localLength = sizeof(local);
    const bool ok =
        ::connect(fd, reinterpret_cast<const sockaddr *>(&remote), sizeof(remote)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) == 0;
    ::close(fd);
    if (!ok)
        return {};

    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    QString inUse;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
            continue;
        const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
        if (address->sin_addr.s_addr == local.sin_addr.s_addr) {
            inUse = QString::fromLocal8Bit(entry->ifa_name);
            break;
        }
    }
    ::freeifaddrs(list);
    if (inUse.isEmpty() || !isTunLikeInterface(inUse))
        return {};
    return defaultRouteInterface();
}

bool isRoot()
{
    return geteuid() == 0;
}

QString osKey()
{
    return u"linux"_s;
}

} // namespace zorta::platform
