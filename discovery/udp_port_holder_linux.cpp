// Linux: a UDP socket's line in /proc/net/udp{,6} gives its local port and its inode; a
// process holds it when one of its /proc/<pid>/fd links reads "socket:[inode]".
#include "discovery/udp_port_holder.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <unistd.h>

namespace {
// Columns of /proc/net/udp: sl, local_address (hex address:hex port), ..., inode.
constexpr int LOCAL_ADDRESS_COLUMN = 1;
constexpr int INODE_COLUMN = 9;

void collect_inodes(const QString &path, quint16 port, QSet<QString> *inodes, int *sockets)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    file.readLine(); // the header
    while (!file.atEnd()) {
        const QList<QByteArray> columns = file.readLine().simplified().split(' ');
        if (columns.size() <= INODE_COLUMN)
            continue;
        const QByteArray local = columns[LOCAL_ADDRESS_COLUMN];
        bool ok = false;
        const uint local_port = local.mid(local.indexOf(':') + 1).toUInt(&ok, 16);
        if (!ok || local_port != port)
            continue;
        ++*sockets;
        inodes->insert(QString::fromLatin1(columns[INODE_COLUMN]));
    }
}

// The link's text as it stands ("socket:[123]"); QFileInfo would make it a path.
QString link_target(const QString &path)
{
    char buffer[64];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n > 0 ? QString::fromLatin1(buffer, int(n)) : QString();
}
} // namespace

UdpPortUse udp_port_use(quint16 port)
{
    UdpPortUse use;
    QSet<QString> inodes;
    collect_inodes(QStringLiteral("/proc/net/udp"), port, &inodes, &use.sockets);
    collect_inodes(QStringLiteral("/proc/net/udp6"), port, &inodes, &use.sockets);
    if (inodes.isEmpty())
        return use;
    QSet<QString> links;
    for (const QString &inode : inodes)
        links.insert(QStringLiteral("socket:[") + inode + QLatin1Char(']'));
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        // Another user's descriptors are not readable: that process stays unnamed.
        const QDir fds(proc.filePath(entry + QStringLiteral("/fd")));
        for (const QString &fd :
            fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (!links.contains(link_target(fds.filePath(fd))))
                continue;
            QFile comm(proc.filePath(entry + QStringLiteral("/comm")));
            const QString program = comm.open(QIODevice::ReadOnly)
                ? QString::fromUtf8(comm.readAll()).trimmed()
                : QString();
            use.holders.append({ pid, program });
            break;
        }
    }
    return use;
}
