#pragma once

#include <QStringList>

class InterruptNotifier;

// "scan": discovery cycles and the units heard, or with --watch their changes until Ctrl-C.
// args: the program's path, then what follows the command word.
int scan_command(const QStringList &args, InterruptNotifier &interrupts);
