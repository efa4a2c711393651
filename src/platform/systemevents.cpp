#include "platform/systemevents.h"

#include <QDBusConnection>
#include <QSocketNotifier>
#include <QTimer>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace zorta::platform {

namespace {

constexpr int kDebounceMs = 2000;

} // namespace

SystemEvents::SystemEvents(QObject *parent)
    : QObject(parent)
{
    debounce = new QTimer(this);
    debounce->setSingleShot(true);
    debounce->setInterval(kDebounceMs);
    connect(debounce, &QTimer::timeout, this, &SystemEvents::networkChanged);

    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd >= 0) {
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_pid = 0;
        address.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
            ::close(fd);
        } else {
            notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(notifier, &QSocketNotifier::activated, this, &SystemEvents::drain);
        }
    }

    QDBusConnection::systemBus().connect(u"org.freedesktop.login1"_s, u"/org/freedesktop/login1"_s,
                                         u"org.freedesktop.login1.Manager"_s, u"PrepareForSleep"_s,
                                         this, SLOT(onPrepareForSleep(bool)));
}

SystemEvents::~SystemEvents()
{
    if (notifier) {
        const qintptr fd = notifier->socket();
        delete notifier;
        notifier = nullptr;
        ::close(int(fd));
    }
}

void SystemEvents::onPrepareForSleep(bool starting)
{
    if (!starting)
        Q_EMIT resumed();
}

void SystemEvents::drain()
{
    // Only the arrival of messages counts; their content is not read.
    char buffer[8192];
    while (::recv(int(notifier->socket()), buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
    }
    debounce->start();
}

} // namespace zorta::platform
