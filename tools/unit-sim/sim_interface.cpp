#include "tools/unit-sim/sim_interface.h"

#include "tools/unit-sim/sim_unit.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/stat.h>

namespace {
// "ip" changes an address in a few ms; far longer means it hangs, and the unit must go on.
constexpr int IP_COMMAND_TIMEOUT_MS = 5000;
} // namespace

SimInterface::SimInterface(const QString &name, Report report)
    : name_(name)
    , report_(std::move(report))
{ }

void SimInterface::sync(const QMap<QString, int> &wanted)
{
    if (!adopted_) {
        adopted_ = true;
        held_ = wanted;
        return;
    }
    if (wanted == held_)
        return;
    // Removals first: Linux flushes the secondary addresses of a subnet with its primary,
    // so every wanted address is (re)added afterwards ("replace" is idempotent).
    for (auto it = held_.cbegin(); it != held_.cend(); ++it) {
        if (wanted.contains(it.key()))
            continue;
        const QString cidr = it.key() + QLatin1Char('/') + QString::number(it.value());
        report_(QStringLiteral("del"), it.key(),
            run_ip({ QStringLiteral("addr"), QStringLiteral("del"), cidr, QStringLiteral("dev"),
                name_ }));
    }
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        const QString cidr = it.key() + QLatin1Char('/') + QString::number(it.value());
        const bool ok = run_ip({ QStringLiteral("addr"), QStringLiteral("replace"), cidr,
            QStringLiteral("dev"), name_ });
        if (!held_.contains(it.key()) || !ok)
            report_(QStringLiteral("add"), it.key(), ok);
    }
    held_ = wanted;
}

bool SimInterface::run_ip(const QStringList &args)
{
    // iproute2 is already what sets up the namespaces; talking netlink by hand would only
    // repeat it.
    QProcess ip;
    ip.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ip.start(QStringLiteral("ip"), args);
    if (!ip.waitForFinished(IP_COMMAND_TIMEOUT_MS)) {
        ip.kill();
        ip.waitForFinished();
        return false;
    }
    return ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

int sim_prefix_length(const QString &mask)
{
    const std::optional<quint32> bits = parse_ipv4_strict(mask);
    if (!bits)
        return 32;
    int length = 0;
    for (quint32 m = *bits; m & 0x80000000u; m <<= 1)
        ++length;
    return length;
}

bool sim_in_named_network_namespace()
{
    // Qt has no view of namespaces: compare the namespace file of this process with the
    // bind-mounted ones that "ip netns add" leaves in /run/netns.
    struct stat own = {};
    if (::stat("/proc/self/ns/net", &own) != 0)
        return false;
    const QDir named(QStringLiteral("/run/netns"));
    for (const QString &entry : named.entryList(QDir::Files | QDir::System)) {
        struct stat other = {};
        if (::stat(QFile::encodeName(named.filePath(entry)).constData(), &other) == 0
            && other.st_dev == own.st_dev && other.st_ino == own.st_ino)
            return true;
    }
    return false;
}
