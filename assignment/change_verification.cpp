/*
 * Words a finished verification for the record, the log and the status bar, compares a read-back
 * configuration with what was written, and drives one unit's verification after its RESET. The
 * owner calls due_requests for the subnets to broadcast discovery to, passes every reply it hears
 * to offer, calls advance to read the unit back with a GET, and waits ms_until_due between these
 * calls. Every time is measured from the timer started in the constructor. The public steps return
 * early once ended() is true, so the first _end call decides the outcome.
 */
#include "assignment/change_verification.h"

#include "discovery/discovery_datagram.h"
#include "protocol/exchange.h"
#include "protocol/frame.h"

#include <algorithm>

namespace {
QString ip_text(const Ipv4Octets &ip)
{
    return ip_to_str(ip.data(), int(ip.size()));
}

QString first_three(const Ipv4Octets &ip)
{
    return QStringLiteral("%1.%2.%3").arg(ip[0]).arg(ip[1]).arg(ip[2]);
}

// Seconds with only the decimals needed: 30000 gives "30" and 2500 gives "2.5".
QString limit_text(int ms)
{
    return QString::number(ms / 1000.0);
}

// Where a reply came from: the sender when known, else the address it announces.
QString reply_address(const DeviceInfo &reply)
{
    return reply.source_ip.isEmpty() ? reply.ip : reply.source_ip;
}
} // namespace

// Off, and any value not listed, falls through to the empty string that a row without verification
// shows.
QString verify_record_value(VerifyEnd end)
{
    switch (end) {
    case VerifyEnd::Verified:
        return QStringLiteral("verified");
    case VerifyEnd::NotSeen:
        return QStringLiteral("not seen");
    case VerifyEnd::OldAddress:
        return QStringLiteral("old address");
    case VerifyEnd::Differs:
        return QStringLiteral("differs");
    case VerifyEnd::Off:
        break;
    }
    return QString();
}

LogLine verify_log_line(const VerifyOutcome &outcome)
{
    if (outcome.end == VerifyEnd::Verified)
        return { LogKind::Success,
            QStringLiteral("  Verified: ") + outcome.target + QStringLiteral(" answers as ")
                + outcome.mac };
    QString why;
    switch (outcome.end) {
    case VerifyEnd::OldAddress:
        why = QStringLiteral("the unit came back at ") + outcome.seen_at;
        break;
    case VerifyEnd::Differs:
        why = outcome.field + QStringLiteral(" is ") + outcome.value + QStringLiteral(", not ")
            + outcome.written;
        break;
    // NotSeen and Off both land here and are worded as silence within the limit: a limit_ms of
    // 30000 reads "no answer at {target} within 30 s".
    default:
        why = QStringLiteral("no answer at ") + outcome.target + QStringLiteral(" within ")
            + limit_text(outcome.limit_ms) + QStringLiteral(" s");
        break;
    }
    return { LogKind::Error, QStringLiteral("  Not verified: ") + why };
}

QString verify_status_text(const VerifyOutcome &outcome)
{
    return (outcome.end == VerifyEnd::Verified ? QStringLiteral("Verified: ")
                                               : QStringLiteral("Not verified: "))
        + outcome.target;
}

// Every field is compared as text, with ports and flags turned into decimal, so one string test
// covers them all. The loop returns at the first mismatch, so when several fields differ, the
// array's order decides which one is reported.
std::optional<ConfigDifference> first_difference(const NetConfig &got, const NetConfig &written)
{
    struct Field
    {
        const char *name;
        QString got, written;
    };
    const auto port = [](quint16 p) {
        return QString::number(p);
    };
    const Field fields[] = {
        { "address", ip_text(got.local_ip), ip_text(written.local_ip) },
        { "gateway", ip_text(got.gateway), ip_text(written.gateway) },
        { "mask", ip_text(got.subnet), ip_text(written.subnet) },
        { "broadcast address", ip_text(got.broadcast), ip_text(written.broadcast) },
        { "remote address", ip_text(got.remote_ip), ip_text(written.remote_ip) },
        { "MAC", mac_to_str(got.mac.data(), int(got.mac.size())),
            mac_to_str(written.mac.data(), int(written.mac.size())) },
        { "command port", port(got.tcp_port), port(written.tcp_port) },
        { "UDP port", port(got.udp_port), port(written.udp_port) },
        { "remote UDP port", port(got.remote_udp_port), port(written.remote_udp_port) },
        { "discovery port", port(got.discovery_port), port(written.discovery_port) },
        { "broadcast port", port(got.broadcast_port), port(written.broadcast_port) },
        { "config source", port(got.config_source), port(written.config_source) },
        { "flash config flag", port(got.use_flash_config), port(written.use_flash_config) },
    };
    for (const Field &f : fields)
        if (f.got != f.written)
            return ConfigDifference { QString::fromLatin1(f.name), f.got, f.written };
    return std::nullopt;
}

