#pragma once

#include <QStringList>

class InterruptNotifier;

// "set": one unit, found by its address or its MAC, gets a new address, or a new mask,
// gateway, remote address or remote UDP port (SingleIPWorker).
// args: the program's path, then what follows the command word.
int set_command(const QStringList &args, InterruptNotifier &interrupts);
