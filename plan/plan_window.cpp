/*
 * A top-level window that shows how a plan checks against the units last heard, reads unit
 * configurations on Check, and runs an apply through a PlanUnitApplier. set_segment and a finished
 * Check both call _run_check, which drops reads that no longer fit and calls check_plan. _fill
 * then rebuilds the problem list, the table, the unplanned list and the summary, and ends with
 * _update_buttons. During an apply each plan line's end text goes into _ends and its kind into
 * _end_kinds, and the table shows these in place of the live state. Applier reports pass through a
 * QPointer and a generation counter, so reports for a destroyed window or an earlier apply are
 * dropped.
 */
#include "plan/plan_window.h"

#include "app/plain_box.h"
#include "discovery/discovery_datagram.h"
#include "plan/plan_text.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// A style sheet for the whole problem list, so every problem line looks the same.
const QString PROBLEM_STYLE = QStringLiteral("color:#C62828;");
// Used for lines that ended Verified or Done, and for rows the live check calls Done.
const QColor GOOD_BACKGROUND(QStringLiteral("#C8E6C9"));
// Used for lines that ended Failed and for rows whose live state is Problem.
const QColor FAILED_BACKGROUND(QStringLiteral("#FFCDD2"));
// Used for lines that ended NotFound and for rows the live check did not find.
const QColor NOT_FOUND_BACKGROUND(QStringLiteral("#FFE0B2"));
// The lists show this many lines before they scroll; the plan's rows get the rest.
constexpr int PROBLEM_LINES_SHOWN = 6;
// The unplanned list is given fewer lines than the problem list before it scrolls.
constexpr int UNPLANNED_LINES_SHOWN = 4;
// The minimum window size; START_SIZE is larger and used only when the window opens.
constexpr int MIN_WIDTH = 720;
constexpr int MIN_HEIGHT = 420;
// Room for every column of a plan with short labels, and a dozen rows.
const QSize START_SIZE(880, 560);

// As high as its lines, up to `shown` of them.
void fit_height(QListWidget *list, int shown)
{
    // The list is never less than one line high, even when empty. With 10 items and shown 6, it is
    // six lines high and scrolls.
    const int lines = qBound(1, list->count(), shown);
    // Uses the first item's row height when there is one, and the font height for an empty list.
    const int row = list->count() > 0 ? list->sizeHintForRow(0) : list->fontMetrics().height();
    // Adds the frame on both sides and a small margin. Three rows of 18 px with a 1 px frame give
    // 3 * 18 + 2 + 4 = 60 px.
    list->setFixedHeight(lines * row + 2 * list->frameWidth() + 4);
}

QString ip_text(const Ipv4Octets &ip)
{
    // Formats the octets as dotted text, so they compare against DeviceInfo::ip, which is already
    // a string.
    return ip_to_str(ip.data(), int(ip.size()));
}

QLabel *plain_label(QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Plain text, so a label or reason from the plan is never read as markup. The text can be
    // selected so it can be copied.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString live_state_text(const PlanRowCheck &check)
{
    // Rows without a problem show one state word. Problem rows show every problem text joined by
    // "; ", without line numbers, since the row header already gives the line.
    if (check.state != PlanRowState::Problem)
        return plan_state_text(check.state);
    QStringList texts;
    for (const PlanProblem &p : check.problems)
        texts << plan_problem_text(p);
    return texts.join(QStringLiteral("; "));
}

QColor end_background(PlanRowEnd end)
{
    switch (end) {
    case PlanRowEnd::Verified:
    // Done shares the Verified background, because both mean the unit holds its planned settings.
    case PlanRowEnd::Done:
        return GOOD_BACKGROUND;
    case PlanRowEnd::NotFound:
        return NOT_FOUND_BACKGROUND;
    case PlanRowEnd::Failed:
        break;
    }
    return FAILED_BACKGROUND;
}
} // namespace

