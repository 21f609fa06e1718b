#pragma once

// The plan tests compare problems as the program words them, with their line numbers.

#include "plan/plan_text.h"

#include <QStringList>
#include <QVector>

inline QStringList problem_lines(const QVector<PlanProblem> &problems)
{
    QStringList out;
    for (const PlanProblem &p : problems)
        out << plan_problem_line(p);
    return out;
}
