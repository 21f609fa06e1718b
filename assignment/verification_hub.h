#pragma once

// The discovery socket of one worker thread while anything on that thread listens, and
// the verifications pending on it. Every reply the socket receives is offered to each
// pending verification and handed to the thread's own listener (the batch's search) as
// well, so neither takes the other's replies: a batch searches for unit i+1 while unit i
// is still being verified, both on port 8082, through this one socket.

#include "assignment/change_verification.h"

#include <QVector>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DiscoverySocket;

class VerificationHub
{
public:
    explicit VerificationHub(const StopToken &stop);
    ~VerificationHub();
    VerificationHub(const VerificationHub &) = delete;
    VerificationHub &operator=(const VerificationHub &) = delete;

    // Starts verifying a unit whose RESET was just sent; `tag` comes back with its end.
    void add(int tag, const VerifyRequest &request, const ChangeTimings &timings);
    bool idle() const { return _pending.empty(); }

    // One discovery request to subnet + ".255", opening the socket if need be. Throws
    // ProtocolError when the port cannot be bound or the send fails.
    void send_request(const QString &subnet);

    // Every datagram heard: a valid reply, or nothing for one that is not. True ends the
    // serving.
    using Listener = std::function<bool(const std::optional<DeviceInfo> &reply)>;
    // For up to ms: sends the pending verifications' requests when due, receives replies
    // and dispatches them, reads back units that answered at their target. Returns true
    // when the listener ended it or receiving failed (the socket is then closed); without
    // a listener and with nothing pending it only sleeps. Ends early on a stop, and with
    // end_when_idle once no verification is pending.
    bool serve(int ms, const Listener &listener = Listener(), bool end_when_idle = false);

    struct Ended
    {
        int tag;
        VerifyOutcome outcome;
    };
    // The verifications that ended since the last call, in the order they ended.
    QVector<Ended> take_ended();

    // Closes the socket unless a verification still needs it.
    void release();

private:
    void _open();
    void _send_due();
    void _advance();

    const StopToken &_stop;
    std::unique_ptr<DiscoverySocket> _socket;
    std::vector<std::pair<int, std::unique_ptr<UnitVerification>>> _pending;
    QVector<Ended> _ended;
};
