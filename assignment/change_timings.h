#pragma once

// Every wait of a unit change, a batch and a verification, with the values the tool uses;
// a test passes shorter ones. And the ways of changing a unit (the single change, the
// batch and the address plan), whose differences are written here and nowhere else.

#include "protocol/worker_toolkit.h"

struct ChangeTimings
{
    // The single change's pauses: the unit's command server after accepting, the written
    // configuration before it is stored, the flash write before the restart.
    int single_after_connect_ms = 200;
    int single_after_write_ms = 300;
    int single_after_save_ms = 300;
    // The batch's pause between the write and the save: lets the unit apply the
    // configuration.
    int batch_after_write_ms = 100;
    // The batch waits this long for a reply to RESET; units often restart without one.
    int batch_reset_reply_ms = 2000;
    // The batch's pause after a unit: lets the restarted unit drop off before the next.
    int batch_prompt_pause_ms = 2000;
    // The batch's search: a unit may still be booting when the operator clicks OK.
    int batch_discovery_receive_ms = 2000; // per receive; units answer within ms
    int batch_discovery_retry_ms = 1000; // after each attempt without a valid reply
    int batch_connect_retry_ms = 1000; // after each failed attempt, the last included

    // An address plan at a shared address: after a unit there was taken, this computer may
    // still send to its hardware address for a while (its ARP entry), so the same unit
    // answers again, or nobody does. Asked again this often, for at most this long.
    int plan_arp_retry_ms = 500;
    int plan_arp_catch_up_ms = 20000;
    // With next auto, units the operator is to power on are looked for this often.
    int plan_power_on_poll_ms = 1000;

    // Verification: units take several seconds to boot, so the limit from the RESET is
    // generous.
    int verify_limit_ms = 30000;
    // Between discovery requests for a restarting unit; a round without its reply tells
    // that it went down.
    int verify_round_ms = 500;
    // A unit slow to go down still answers at its old address this long after the RESET.
    int verify_old_address_grace_ms = 3000;
    // Each connect and exchange of the verifying GET; within the limit.
    int verify_exchange_ms = 2000;
};

// How one unit change goes: what the single change and the batch do differently.
struct ChangePolicy
{
    int connect_attempts = 1;
    int connect_retry_ms = 0;
    int after_connect_ms = 0;
    int after_write_ms = 0;
    int after_save_ms = 0;
    // A refused save: the single change fails without restarting the unit; the batch only
    // warns, since the written configuration may still hold.
    bool refused_save_fails = true;
    // 0: RESET is sent and nothing is read (the single change); else the batch's full
    // exchange with this time-out, whose outcome is not used.
    int reset_reply_ms = 0;

    static ChangePolicy single(const ChangeTimings &timings)
    {
        ChangePolicy p;
        p.connect_attempts = 1; // an unreachable unit fails the change promptly
        p.after_connect_ms = timings.single_after_connect_ms;
        p.after_write_ms = timings.single_after_write_ms;
        p.after_save_ms = timings.single_after_save_ms;
        p.refused_save_fails = true;
        p.reset_reply_ms = 0;
        return p;
    }

    static ChangePolicy batch(const ChangeTimings &timings)
    {
        ChangePolicy p;
        p.connect_attempts = 3;
        p.connect_retry_ms = timings.batch_connect_retry_ms;
        p.after_write_ms = timings.batch_after_write_ms;
        p.refused_save_fails = false;
        p.reset_reply_ms = timings.batch_reset_reply_ms;
        return p;
    }

    // An address plan: units may still be booting, so connecting is retried as in the
    // batch; a refused save fails the row, since the plan's settings must hold; the RESET
    // is sent without waiting, as the verification tells whether the unit came back.
    static ChangePolicy plan(const ChangeTimings &timings)
    {
        ChangePolicy p;
        p.connect_attempts = 3;
        p.connect_retry_ms = timings.batch_connect_retry_ms;
        p.after_write_ms = timings.batch_after_write_ms;
        p.refused_save_fails = true;
        p.reset_reply_ms = 0;
        return p;
    }
};
