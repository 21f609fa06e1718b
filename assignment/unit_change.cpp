/*
 * Runs one unit's address change as a single blocking call. change_unit builds a Change and calls
 * run, which connects with retries and then drives GET, the identity check, the choice of address,
 * SET, SAVE and RESET in that order over one connection. Each step writes into the shared
 * UnitChangeOutcome: the step reached, the failure kind and text, and the records read and
 * written. Milestones go to the optional callback until a quit is requested. run catches
 * exceptions from any exchange as a Broken failure, and it turns a quit that came before the
 * restart into Stopped.
 */
#include "assignment/unit_change.h"

#include "assignment/ip_text.h"
#include "assignment/unit_checks.h"
#include "protocol/exchange.h"
#include "protocol/frame.h"

#include <memory>

namespace {
// True only when a quit token was given and a stop was requested on it; without a token a change
// is never stopped this way.
bool stopped(const ChangeStops &stops)
{
    return stops.quit && stops.quit->stop_requested();
}

// Returns false when a quit cut the wait short. Without a quit token the wait uses a constant
// local token that no code here stops, so it always runs the full ms.
bool sleep_ms(int ms, const ChangeStops &stops)
{
    static const StopToken never;
    return sleep_unless_stopped(ms, stops.quit ? *stops.quit : never);
}

// One run of the routine: the outcome it fills in as it goes.
class Change
{
public:
    Change(const UnitChangeRequest &request, const ChangePolicy &policy, const ChangeStops &stops,
        const MilestoneReport &report)
        : _request(request)
        , _policy(policy)
        , _stops(stops)
        , _report(report)
    { }

    // The connection exists only inside the try block, so it is closed whether _exchange returns
    // or throws. _out starts as Failed at Connect, so any path that returns without setting end
    // leaves it Failed.
    UnitChangeOutcome run()
    {
        try {
            std::unique_ptr<CommandConnection> conn = _connect();
            if (conn)
                _exchange(*conn);
        } catch (const std::exception &e) {
            _out.end = ChangeEnd::Failed;
            _out.failure = ChangeFailure::Broken;
            _out.text = QString::fromUtf8(e.what());
        }
        // Done and Warned are set only after RESET went out with no quit pending, so they are
        // kept; any other end becomes Stopped once a quit was requested.
        if (stopped(_stops) && !_out.restarted())
            _out.end = ChangeEnd::Stopped;
        return _out;
    }

private:
    // Makes at most connect_attempts tries and leaves early on quit or abort. With a single
    // attempt its exception goes up to run with its own text. With more attempts, each failure is
    // recorded and followed by connect_retry_ms of waiting, so with 3 refused attempts the outcome
    // carries the third attempt's message.
    std::unique_ptr<CommandConnection> _connect()
    {
        _out.step = ChangeStep::Connect;
        for (int attempt = 0; attempt < _policy.connect_attempts; ++attempt) {
            if (stopped(_stops) || (_stops.abort && _stops.abort->stop_requested()))
                break;
            try {
                return std::make_unique<CommandConnection>(
                    _request.ip, _request.port, _stops.quit, TCP_CONNECT_TIMEOUT_S);
            } catch (const std::exception &e) {
                if (_policy.connect_attempts == 1)
                    throw; // the one attempt's own description
                _fail(ChangeFailure::Broken, QString::fromUtf8(e.what()));
                if (!sleep_ms(_policy.connect_retry_ms, _stops))
                    break;
            }
        }
        // Reached only when no attempt succeeded. It marks the outcome Broken again and keeps the
        // text the last failed attempt left, which is empty when the loop ended before any
        // attempt.
        _fail(ChangeFailure::Broken, _out.text);
        return nullptr;
    }

