#pragma once

#include <QStringList>

class InterruptNotifier;

// "plan check PLAN" and "plan apply PLAN --dry-run": an address plan against the units on
// the segment. args: the program's path, then what follows the word "plan".
int plan_command(const QStringList &args, InterruptNotifier &interrupts);