// Builds the widgets from top to bottom, then runs a first check with an empty segment and no
// reads, before any set_segment call.
PlanWindow::PlanWindow(const AddressPlan &plan, const QString &name, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , _plan(plan)
{
    setWindowTitle(QStringLiteral("Address Plan — ") + name);
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    resize(START_SIZE);
    auto *layout = new QVBoxLayout(this);

    problem_list = new QListWidget(this);
    problem_list->setObjectName(QStringLiteral("problem_list"));
    problem_list->setAccessibleName(QStringLiteral("Problems of the plan"));
    problem_list->setStyleSheet(PROBLEM_STYLE);
    // The problem list is for display only, so its items cannot be selected.
    problem_list->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(problem_list);

    summary_line = plain_label(this);
    layout->addWidget(summary_line);

    // The column count comes from the Column enum, so the six headers below must stay in COL_*
    // order.
    plan_table = new QTableWidget(0, COL_COUNT, this);
    plan_table->setObjectName(QStringLiteral("plan_table"));
    plan_table->setAccessibleName(QStringLiteral("Plan rows"));
    plan_table->setHorizontalHeaderLabels(
        { QStringLiteral("Label"), QStringLiteral("Serial number"), QStringLiteral("MAC"),
            QStringLiteral("Now at"), QStringLiteral("Planned address"), QStringLiteral("State") });
    plan_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    plan_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    plan_table->setWordWrap(false);
    QHeaderView *header = plan_table->horizontalHeader();
    // Every column before State fits its contents. State stretches to take the rest, which is
    // where long failure reasons go.
    for (int column = 0; column < COL_STATE; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setStretchLastSection(true);
    layout->addWidget(plan_table, 1);

    unplanned_heading = new QLabel(QStringLiteral("Not in the plan, never touched:"), this);
    layout->addWidget(unplanned_heading);
    unplanned_list = new QListWidget(this);
    unplanned_list->setObjectName(QStringLiteral("unplanned_list"));
    unplanned_list->setAccessibleName(QStringLiteral("Units not in the plan"));
    unplanned_heading->setBuddy(unplanned_list);
    layout->addWidget(unplanned_list);

    auto *buttons = new QHBoxLayout;
    btn_check = new QPushButton(QStringLiteral("Check"), this);
    btn_check->setToolTip(QStringLiteral(
        "Read the units already at their planned address, to see whether they hold every "
        "planned setting (nothing is written)"));
    connect(btn_check, &QPushButton::clicked, this, &PlanWindow::_read_units);
    buttons->addWidget(btn_check);
    btn_apply = new QPushButton(QStringLiteral("Apply Plan"), this);
    // Greyed when disabled, so an apply that cannot start does not look ready.
    btn_apply->setStyleSheet(QStringLiteral(
        "QPushButton { background:#2196F3; color:white; font-weight:bold; padding:6px; } "
        "QPushButton:disabled { background:#B0BEC5; color:#ECEFF1; }"));
    connect(btn_apply, &QPushButton::clicked, this, &PlanWindow::_apply_clicked);
    buttons->addWidget(btn_apply);
    progress_bar = new QProgressBar(this);
    // The progress bar and Abort stay hidden until an apply starts, and Abort is hidden again when
    // it ends.
    progress_bar->setVisible(false);
    buttons->addWidget(progress_bar, 1);
    btn_abort = new QPushButton(QStringLiteral("Abort"), this);
    btn_abort->setVisible(false);
    connect(btn_abort, &QPushButton::clicked, this, &PlanWindow::_abort);
    buttons->addWidget(btn_abort);
    buttons->addStretch();
    layout->addLayout(buttons);

    // Fills the window at once, so the plan's own problems show before any units are heard.
    _run_check();
}

PlanWindow::~PlanWindow()
{
    // Bumping the generation makes the report callbacks see the running apply as no longer current
    // before the applier is asked to abort.
    ++_apply_generation;
    if (_applying && _applier)
        _applier->abort();
    // Every reader is asked to stop first. Clearing then destroys them, and each one waits for its
    // thread.
    for (const auto &reader : _readers)
        reader->request_stop();
    _readers.clear(); // each waits for its thread
}

void PlanWindow::set_segment(const QVector<DeviceInfo> &units)
{
    _segment = units;
    // A newly heard segment clears the stale flag, which is the only thing that enables Apply
    // again after an apply.
    _segment_stale = false;
    _run_check();
}

void PlanWindow::set_unit_applier(std::unique_ptr<PlanUnitApplier> applier)
{
    _applier = std::move(applier);
    // Apply Plan depends on having an applier, so the buttons are updated at once.
    _update_buttons();
}

void PlanWindow::_run_check()
{
    // A configuration read stays good while its unit is heard where it was read.
    for (auto it = _reads.begin(); it != _reads.end();) {
        const auto unit = std::find_if(_segment.cbegin(), _segment.cend(),
            [&](const DeviceInfo &u) { return u.mac == it.key(); });
        if (unit == _segment.cend() || unit->ip != ip_text(it->local_ip))
            it = _reads.erase(it);
        else
            ++it;
    }
    // The check uses only the reads that survived, so a unit that moved is judged again without
    // its old configuration.
    _check = check_plan(_plan, _segment, _reads);
    _fill();
}

void PlanWindow::_fill()
{
    problem_list->clear();
    for (const PlanProblem &p : _check.problems)
        problem_list->addItem(plan_problem_line(p));
    problem_list->setVisible(!_check.problems.isEmpty());
    fit_height(problem_list, PROBLEM_LINES_SHOWN);

    // The table is resized to the rows of the check and every cell is rebuilt, so no old row stays
    // behind.
    plan_table->setRowCount(_check.rows.size());
    QStringList lines; // the row headers: the plan's line numbers, as the problems name them
    for (int row = 0; row < _check.rows.size(); ++row) {
        _fill_row(row, _check.rows[row]);
        // The row header is the plan line, not the table index, so it matches the line numbers the
        // problem list gives.
        lines << QString::number(_check.rows[row].row.line);
    }
    plan_table->setVerticalHeaderLabels(lines);

    unplanned_list->clear();
    for (const DeviceInfo &unit : _check.unplanned) {
        QString line = unit_label(unit) + QStringLiteral(" at ") + unit.ip;
        // The warning is added only for unplanned units at an address the check marks as shared
        // with units of the plan.
        if (_check.unplanned_at_shared.contains(unit.ip))
            line += QStringLiteral(": shares the address with units of the plan; the apply "
                                   "stops at that address if this unit answers");
        unplanned_list->addItem(line);
    }
    if (_check.unplanned.isEmpty())
        unplanned_list->addItem(QStringLiteral("none"));
    fit_height(unplanned_list, UNPLANNED_LINES_SHOWN);

    int to_change = 0;
    int unread = 0;
    const QVector<DeviceInfo> readable = units_to_read(_check);
    for (const PlanRowCheck &row : _check.rows)
        to_change += row.state == PlanRowState::Change || row.state == PlanRowState::SharedAddress;
    for (const DeviceInfo &unit : readable)
        unread += _reads.contains(unit.mac) ? 0 : 1;
    QString summary = QStringLiteral("%1 row(s), %2 problem(s), %3 unit(s) to change; %4 unit(s) "
                                     "on the segment (%5 not in the plan)")
                          .arg(_check.rows.size())
                          .arg(_check.problems.size())
                          .arg(to_change)
                          .arg(_segment.size())
                          .arg(_check.unplanned.size());
    if (unread > 0)
        summary += QStringLiteral(". %1 unit(s) are at their planned address already: Check "
                                  "reads whether they hold every planned setting")
                       .arg(unread);
    // Failures from the last Check stay in the summary until the next Check clears them.
    for (const QString &failure : qAsConst(_read_failures))
        summary += QStringLiteral("\nNot read: ") + failure;
    // Counts one end per line that has a kind. Lines given only a text at the end of an apply are
    // left out of the count.
    if (!_applying && !_end_kinds.isEmpty())
        summary
            += QStringLiteral("\nApplied: ") + plan_apply_summary(_end_kinds.values().toVector());
    summary_line->setText(summary);
    _update_buttons();
}

void PlanWindow::_fill_row(int row, const PlanRowCheck &check)
{
    const PlanRow &plan_row = check.row;
    // The plan's own value comes first, then the matched unit's value, then an empty string.
    // Serial number below follows the same order.
    const QString mac = !plan_row.mac.isEmpty() ? plan_row.mac
        : check.unit                            ? check.unit->mac
                                                : QString();
    const QString serial = !plan_row.serial_number.isEmpty() ? plan_row.serial_number
        : check.unit                                         ? check.unit->serial_number
                                                             : QString();
    QString state = live_state_text(check);
    QColor background;
    // A recorded end replaces the live state. The background comes only from an end kind, so
    // "waiting…" and "changing…" have no background.
    if (_ends.contains(plan_row.line)) {
        state = _ends.value(plan_row.line);
        if (_end_kinds.contains(plan_row.line))
            background = end_background(_end_kinds.value(plan_row.line));
    } else if (check.state == PlanRowState::Problem) {
        background = FAILED_BACKGROUND;
    } else if (check.state == PlanRowState::NotFound) {
        background = NOT_FOUND_BACKGROUND;
    } else if (check.state == PlanRowState::Done) {
        background = GOOD_BACKGROUND;
    }
    // A unit verified at its planned address is there now, whatever the last cycle heard.
    const bool moved = _end_kinds.value(plan_row.line, PlanRowEnd::Failed) == PlanRowEnd::Verified;
    const QString now_at = moved ? ip_text(plan_row.ip) : check.unit ? check.unit->ip : QString();
    const QStringList texts { plan_row.label, serial, mac, now_at, ip_text(plan_row.ip), state };
    for (int column = 0; column < COL_COUNT; ++column) {
        // Table cells show their text as it stands: labels from the plan are never markup.
        auto *item = new QTableWidgetItem(texts[column]);
        // Cells are made read-only one by one as well as through the table's edit triggers.
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        if (background.isValid())
            item->setBackground(background);
        // A long state (a failure's reason) is cut to the column: the whole of it on hover,
        // escaped, since a tooltip would take markup as such.
        if (column == COL_STATE)
            item->setToolTip(QStringLiteral("<p style='white-space:pre-wrap'>")
                + texts[column].toHtmlEscaped() + QStringLiteral("</p>"));
        plan_table->setItem(row, column, item);
    }
}

void PlanWindow::_update_buttons()
{
    // Check is disabled during an apply and while earlier reads are still pending, so reads never
    // overlap.
    btn_check->setEnabled(!_applying && _reads_pending == 0);
    const bool work
        = std::any_of(_check.rows.cbegin(), _check.rows.cend(), [](const PlanRowCheck &row) {
              return row.state == PlanRowState::Change || row.state == PlanRowState::SharedAddress;
          });
    // Apply needs an applier, no apply running, a fresh segment, an applicable check and at least
    // one row to change. The tooltips below give the first of these that is missing.
    btn_apply->setEnabled(_applier && !_applying && !_segment_stale && _check.applicable() && work);
    if (!_applier)
        btn_apply->setToolTip(QStringLiteral(
            "Applying a plan comes with the verified unit change; this version checks plans"));
    else if (_segment_stale)
        btn_apply->setToolTip(QStringLiteral(
            "The units have moved: Start Scan to see where they are before applying again"));
    else if (!_check.applicable())
        btn_apply->setToolTip(QStringLiteral("The plan has problems: mend them first"));
    else if (!work)
        btn_apply->setToolTip(QStringLiteral("Nothing to change"));
    else
        btn_apply->setToolTip(QString());
}

void PlanWindow::_read_units()
{
    const QVector<DeviceInfo> units = units_to_read(_check);
    // With nothing to read, the check still runs again and checked is still emitted, so each Check
    // press ends in exactly one checked.
    if (units.isEmpty()) {
        _run_check();
        Q_EMIT checked();
        return;
    }
    // The count is set before any reader starts, and each result counts it down in _on_read.
    _reads_pending = units.size();
    _read_failures.clear();
    _update_buttons();
    summary_line->setText(QStringLiteral("Reading %1 unit(s)…").arg(units.size()));
    for (const DeviceInfo &unit : units) {
        _readers.push_back(std::make_unique<UnitRecordReader>(
            unit.ip, quint16(unit.tcp_port > 0 ? unit.tcp_port : 0), unit.mac));
        const QString mac = unit.mac;
        // The MAC is captured by value, so each result is filed under its own unit even when
        // results arrive in any order.
        connect(_readers.back().get(), &UnitRecordReader::read, this,
            [this, mac](const UnitReadResult &result) { _on_read(mac, result); });
        _readers.back()->start();
    }
}

void PlanWindow::_on_read(const QString &mac, const UnitReadResult &result)
{
    // Only a successful read is kept. A failure adds its text to the summary and leaves no entry
    // in _reads.
    if (result.status == UnitReadStatus::Read)
        _reads.insert(mac, result.config);
    else
        _read_failures << unit_read_failure_text(result);
    // Only the last result goes on to rerun the check, so the table is redrawn once per Check.
    if (--_reads_pending > 0)
        return;
    _readers.clear(); // all have reported; each waits for its thread's last moment
    _run_check();
    Q_EMIT checked();
}

void PlanWindow::_apply_clicked()
{
    const PlanApplySteps steps = plan_apply_steps(_check);
    const int count = units_to_change(steps);
    // With no applier the confirmation speaks of verification. The answer is checked for presence
    // before its value is compared.
    const auto answer = exec_plain_box(this, QMessageBox::Question, QStringLiteral("Apply Plan"),
        plan_confirmation_text(count, steps.done.size(), !_applier || _applier->verifies()),
        QMessageBox::Yes | QMessageBox::No);
    if (answer && *answer == QMessageBox::Yes)
        apply_plan_steps(steps);
}

void PlanWindow::apply_plan_steps(const PlanApplySteps &steps)
{
    // A call with no applier, or while an apply runs, does nothing, so two applies never overlap.
    if (!_applier || _applying)
        return;
    ++_apply_generation;
    // The ends of an earlier apply are cleared, so every row starts this one from its live state.
    _ends.clear();
    _end_kinds.clear();
    // Rows that are already done get their final Done end before the applier starts, and these
    // count in the summary.
    for (const PlanRowCheck &row : steps.done) {
        _ends.insert(row.row.line, plan_row_end_text({ row.row.line, PlanRowEnd::Done, {} }));
        _end_kinds.insert(row.row.line, PlanRowEnd::Done);
    }
    _steps = plan_step_sequence(steps);
    _applying = true;
    _aborted = false;
    // The range is one per unit to change, and each first row_ended moves the bar by one.
    progress_bar->setRange(0, units_to_change(steps));
    progress_bar->setValue(0);
    progress_bar->setVisible(true);
    btn_abort->setVisible(true);
    btn_abort->setEnabled(true);
    // Every line of every step shows "waiting…" until it is started or ended.
    for (const PlanStep &step : qAsConst(_steps))
        for (int line : step.lines())
            _ends.insert(line, QStringLiteral("waiting…"));
    _fill();

    const QPointer<PlanWindow> self(this);
    const quint64 generation = _apply_generation;
    auto current = [self, generation] {
        // True only while this window exists and no newer apply or destructor has bumped the
        // generation.
        return self && self->_apply_generation == generation;
    };
    PlanApplyReports reports;
    reports.row_started = [self, current](int line) {
        // A start report for a line that has already ended is ignored, so it never overwrites the
        // end.
        if (!current() || self->_end_kinds.contains(line))
            return;
        self->_ends.insert(line, QStringLiteral("changing…"));
        self->_fill();
    };
    reports.row_ended = [self, current](const PlanRowOutcome &outcome) {
        if (current())
            self->_on_row_ended(outcome);
    };
    reports.ended = [self, current] {
        // The last report of a row may still be queued: the end is taken from the loop.
        if (current())
            QTimer::singleShot(0, self.data(), [self, current] {
                if (current())
                    self->_apply_ended();
            });
    };
    _applier->start(_steps, reports);
}

void PlanWindow::_apply_ended()
{
    // Lines left with no end get "not applied: aborted" after Abort, or a failure with "no outcome
    // reported". These go into _ends only, so they get no background and are not counted in the
    // summary.
    for (const PlanStep &step : qAsConst(_steps))
        for (int line : step.lines())
            if (!_end_kinds.contains(line))
                _ends.insert(line,
                    _aborted ? plan_not_applied_text()
                             : plan_row_end_text({ line, PlanRowEnd::Failed,
                                 QStringLiteral("no outcome reported") }));
    _applying = false;
    // The units may have moved, so Apply stays disabled until set_segment brings a new view of the
    // segment.
    _segment_stale = true;
    btn_abort->setVisible(false);
    _fill();
    Q_EMIT apply_finished();
}

void PlanWindow::_on_row_ended(const PlanRowOutcome &outcome)
{
    // A second end for a line is dropped, so the progress bar counts each row once.
    if (_end_kinds.contains(outcome.line))
        return; // each row ends once
    _ends.insert(outcome.line, plan_row_end_text(outcome));
    _end_kinds.insert(outcome.line, outcome.end);
    progress_bar->setValue(progress_bar->value() + 1);
    // Only the table rows of this line are redrawn. The summary waits for _fill at the end of the
    // apply.
    for (int row = 0; row < _check.rows.size(); ++row)
        if (_check.rows[row].row.line == outcome.line)
            _fill_row(row, _check.rows[row]);
}

void PlanWindow::_abort()
{
    if (!_applying)
        return;
    // The flag only chooses the wording for rows that never ended. Abort is disabled so the
    // applier is asked only once.
    _aborted = true;
    btn_abort->setEnabled(false);
    _applier->abort();
}