// Builds the verification just after the RESET. The clock starts here, and every limit and grace
// period counts from it. _target_ip is the address that offer and advance compare against.
UnitVerification::UnitVerification(const VerifyRequest &request, const ChangeTimings &timings)
    : _request(request)
    , _timings(timings)
    , _target_ip(ip_text(request.written.local_ip))
{
    _since_reset.start();
    _outcome.target = request.target;
    _outcome.mac = request.mac;
    _outcome.limit_ms = timings.verify_limit_ms;
}

QStringList UnitVerification::due_requests()
{
    const qint64 now = _since_reset.elapsed();
    // A round lasts verify_round_ms, and calls within it return nothing. With a 500 ms round, a
    // call at 0 starts a round, a call at 300 gets an empty list, and a call at 520 starts the
    // next round.
    if (ended() || (_round_started >= 0 && now - _round_started < _timings.verify_round_ms))
        return {};
    // When a round heard no reply from this MAC at any address other than the target, the unit is
    // taken to have gone down. The flag is never cleared again.
    if (_round_started >= 0 && !_heard_this_round)
        _was_quiet = true;
    _round_started = now;
    _heard_this_round = false;
    QStringList subnets { _request.subnet };
    // A target on another /24 answers a broadcast there, not on the segment's.
    const QString own = first_three(_request.written.local_ip);
    if (own != _request.subnet)
        subnets << own;
    return subnets;
}

void UnitVerification::offer(const DeviceInfo &reply)
{
    // Replies from other units are ignored. MACs are compared without regard to case.
    if (ended() || reply.mac.compare(_request.mac, Qt::CaseInsensitive) != 0)
        return;
    const QString from = reply_address(reply);
    const qint64 now = _since_reset.elapsed();
    // A reply at the target does not end anything. It only lets advance start reading the unit
    // back, and it records when the unit first answered there.
    if (from == _target_ip) {
        if (!_at_target)
            _outcome.first_seen_ms = now;
        _at_target = true;
        return;
    }
    // Any reply from elsewhere keeps this round from counting as quiet, even a reply that comes
    // too early to end the verification.
    _heard_this_round = true;
    // Until it restarts a unit answers at its old address: that counts only once it has
    // been down for a round, or when it has had ample time to go down.
    if (_was_quiet || now >= _timings.verify_old_address_grace_ms) {
        // With a 3000 ms grace period and no quiet round yet, a reply from the old address at 1200
        // ms is ignored, while one at 3100 ms ends the verification as OldAddress.
        _outcome.seen_at = from;
        _end(VerifyEnd::OldAddress);
    }
}

void UnitVerification::advance(const StopToken &stop)
{
    if (ended())
        return;
    const qint64 now = _since_reset.elapsed();
    // The limit is checked before any read, so a unit still at the target when time runs out ends
    // NotSeen.
    if (now >= _timings.verify_limit_ms) {
        _end(VerifyEnd::NotSeen);
        return;
    }
    if (!_at_target || now < _next_read)
        return;
    // The exchange's time-out is cut to what is left of the limit. At 29000 ms, with a 30000 ms
    // limit and a 2000 ms exchange, the time-out is 1.0 s.
    const double timeout_s
        = std::min<qint64>(_timings.verify_exchange_ms, _timings.verify_limit_ms - now) / 1000.0;
    try {
        CommandConnection conn(_target_ip, _request.port, &stop, timeout_s);
        const std::optional<NetConfig> got = protocol::_parse_net_config(
            tcp_send_recv(conn, TCP_CMD_NET_CONFIG_GET, QByteArray(), timeout_s));
        // A reply that does not parse falls through to the retry below, just as a failed connect
        // does.
        if (got) {
            if (const std::optional<ConfigDifference> d
                = first_difference(*got, _request.written)) {
                _outcome.field = d->field;
                _outcome.value = d->value;
                _outcome.written = d->written;
                _end(VerifyEnd::Differs);
            } else {
                _end(VerifyEnd::Verified);
            }
            return;
        }
    } catch (const std::exception &) {
        // Still booting, or its command server not up yet: tried again next round.
    }
    // The next read is timed from the end of this attempt, so a slow connect cannot trigger an
    // immediate retry.
    _next_read = _since_reset.elapsed() + _timings.verify_round_ms;
}

// Returns the smallest of three waits: the time left of the limit, the time to the end of the
// round, and, once the unit was seen at the target, the time to the next read. Before the first
// round it returns 0, so the owner calls due_requests at once. For example, with a 30000 ms limit,
// a 500 ms round started at 1000 ms, and now at 1200 ms, the wait is 300. A read already overdue
// makes it 0.
int UnitVerification::ms_until_due() const
{
    if (ended())
        return 0;
    const qint64 now = _since_reset.elapsed();
    qint64 due = _timings.verify_limit_ms - now;
    if (_round_started >= 0)
        due = std::min<qint64>(due, _round_started + _timings.verify_round_ms - now);
    else
        due = 0;
    if (_at_target)
        due = std::min<qint64>(due, _next_read - now);
    return int(std::max<qint64>(0, due));
}

// Setting a non-Off end makes ended() true. ended_ms records when that happened.
void UnitVerification::_end(VerifyEnd end)
{
    _outcome.end = end;
    _outcome.ended_ms = _since_reset.elapsed();
}
