#pragma once

// Changing one unit's address, as the single change and the batch both do it: connect,
// read the configuration, check that the unit is the one meant and that the target is
// usable, write it readdressed, save it, restart the unit. Blocking; for a worker thread.
// Reports typed milestones while it runs and returns a typed outcome; the callers word
// both (change_texts.h).

#include "assignment/change_timings.h"
#include "protocol/net_config.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <functional>
#include <optional>

// The record to write, decided from the record read; or why none can be written.
struct ConfigChoice
{
    std::optional<NetConfig> config;
    QString error; // when config is empty
};
using ConfigureFromRead = std::function<ConfigChoice(const NetConfig &read)>;

struct UnitChangeRequest
{
    QString ip; // where the unit answers now
    quint16 port = 0; // its command port
    QString expected_mac; // as mac_to_str writes it; empty: whichever unit answers
    QString target; // the new address as given; read as four octets (without `configure`)
    // When set, decides the whole record written (the address settings, the remote address
    // and port) instead of readdressing the record read to `target`. Called once, after the
    // identity check, on the change's thread.
    ConfigureFromRead configure;
};

// The step at which a change failed (or, when it did not, the last one reached).
enum class ChangeStep { Connect, Read, Identity, Address, Write, Save, Reset };

enum class ChangeEnd {
    Done, // restarted with the new configuration saved
    Warned, // restarted, but the save was refused (a batch only)
    Failed, // `step` failed; nothing after it was sent
    Stopped, // a stop was requested; nothing is reported for it
};

// Why a step failed.
enum class ChangeFailure {
    None,
    Refused, // the unit answered no (or an unreadable configuration): `reply` holds it
    Rejected, // a check before writing: `text` says why
    Broken, // a connection or exchange failure: `text` describes it
};

struct UnitChangeOutcome
{
    ChangeEnd end = ChangeEnd::Failed;
    ChangeStep step = ChangeStep::Connect;
    ChangeFailure failure = ChangeFailure::None;
    QString text;
    std::optional<QByteArray> reply;
    std::optional<NetConfig> read; // the record read from the unit
    std::optional<NetConfig> to_write; // the record SET went out with (checks passed)
    std::optional<NetConfig> written; // the record written (SET accepted)
    bool save_refused = false;

    bool restarted() const { return end == ChangeEnd::Done || end == ChangeEnd::Warned; }
};

// Reached while a change runs, in this order; each is reported once at most.
enum class ChangeMilestone {
    Read, // the configuration was read (outcome.read)
    Writing, // checks passed; SET goes out next
    Written, // SET accepted
    Saved, // SAVE accepted
    SaveRefused, // SAVE refused, and the policy carries on
    Resetting, // RESET goes out next
};

struct ChangeStops
{
    const StopToken *quit = nullptr; // ends every wait and exchange at once
    const StopToken *abort = nullptr; // looked at before each connection attempt
};

using MilestoneReport = std::function<void(ChangeMilestone, const UnitChangeOutcome &so_far)>;

Q_DECLARE_METATYPE(ChangeEnd)

// Never throws. Connects as the policy says, closes the connection on every path.
UnitChangeOutcome change_unit(const UnitChangeRequest &request, const ChangePolicy &policy,
    const ChangeStops &stops, const MilestoneReport &report = MilestoneReport());
