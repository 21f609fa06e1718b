#pragma once

// The UDP socket of one discovery cycle or attempt: bound to the tool's reply port,
// sends the request to a subnet's broadcast address and receives the replies.

#include "discovery/discovery_datagram.h"
#include "protocol/worker_toolkit.h"

#include <QString>

#include <memory>
#include <optional>

class QByteArray;
class QUdpSocket;

// Asked of the system so that a burst of replies from a full segment (254 units answering
// two requests within a few ms) fits while the scanner is busy; the system may grant less.
constexpr int DISCOVERY_RECEIVE_BUFFER_BYTES = 1024 * 1024;
// What a full /24's replies take in the receive buffer: 254 replies of the longest kind,
// each with the kernel's own bookkeeping (its socket buffer, about 1 KiB for a datagram
// this small). A stock Linux kernel grants 416 KiB.
constexpr int DISCOVERY_FULL_SEGMENT_REPLIES = 254;
constexpr int DISCOVERY_KERNEL_DATAGRAM_OVERHEAD = 1024;
constexpr int DISCOVERY_FULL_SEGMENT_BUFFER_BYTES = DISCOVERY_FULL_SEGMENT_REPLIES
    * (DISCOVERY_REPLY_PART_NUMBER_SIZE + DISCOVERY_KERNEL_DATAGRAM_OVERHEAD);

// RAII owner of one discovery socket (a QUdpSocket used in blocking mode on the calling
// thread; create, use and destroy it on one thread). Failures throw ProtocolError with a
// text fit for the log, as the command connection's do.
class DiscoverySocket
{
public:
    // Binds 0.0.0.0:8082 with address reuse and broadcast on, and asks for a receive buffer
    // of DISCOVERY_RECEIVE_BUFFER_BYTES; throws when the port cannot be bound.
    DiscoverySocket();
    ~DiscoverySocket(); // closes; failures ignored
    DiscoverySocket(const DiscoverySocket &) = delete;
    DiscoverySocket &operator=(const DiscoverySocket &) = delete;

    int receive_buffer_size() const { return _receive_buffer_size; } // what the system granted

    // One DiscoveryRequest to subnet + ".255":5000. The subnet text must form a numeric
    // IPv4 address (never resolved as a host name); throws with a description otherwise,
    // and when the send fails.
    void send_request(const QString &subnet);

    // Waits at most timeout_ms for one datagram (stop looked at every STOP_POLL_MS); false
    // on time-out or stop, throws on a socket error. A datagram already queued is returned
    // at once, so a caller looping on this drains a burst without waiting.
    bool receive(
        QByteArray *data, QString *sender_ip, int timeout_ms, const StopToken *stop = nullptr);

private:
    std::unique_ptr<QUdpSocket> _socket;
    int _receive_buffer_size = 0;
};

// subnet + ".255" as an IPv4 address in host order, when that text is four decimal
// fields 0..255 and nothing else; no name lookup.
std::optional<quint32> discovery_broadcast_address(const QString &subnet);
