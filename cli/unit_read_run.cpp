/*
 * Runs a UnitRecordReader thread while a local event loop keeps serving signals, so Ctrl-C reaches
 * request_stop; the loop ends when the thread finishes.
 */
#include "cli/unit_read_run.h"

#include "cli/interrupt_notifier.h"
#include "cli/unit_lookup.h"

#include <QEventLoop>

UnitReadResult read_unit_record_run(const UnitTarget &target, InterruptNotifier &interrupts)
{
    UnitReadResult result;
    UnitRecordReader reader(target.unit.ip, target.port, target.unit.mac);
    QEventLoop loop;
    QObject context;
    QObject::connect(
        &reader, &UnitRecordReader::read, &context, [&](const UnitReadResult &r) { result = r; });
    QObject::connect(&reader, &QThread::finished, &context, [&] { loop.quit(); });
    QObject::connect(&interrupts, &InterruptNotifier::interrupted, &context,
        [&](int) { reader.request_stop(); });
    reader.start();
    loop.exec();
    // wait returns once the thread has fully ended, before reader goes out of scope.
    reader.wait();
    return result;
}
