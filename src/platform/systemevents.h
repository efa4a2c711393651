#pragma once

// Tells the application controller about events after which a running connection may have
// broken: the machine woke from suspend (logind's PrepareForSleep on the system bus), or an IPv4
// or IPv6 interface address changed (a netlink route socket). Bursts of address changes are
// folded into one networkChanged() two seconds after the last one. Parts that cannot be set up
// (no netlink, no system bus) just never signal.

#include <QObject>

class QSocketNotifier;
class QTimer;

namespace zorta::platform {

class SystemEvents : public QObject
{
    Q_OBJECT

public:
    explicit SystemEvents(QObject *parent = nullptr);
    ~SystemEvents() override;

Q_SIGNALS:
    void resumed();
    void networkChanged();

public Q_SLOTS:
    void onPrepareForSleep(bool starting);

private:
    void drain();

    QTimer *debounce = nullptr;
    QSocketNotifier *notifier = nullptr;
};

} // namespace zorta::platform
