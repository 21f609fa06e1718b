#pragma once

#include <QStringList>

class InterruptNotifier;

// "listen": whether one unit's data reaches this computer, on the port its record names.
// args: the program's path, then what follows the command word.
int listen_command(const QStringList &args, InterruptNotifier &interrupts);
