#pragma once

// The UDP socket of one discovery cycle or attempt: bound to the tool's reply port,
// sends the request to a subnet's broadcast address and receives the replies.

#include <QString>

#include <atomic>
#include <memory>

class QByteArray;
class QUdpSocket;

// Asked of the system so that a burst of replies from a full segment (254 units answering
// two requests within a few ms) fits while the scanner is busy; the system may grant less.
constexpr int DISCOVERY_RECEIVE_BUFFER_BYTES = 1024 * 1024;

// RAII owner of one discovery socket (QUdpSocket used in blocking mode on the calling
// thread; create, use and destroy it on one thread).
class DiscoverySocket
{
public:
    DiscoverySocket();
    ~DiscoverySocket(); // closes; failures ignored
    DiscoverySocket(const DiscoverySocket &) = delete;
    DiscoverySocket &operator=(const DiscoverySocket &) = delete;

    // Binds 0.0.0.0:8082 with address reuse, broadcast on, asks for a receive buffer of
    // DISCOVERY_RECEIVE_BUFFER_BYTES.
    bool open(QString *error);
    int receive_buffer_size() const; // what the system granted; 0 before open

    // One DiscoveryRequest to subnet + ".255":5000. The subnet text must form a numeric
    // IPv4 address (never resolved as a host name); otherwise false with a description.
    bool send_request(const QString &subnet, QString *error);

    // Waits at most timeout_ms for one datagram (stop polled every <= 50 ms); false on
    // time-out, stop or error (error text set when it was an error). A datagram already
    // queued is returned at once, so a caller looping on this drains a burst without waiting.
    bool receive(QByteArray *data, QString *sender_ip, int timeout_ms,
        const std::atomic<bool> *stop = nullptr, QString *error = nullptr);

private:
    std::unique_ptr<QUdpSocket> socket_;
    int receive_buffer_size_ = 0;
};

// subnet + ".255" as an IPv4 address in host order, when that text is four decimal
// fields 0..255 and nothing else; no name lookup.
bool discovery_broadcast_address(const QString &subnet, quint32 *address);
