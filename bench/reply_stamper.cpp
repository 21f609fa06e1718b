/*
 * A thread that binds the discovery send port, shared with other sockets, and answers each valid
 * request after first_reply_ms with one reply per simulated unit, gap_ms apart, sent to the
 * requester's address on DISCOVERY_PORT. Each reply's sequence number goes into its firmware and
 * its send time into stamps_, atomics that other threads read through sent_at and replies_sent
 * while run() writes them. stop() only sets a flag that run() checks.
 */
#include "bench/reply_stamper.h"

#include "bench/bench_report.h"
#include "discovery/discovery_datagram.h"
#include "protocol/worker_toolkit.h"
#include "tools/unit-sim/sim_unit.h"

#include <QNetworkDatagram>
#include <QStringList>
#include <QUdpSocket>
#include <QtEndian>

#include <vector>

namespace {
// The stand-in units' addresses start here; nothing connects to them.
const char FIRST_UNIT_IP[] = "10.10.10.50";

bool is_request(const QByteArray &data)
{
    return data.size() >= 8 && qFromLittleEndian<quint32>(data.constData()) == DISCOVERY_MAGIC
        && static_cast<quint8>(data.at(5)) == DISCOVERY_TYPE_REQUEST;
}
} // namespace

ReplyStamper::ReplyStamper(int units, int gap_ms, int first_reply_ms, QObject *parent)
    : QThread(parent)
    , units_(units)
    , gap_ms_(gap_ms)
    , first_reply_ms_(first_reply_ms)
    , stamps_(new std::atomic<qint64>[MAX_SEQ])
{
    // Zeroes every slot so sent_at reports 0 for a reply that has not gone out.
    for (int i = 0; i < MAX_SEQ; ++i)
        stamps_[i].store(0);
}

ReplyStamper::~ReplyStamper()
{
    stop();
    // run() sees stop_ within one STOP_POLL_MS wait or one reply gap; wait() keeps the socket's
    // thread and stamps_ alive until run() has returned.
    wait();
}

void ReplyStamper::stop()
{
    stop_.store(true);
}

qint64 ReplyStamper::sent_at(int seq) const
{
    return seq >= 0 && seq < MAX_SEQ ? stamps_[seq].load() : 0;
}

int ReplyStamper::seq_of_firmware(const QString &firmware)
{
    const QStringList fields = firmware.split(QLatin1Char('.'));
    if (fields.size() != 4)
        return -1;
    return fields[2].toInt() * 256 + fields[3].toInt();
}

void ReplyStamper::run()
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::AnyIPv4, DISCOVERY_SEND_PORT,
            QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        bind_failed_.store(true);
        return;
    }
    bound_.store(true);
    std::vector<SimUnitConfig> units;
    for (int n = 0; n < units_; ++n)
        units.push_back(make_sim_unit(n, QString::fromLatin1(FIRST_UNIT_IP)));

    while (!stop_.load()) {
        // The bounded wait lets the loop check stop_ at least every STOP_POLL_MS while no request
        // comes.
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(STOP_POLL_MS))
            continue;
        const QNetworkDatagram request = socket.receiveDatagram(DISCOVERY_MAX_DATAGRAM);
        if (!request.isValid() || !is_request(request.data()))
            continue;
        const QHostAddress to(request.senderAddress().toIPv4Address());
        QThread::msleep(static_cast<unsigned long>(first_reply_ms_));
        for (SimUnitConfig &unit : units) {
            if (stop_.load())
                break;
            const int seq = next_seq_.load();
            // After 65536 replies, every later request gets none.
            if (seq >= MAX_SEQ)
                break;
            // Seq 775 becomes the bytes 1, 0, 3, 7.
            unit.firmware = { { 1, 0, quint8(seq >> 8), quint8(seq & 0xFF) } };
            const QByteArray reply = sim_discovery_reply(unit, {});
            stamps_[seq].store(now_ns());
            socket.writeDatagram(reply, to, DISCOVERY_PORT);
            // Raised only after the stamp is stored, so any seq below replies_sent() has a nonzero
            // sent_at.
            next_seq_.store(seq + 1);
            QThread::msleep(static_cast<unsigned long>(gap_ms_));
        }
    }
}
