// The window's menus: File (Save Log, Export Record, Quit) and View (the record), and the
// close handling that offers the record rows that could not be written.
#include "app/ip_config_tool.h"

#include "app/plain_box.h"
#include "assignment/options_menu.h"
#include "record/provisioning_record.h"
#include "record/record_dialog.h"
#include "record/record_export.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QMenuBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTextEdit>

namespace {
// The filter the operator picks only sets the suggested suffix; rows_as reads the chosen path's
// suffix to decide between JSON and CSV.
const QString FILE_TYPES = QStringLiteral("CSV (*.csv);;JSON (*.json)");

// The whole file or nothing: QSaveFile replaces the target only once all is written.
bool write_file(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    // Short-circuits at the first failure, so commit() is never reached and QSaveFile discards its
    // temporary file, leaving any existing target as it was. error must not be null.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QByteArray rows_as(const QString &path, const QVector<RecordRow> &rows)
{
    // Only a ".json" suffix, in any case, gives JSON. "rows.JSON" is written as JSON, while
    // "rows.txt" or a path with no suffix gets CSV.
    return path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive) ? record_json(rows)
                                                                      : record_csv(rows);
}
} // namespace

void IPConfigTool::set_record(ProvisioningRecord *record)
{
    _record = record;
}

void IPConfigTool::_build_menu()
{
    QMenu *file = menuBar()->addMenu("&File");
    file->addAction(QStringLiteral("Open Plan…"), this, &IPConfigTool::open_plan);
    file->addAction(QStringLiteral("Save Log…"), this, &IPConfigTool::save_log);
    file->addAction(QStringLiteral("Export Record…"), this, &IPConfigTool::export_record);
    file->addSeparator();
    // Quit goes through close(), so closeEvent's offer of unwritten rows runs for Ctrl+Q as well.
    QAction *quit = file->addAction("Quit", this, &QWidget::close);
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    QMenu *view = menuBar()->addMenu("&View");
    view->addAction(QStringLiteral("Record…"), this, &IPConfigTool::show_record);
    view->addAction(QStringLiteral("Unit Settings…"), this, &IPConfigTool::show_unit_settings);
    // Keeps the Options menu's Verify Changes action for the handlers that read it.
    verify_changes = add_options_menu(menuBar());
}

bool IPConfigTool::save_log_to(const QString &path, QString *error) const
{
    // One paragraph per entry, each beginning with its time.
    return write_file(path, (log_box->toPlainText() + QLatin1Char('\n')).toUtf8(), error);
}

bool IPConfigTool::export_record_to(const QString &path, bool this_run_only, QString *error) const
{
    if (!_record) {
        *error = QStringLiteral("No record is kept by this window");
        return false;
    }
    // A failed read returns false with error as rows() left it.
    std::optional<QVector<RecordRow>> rows = _record->rows(error);
    if (!rows)
        return false;
    // For example, a row written after _started_at by another station on a shared database is left
    // out, as is any row of this station from before the window opened.
    if (this_run_only) {
        QVector<RecordRow> run;
        for (const RecordRow &row : qAsConst(*rows)) {
            // ISO 8601 in UTC with milliseconds: text order is time order.
            if (row.time >= _started_at && row.station == _station)
                run.append(row);
        }
        rows = run;
    }
    return write_file(path, rows_as(path, *rows), error);
}

void IPConfigTool::save_log()
{
    const QString path
        = QFileDialog::getSaveFileName(this, "Save Log", "ipconfig-log.txt", "Text (*.txt)");
    QString error;
    if (!path.isEmpty() && !save_log_to(path, &error))
        exec_plain_box(this, QMessageBox::Warning, "Save Log", error, QMessageBox::Ok);
}

void IPConfigTool::export_record()
{
    if (!_record)
        return;
    QMessageBox which(QMessageBox::Question, "Export Record", "Export which rows of the record?",
        QMessageBox::Cancel, this);
    which.setTextFormat(Qt::PlainText);
    QPushButton *all = which.addButton("All Rows", QMessageBox::AcceptRole);
    QPushButton *run = which.addButton("This Run's Rows", QMessageBox::AcceptRole);
    which.exec();
    // Cancel, Escape or closing the box clicks neither choice, so nothing is exported.
    if (which.clickedButton() != all && which.clickedButton() != run)
        return;
    const QString path = QFileDialog::getSaveFileName(
        this, "Export Record", "provisioning-record.csv", FILE_TYPES);
    QString error;
    // An empty path means the file dialog was cancelled, and no message is shown.
    if (!path.isEmpty() && !export_record_to(path, which.clickedButton() == run, &error))
        exec_plain_box(this, QMessageBox::Warning, "Export Record", error, QMessageBox::Ok);
}

void IPConfigTool::show_record()
{
    // Without a record, this menu entry does nothing.
    if (!_record)
        return;
    RecordDialog dialog(*_record, this);
    dialog.exec();
}

void IPConfigTool::closeEvent(QCloseEvent *event)
{
    // Without a record there is nothing to offer, so the window closes at once; ignore() keeps it
    // open.
    if (_record && !_offer_unwritten_rows()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

bool IPConfigTool::_offer_unwritten_rows()
{
    const QVector<RecordRow> unwritten = _record->unwritten_rows();
    if (unwritten.isEmpty())
        return true;
    const auto answer = exec_plain_box(this, QMessageBox::Warning, "Unwritten Record Rows",
        QStringLiteral("%1 row(s) of the provisioning record could not be written to %2 (%3).\n\n"
                       "Export them to a file before quitting?")
            .arg(unwritten.size())
            .arg(_record->location().display_text(), _record->last_error()),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    // A box that returned no button is treated like Discard, and the window closes.
    if (!answer || *answer == QMessageBox::Discard)
        return true;
    if (*answer == QMessageBox::Cancel)
        return false;
    const QString path = QFileDialog::getSaveFileName(
        this, "Export Unwritten Rows", "unwritten-record-rows.csv", FILE_TYPES);
    if (path.isEmpty())
        return false; // nothing chosen: stay, so the rows are not lost by a slip
    QString error;
    // A failed write keeps the window open with the rows still held, so the operator can try
    // another file.
    if (!write_file(path, rows_as(path, unwritten), &error)) {
        exec_plain_box(this, QMessageBox::Warning, "Export Unwritten Rows", error, QMessageBox::Ok);
        return false;
    }
    // Only a completed write lets the window close.
    return true;
}
