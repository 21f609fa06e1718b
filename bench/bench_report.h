#pragma once

// What every benchmark program shares: a clock that all threads and processes of this
// machine agree on, medians, the process's private memory, and the rows of the one table
// that scripts/bench prints.

#include <QString>
#include <QVector>

#include <chrono>

// Nanoseconds of CLOCK_MONOTONIC: the same clock on every thread and in every process.
inline qint64 now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double ns_to_ms(qint64 ns)
{
    return double(ns) / 1e6;
}

double median_of(QVector<double> values); // 0 when empty
double max_of(const QVector<double> &values); // 0 when empty

// Private_Clean + Private_Dirty of /proc/self/smaps_rollup, in KiB; -1 when unreadable.
// Private_Clean also counts pages of libraries that no other process maps at the moment, so
// it moves with what else runs; Private_Dirty alone (dirty_kib) is what the process wrote.
qint64 private_memory_kib(qint64 *dirty_kib = nullptr);

// "12.34 ms" with two decimals.
QString ms_text(double ms);
QString mib_text(qint64 kib);

// One row of the table: what was measured, the figure, the goal, how it was measured.
// Printed on stdout as "ROW<TAB>what<TAB>figure<TAB>goal<TAB>how"; scripts/bench collects
// the rows of every program into the table.
void report_row(
    const QString &what, const QString &figure, const QString &goal, const QString &how);

// True inside tests/netns/run-in-netns (its veth v0 holds 10.10.10.1): the only place
// where the network benchmarks may broadcast to 10.10.10.255.
bool in_private_segment();
