#pragma once

#include <QStringList>

class InterruptNotifier;

// "get": one unit, found by its address or its MAC, has its whole record read and printed.
// args: the program's path, then what follows the command word.
int get_command(const QStringList &args, InterruptNotifier &interrupts);
