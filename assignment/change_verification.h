#pragma once

// After a unit was restarted with a new configuration: is it back at the target address,
// with what was written? Looked for by its MAC through discovery, then read back with a
// GET at the target. UnitVerification is one unit's state, fed with discovery replies by
// whoever owns the thread's discovery socket (VerificationHub); the outcome is a typed
// value, worded by the functions below.

#include "assignment/change_texts.h"
#include "assignment/change_timings.h"
#include "discovery/device_info.h"
#include "protocol/net_config.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>

enum class VerifyEnd {
    Off, // not verified: switched off, or nothing was written
    Verified, // answers at the target with what was written
    NotSeen, // no answer at the target within the limit
    OldAddress, // came back elsewhere (its old address) with its MAC
    Differs, // answers at the target, but a field differs from what was written
};
Q_DECLARE_METATYPE(VerifyEnd)

struct VerifyOutcome
{
    VerifyEnd end = VerifyEnd::Off;
    QString target; // the new address as given
    QString mac;
    QString seen_at; // OldAddress: where it answers
    QString field, value, written; // Differs: the first field that differs, plainly named
    int limit_ms = 0;
    qint64 first_seen_ms = -1; // from the RESET to its first reply at the target; -1: none
    qint64 ended_ms = -1; // from the RESET to the end of the verification
};

Q_DECLARE_METATYPE(VerifyOutcome)

// The record's verification column: "verified", "not seen", "old address", "differs";
// empty for Off.
QString verify_record_value(VerifyEnd end);
// "  Verified: {target} answers as {MAC}" (success) or "  Not verified: {why}" (error).
LogLine verify_log_line(const VerifyOutcome &outcome);
// The status bar after "Done: {target}": "Verified: {target}" or "Not verified: {target}".
QString verify_status_text(const VerifyOutcome &outcome);

struct ConfigDifference
{
    QString field, value, written;
};
// The first field of `got` that is not as `written`, in the record's order.
std::optional<ConfigDifference> first_difference(const NetConfig &got, const NetConfig &written);

struct VerifyRequest
{
    QString mac; // as mac_to_str writes it
    QString old_ip; // where it answered before the change
    QString target; // the new address as given (for the texts)
    quint16 port = 0; // its command port
    QString subnet; // the segment's three octets: requests go to its ".255"
    NetConfig written; // what was written; its local_ip is the address looked for
};

class UnitVerification
{
public:
    // The RESET was sent just now: the limit counts from here.
    UnitVerification(const VerifyRequest &request, const ChangeTimings &timings);

    const VerifyRequest &request() const { return _request; }
    bool ended() const { return _outcome.end != VerifyEnd::Off; }
    const VerifyOutcome &outcome() const { return _outcome; }

    // The subnets (three octets each) whose ".255" gets a discovery request now, when a
    // round is due; empty otherwise. Starts a round.
    QStringList due_requests();
    // One valid discovery reply heard on the segment (any unit's).
    void offer(const DeviceInfo &reply);
    // Reads the unit back once it answered at the target, and ends the verification when
    // the limit has passed. Blocking (a connect and a GET, each bounded); `stop` cuts it
    // short.
    void advance(const StopToken &stop);
    // How long the owner may wait for replies before calling due_requests or advance again.
    int ms_until_due() const;

private:
    void _end(VerifyEnd end);

    const VerifyRequest _request;
    const ChangeTimings _timings;
    const QString _target_ip; // the written address in dotted decimal
    QElapsedTimer _since_reset;
    qint64 _round_started = -1;
    bool _heard_this_round = false;
    bool _was_quiet = false; // a whole round passed without its reply: it went down
    bool _at_target = false;
    qint64 _next_read = 0;
    VerifyOutcome _outcome;
};
