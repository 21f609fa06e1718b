#include "plan/plan_steps.h"

#include <QSet>

#include <algorithm>

QVector<int> PlanStep::lines() const
{
    if (kind == Kind::Write)
        return { write.row.line };
    QVector<int> out;
    for (const PlanWrite &w : queue.waiting)
        out << w.row.line;
    return out;
}

QVector<PlanStep> plan_step_sequence(const PlanApplySteps &steps)
{
    // MACs of the units changed only after a shared address: those waiting there, and
    // the writes that wait for one of them (writes come ordered, the waited-for first).
    QSet<QString> later;
    for (const SharedAddressQueue &queue : steps.shared)
        for (const PlanWrite &w : queue.waiting)
            later.insert(w.unit.mac);
    QVector<PlanStep> first;
    QVector<PlanStep> last;
    for (const PlanWrite &w : steps.writes) {
        PlanStep step;
        step.write = w;
        const bool waits = std::any_of(w.leave_first.cbegin(), w.leave_first.cend(),
            [&](const QString &mac) { return later.contains(mac); });
        if (waits)
            later.insert(w.unit.mac);
        (waits ? last : first) << step;
    }
    for (const SharedAddressQueue &queue : steps.shared) {
        PlanStep step;
        step.kind = PlanStep::Kind::SharedAddress;
        step.queue = queue;
        first << step;
    }
    return first + last;
}

int units_to_change(const PlanApplySteps &steps)
{
    int n = steps.writes.size();
    for (const SharedAddressQueue &queue : steps.shared)
        n += queue.waiting.size();
    return n;
}
