#pragma once

#include <QStringList>

class InterruptNotifier;

// "batch": consecutive addresses for units presented one at a time (BatchIPWorker).
// args: the program's path, then what follows the command word.
int batch_command(const QStringList &args, InterruptNotifier &interrupts);