    void _exchange(CommandConnection &conn)
    {
        _out.step = ChangeStep::Read;
        // A quit during this settle wait returns with end still Failed, which run then reports as
        // Stopped.
        if (!sleep_ms(_policy.after_connect_ms, _stops))
            return;

        const std::optional<QByteArray> get_reply
            = tcp_send_recv(conn, TCP_CMD_NET_CONFIG_GET, QByteArray(), TCP_EXCHANGE_TIMEOUT_S);
        // A missing reply and an unreadable one both leave read empty; the raw reply is kept so
        // the caller can show what came back.
        _out.read = protocol::_parse_net_config(get_reply);
        if (!_out.read) {
            _out.reply = get_reply;
            return _fail(ChangeFailure::Refused);
        }
        _milestone(ChangeMilestone::Read);

        // Checked before anything is written: another unit may hold the address.
        _out.step = ChangeStep::Identity;
        // An empty expected MAC passes this check for any unit.
        if (const std::optional<QString> wrong
            = wrong_unit_reason(_request.ip, *_out.read, _request.expected_mac))
            return _fail(ChangeFailure::Rejected, *wrong);

        _out.step = ChangeStep::Address;
        const std::optional<NetConfig> written = _choose(*_out.read);
        // _choose has already recorded the Rejected reason when it returns nothing.
        if (!written)
            return;
        // A unit at its network's broadcast address answers no connection any more.
        if (const std::optional<QString> reserved
            = reserved_address_reason(written->local_ip, written->subnet))
            return _fail(ChangeFailure::Rejected, *reserved);

        // to_write is set before SET goes out, so the Writing milestone, and a refusal after it,
        // show exactly what was sent.
        _out.to_write = written;
        _milestone(ChangeMilestone::Writing);
        _out.step = ChangeStep::Write;
        const std::optional<QByteArray> set_reply = tcp_send_recv(conn, TCP_CMD_NET_CONFIG_SET,
            protocol::_build_set_payload(*written), TCP_EXCHANGE_TIMEOUT_S);
        if (!reply_accepted(set_reply)) {
            _out.reply = set_reply;
            return _fail(ChangeFailure::Refused);
        }
        // written is set only once the unit accepts SET, so a throw or refusal before this leaves
        // it empty.
        _out.written = written;
        _milestone(ChangeMilestone::Written);
        if (!sleep_ms(_policy.after_write_ms, _stops))
            return;

        // Without a stored configuration a restart only brings back the old address.
        _out.step = ChangeStep::Save;
        const std::optional<QByteArray> save_reply = tcp_send_recv(
            conn, TCP_CMD_NET_CONFIG_SAVE_FLASH, QByteArray(), TCP_EXCHANGE_TIMEOUT_S);
        if (!reply_accepted(save_reply)) {
            _out.reply = save_reply;
            // With refused_save_fails the refusal ends the change before RESET; otherwise the
            // change goes on and ends Warned instead of Done.
            if (_policy.refused_save_fails)
                return _fail(ChangeFailure::Refused);
            _out.save_refused = true;
            _milestone(ChangeMilestone::SaveRefused);
        } else {
            _milestone(ChangeMilestone::Saved);
        }
        if (!sleep_ms(_policy.after_save_ms, _stops))
            return;

        _out.step = ChangeStep::Reset;
        _milestone(ChangeMilestone::Resetting);
        _reset(conn);
        // A quit arriving around RESET leaves end unset, so run reports Stopped even though RESET
        // was sent.
        if (stopped(_stops))
            return;
        _out.end = _out.save_refused ? ChangeEnd::Warned : ChangeEnd::Done;
    }

    // The record to write: the caller's choice, or the record read at the target address.
    std::optional<NetConfig> _choose(const NetConfig &read)
    {
        // A configure callback decides the whole record; when it returns none, its error becomes
        // the Rejected text.
        if (_request.configure) {
            ConfigChoice choice = _request.configure(read);
            if (!choice.config)
                _fail(ChangeFailure::Rejected, choice.error);
            return choice.config;
        }
        // Without a callback, target is parsed as four octets, and readdressed applies them to the
        // record read; a bad address fails Rejected with the parser's message.
        QString address_error;
        const std::optional<Ipv4Octets> target
            = parse_ipv4_address(_request.target, &address_error);
        if (!target) {
            _fail(ChangeFailure::Rejected, address_error);
            return std::nullopt;
        }
        return readdressed(read, *target);
    }

    // The unit restarts at once and may never answer; a send that fails as it goes down
    // changes nothing about the outcome.
    void _reset(CommandConnection &conn)
    {
        // A reset_reply_ms of 0 sends without waiting; otherwise the wait is given in seconds, so
        // 1500 ms becomes 1.5 s. Any exception is dropped, so _exchange goes on to its stop check
        // and end.
        try {
            if (_policy.reset_reply_ms == 0)
                tcp_send_only(conn, TCP_CMD_RESET_DEVICE);
            else
                tcp_send_recv(
                    conn, TCP_CMD_RESET_DEVICE, QByteArray(), _policy.reset_reply_ms / 1000.0);
        } catch (const std::exception &) { }
    }

    // Each call overwrites end, failure and text; the text stays empty for Refused, whose detail
    // is in reply.
    void _fail(ChangeFailure failure, const QString &text = QString())
    {
        _out.end = ChangeEnd::Failed;
        _out.failure = failure;
        _out.text = text;
    }

    void _milestone(ChangeMilestone milestone)
    {
        // Once a quit is requested no further milestone is reported, so the caller hears nothing
        // more from a stopped change.
        if (_report && !stopped(_stops))
            _report(milestone, _out);
    }

    // These are references to change_unit's arguments, which outlive the Change because it is
    // built and run within that one call.
    const UnitChangeRequest &_request;
    const ChangePolicy &_policy;
    const ChangeStops &_stops;
    const MilestoneReport &_report;
    UnitChangeOutcome _out;
};
} // namespace

UnitChangeOutcome change_unit(const UnitChangeRequest &request, const ChangePolicy &policy,
    const ChangeStops &stops, const MilestoneReport &report)
{
    return Change(request, policy, stops, report).run();
}
