// The window's side of the address plan: File → "Open Plan…" and the units each cycle
// hands to the open Plan windows.
#include "plan/plan_window.h"

#include "app/ip_config_tool.h"
#include "app/plain_box.h"
#include "plan/plan_parser.h"
#include "plan/plan_text.h"
#include "plan/plan_worker_applier.h"
#include "record/record_row.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

namespace {
// Room between the main window and the Plan window beside it.
constexpr int BESIDE_GAP = 8;

// The infos of the devices marked online, in the list's order; the new Plan window and every later
// _tell_plan_windows call pass this to set_segment.
QVector<DeviceInfo> online_units(const DeviceList &devices)
{
    QVector<DeviceInfo> units;
    for (int i = 0; i < devices.size(); ++i)
        if (devices.at(i).online)
            units << devices.at(i).info;
    return units;
}
} // namespace

void IPConfigTool::open_plan()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open Plan"), QString(),
        QStringLiteral("Address plans (*.csv *.json);;All files (*)"));
    if (!path.isEmpty())
        open_plan_file(path);
}

// Reads and parses the whole file; any fatal problem stops here with one box listing every fatal
// line, while non-fatal problems stay in the plan the window receives. Returns the window, or
// nullptr when none was opened.
PlanWindow *IPConfigTool::open_plan_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        exec_plain_box(this, QMessageBox::Warning, QStringLiteral("Open Plan"),
            QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()), QMessageBox::Ok);
        return nullptr;
    }
    const AddressPlan plan = parse_address_plan(file.readAll());
    QStringList fatal;
    for (const PlanProblem &p : plan.problems)
        if (is_fatal(p.kind))
            fatal << plan_problem_line(p);
    if (!fatal.isEmpty()) {
        exec_plain_box(this, QMessageBox::Warning, QStringLiteral("Open Plan"),
            QStringLiteral("%1 cannot be read as an address plan:\n\n%2")
                .arg(QFileInfo(path).fileName(), fatal.join(QLatin1Char('\n'))),
            QMessageBox::Ok);
        return nullptr;
    }
    // Parented to this window and deleted on close, so _tell_plan_windows finds it among the
    // direct children only while it is open.
    auto *window = new PlanWindow(plan, QFileInfo(path).fileName(), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->set_segment(online_units(_devices));
    // The first function is the applier's setup: it stops a running scan and hands over the subnet
    // text, the verify setting, the record and the program name. The second sends log lines to the
    // main log.
    auto applier = std::make_unique<PlanWorkerApplier>(
        window,
        [this] {
            // As the batch does: nothing else listens or talks to units while a plan applies.
            if (_scan_running()) {
                _stop_scan();
                scan_status->setText(QStringLiteral("Stopped (plan)"));
                log_msg(QStringLiteral("Scan stopped for the address plan"));
            }
            return PlanApplySetup { subnet_input->text().trimmed(), verify_changes->isChecked(),
                _record, QString::fromLatin1(RECORD_PROGRAM_WINDOW) };
        },
        [this](LogKind kind, const QString &text) { log_line(kind, text); });
    // Asked each time, so the checkbox's state at that moment counts, not its state at opening.
    applier->set_verifies([this] { return verify_changes->isChecked(); });
    window->set_unit_applier(std::move(applier));
    // Beside the main window where the screen has room, so both stay in view.
    const QPoint beside = frameGeometry().topRight() + QPoint(BESIDE_GAP, 0);
    const QScreen *screen = QGuiApplication::screenAt(beside);
    // Moved only when the screen holding the point beside also holds the window's minimum width
    // from there; otherwise the window keeps the position Qt gives it.
    if (screen && screen->availableGeometry().contains(beside + QPoint(window->minimumWidth(), 0)))
        window->move(beside);
    window->show();
    return window;
}

void IPConfigTool::_tell_plan_windows()
{
    const QList<PlanWindow *> windows
        = findChildren<PlanWindow *>(QString(), Qt::FindDirectChildrenOnly);
    // With no Plan window open the online list is not even built.
    if (windows.isEmpty())
        return;
    const QVector<DeviceInfo> units = online_units(_devices);
    for (PlanWindow *window : windows)
        window->set_segment(units);
}
