#pragma once

// The network interface that simulated units own on a segment of real hosts (each unit in
// a network namespace of its own): a unit restarting at a new address takes the interface
// address with it, as a real unit's network stack does.

#include <QMap>
#include <QString>

#include <functional>

class SimInterface
{
public:
    // report(op, ip, ok) is told of every address added ("add") or removed ("del").
    using Report = std::function<void(const QString &op, const QString &ip, bool ok)>;

    SimInterface(const QString &name, Report report);

    const QString &name() const { return name_; }
    // wanted: address -> prefix length. The first call takes the addresses as already there
    // (the units could only start at addresses of this host); later calls remove what is no
    // longer wanted, then (re)add every wanted address.
    void sync(const QMap<QString, int> &wanted);

private:
    bool run_ip(const QStringList &args);

    QString name_;
    Report report_;
    QMap<QString, int> held_;
    bool adopted_ = false;
};

// Prefix length of a dotted netmask (255.255.255.0 -> 24); 32 for anything unreadable.
int sim_prefix_length(const QString &mask);

// Whether this process runs in a network namespace made by "ip netns add" (one of
// /run/netns), not in the machine's own, where moving addresses and answering other hosts
// would reach a real network.
bool sim_in_named_network_namespace();
