// The window's side of a batch: preview, start, prompt, progress and summary.
#include "assignment/batch_panel.h"

#include "app/ip_config_tool.h"
#include "app/plain_box.h"
#include "assignment/batch_ip_worker.h"
#include "assignment/batch_targets.h"
#include "assignment/ip_text.h"
#include "discovery/discovery_socket.h"
#include "discovery/segment_check.h"
#include "record/record_row.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>

QString next_device_title(int index, int total)
{
    return QStringLiteral("Next Device (%1/%2)").arg(index + 1).arg(total);
}

QString batch_results_text(int ok, int fail)
{
    return QStringLiteral("Results:\n  OK: %1\n  FAIL: %2").arg(ok).arg(fail);
}

// Empty when the base has fewer than four integer fields, so the preview clears while the address
// is half typed.
void IPConfigTool::_update_batch_preview()
{
    batch_preview->setText(
        batch_preview_text(batch_base_ip->text().trimmed(), batch_count->value()));
}

void IPConfigTool::start_batch()
{
    // Only one batch at a time: a running worker is left alone and the click is refused with a log
    // line.
    if (_batch_worker && _batch_worker->isRunning()) {
        log_err("Batch already running!");
        return;
    }
    const QString base = batch_base_ip->text().trimmed();
    const QString subnet = subnet_input->text().trimmed();
    const int count = batch_count->value();

    // The base must be a full IPv4 address here; the worker itself only needs four integer fields.
    if (!parse_ipv4_address(base)) {
        exec_plain_box(this, QMessageBox::Warning, "Invalid IP", "Enter a valid base IP address.",
            QMessageBox::Ok);
        return;
    }
    if (!discovery_broadcast_address(subnet)) {
        // Otherwise every target would fail some 15 s later with "No device found".
        exec_plain_box(this, QMessageBox::Warning, "Invalid Subnet",
            "Enter the first three numbers of the segment, e.g. 10.10.10.", QMessageBox::Ok);
        return;
    }
    // The box shows plain text, so a typed base or subnet appears exactly as entered.
    const QString question = batch_confirmation_text(base, count, subnet);
    const auto answer = exec_plain_box(
        this, QMessageBox::Question, "Confirm Batch", question, QMessageBox::Yes | QMessageBox::No);
    // Comparing the optional with Yes also covers a window destroyed during the question, which
    // gives no answer.
    if (answer != QMessageBox::Yes)
        return;

    if (_scan_running()) {
        _stop_scan();
        scan_status->setText("Stopped (batch)");
        log_msg("Scan stopped for batch operation");
    }
    // A subnet off every up interface only logs a warning; the batch still starts.
    const QString off_segment = off_segment_warning(subnet, up_interface_addresses());
    if (!off_segment.isEmpty())
        log_err(off_segment);
    // The bar runs from 0 to count: the worker sets it to i while target i is searched and to i +
    // 1 once that unit is changed.
    progress_bar->setMaximum(count);
    progress_bar->setValue(0);
    btn_abort->setEnabled(true);

    // The previous worker has ended (checked above); its QThread object may go.
    delete _batch_worker;
    // Parented to the window, so a window destroyed while the worker lives takes the worker with
    // it; _on_batch_wait guards against that.
    BatchIPWorker *worker = new BatchIPWorker(subnet, base, count, TCP_DEFAULT_PORT, this);
    worker->set_record(_record, QString::fromLatin1(RECORD_PROGRAM_WINDOW));
    worker->set_verification(verify_changes->isChecked());
    _batch_worker = worker;
    // Raised for each new worker and passed to every connection below; _end_batch_for_exit raises
    // it again before quitting.
    ++_batch_generation;
    _connect_current(worker, &BatchIPWorker::progress, &_batch_generation,
        [this](int current, int total, const QString &text) {
            _on_batch_progress(current, total, text);
        });
    // The worker's finished hides QThread::finished(), so qOverload picks the (ok, fail) signal.
    _connect_current(worker, qOverload<int, int>(&BatchIPWorker::finished), &_batch_generation,
        [this](int ok, int fail) { _on_batch_finished(ok, fail); });
    _connect_current(worker, &BatchIPWorker::log, &_batch_generation,
        [this](LogKind kind, const QString &text) { log_line(kind, text); });
    // The worker is captured so the operator's answer goes back to the worker that asked, even if
    // _batch_worker changes meanwhile.
    _connect_current(worker, &BatchIPWorker::wait_for_user, &_batch_generation,
        [this, worker](int index, int total, const QString &text) {
            _on_batch_wait(worker, index, total, text);
        });
    worker->start();
}

void IPConfigTool::abort_batch()
{
    // Nothing to abort before the first batch; an ended worker stays in _batch_worker until the
    // next start or exit.
    if (!_batch_worker)
        return;
    // Besides ending the batch between units, abort releases a worker waiting for the operator.
    _batch_worker->abort();
    log_err("Aborting...");
}

// The total is not needed: the bar's maximum was set to count at start.
void IPConfigTool::_on_batch_progress(int current, int, const QString &text)
{
    progress_bar->setValue(current);
    statusBar()->showMessage(text);
}

void IPConfigTool::_on_batch_finished(int ok, int fail)
{
    btn_abort->setEnabled(false);
    log_msg(QLatin1Char('\n') + batch_complete_text(ok, fail));
    statusBar()->showMessage(QStringLiteral("Batch done: %1 OK / %2 FAIL").arg(ok).arg(fail));
    exec_plain_box(this, QMessageBox::Information, "Batch Complete", batch_results_text(ok, fail),
        QMessageBox::Ok);
}

// index is the 0-based number of the unit the operator must power on next.
void IPConfigTool::_on_batch_wait(BatchIPWorker *asking, int index, int total, const QString &text)
{
    // The answer goes to the worker that asked, unless the window closes during the prompt
    // and takes the worker with it.
    QPointer<BatchIPWorker> worker(asking);
    const auto answer = exec_plain_box(this, QMessageBox::Question, next_device_title(index, total),
        text, QMessageBox::Ok | QMessageBox::Abort);
    if (!answer || !worker)
        return; // the window (and with it the worker) is gone: the program is ending
    // Any answer but Ok aborts the batch.
    if (*answer == QMessageBox::Ok)
        worker->user_continue();
    else
        worker->abort();
}

// Blocks until the run has ended; the quit makes it end within a polling slice.
void IPConfigTool::_end_batch_for_exit()
{
    if (!_batch_worker)
        return;
    // A quit, not an abort: it also ends a wait for the operator and a 5 s exchange at once.
    ++_batch_generation;
    _batch_worker->request_quit();
    _batch_worker->wait();
    // Once wait() returns the thread has ended and its QThread object may be freed; clearing the
    // pointer makes later aborts and exits return at once.
    delete _batch_worker;
    _batch_worker = nullptr;
}
