#pragma once

#include <QStringList>

class InterruptNotifier;

// "record": the provisioning record as CSV or JSON on standard output.
// args: the program's path, then what follows the command word.
int record_command(const QStringList &args, InterruptNotifier &interrupts);
