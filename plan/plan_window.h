#pragma once

// The Plan window, beside the main one: a site's address plan, its problems on top, each
// row with its state kept live by the running scan, the units on the segment the plan
// does not name, and Apply Plan with its progress and Abort. Widgets only: reading,
// checking and the apply's order come from plan/.

#include "assignment/unit_record_read.h"
#include "plan/plan_steps.h"

#include <QHash>
#include <QMap>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTableWidget;

// What an applier hands back, on the window's thread: a row taken up, a row's end (each
// row once at most), and the end of the whole apply (once, never from inside start()).
struct PlanApplyReports
{
    std::function<void(int line)> row_started;
    std::function<void(const PlanRowOutcome &)> row_ended;
    std::function<void()> ended;
};

// What changes the units: works through the steps in their order. abort() asks it to take
// up no further unit; rows it never took up get no end.
class PlanUnitApplier
{
public:
    virtual ~PlanUnitApplier() = default;
    virtual void start(const QVector<PlanStep> &steps, const PlanApplyReports &reports) = 0;
    virtual void abort() = 0;
    // Whether the units it changes are verified afterwards, for the confirmation's words.
    virtual bool verifies() const { return true; }
};

class PlanWindow : public QWidget
{
    Q_OBJECT

public:
    enum Column { COL_LABEL, COL_SERIAL, COL_MAC, COL_NOW_AT, COL_PLANNED, COL_STATE, COL_COUNT };

    // `name`: what the title calls the plan (its file's name).
    PlanWindow(const AddressPlan &plan, const QString &name, QWidget *parent = nullptr);
    ~PlanWindow() override;

    // The units heard on the segment (online, one per MAC); the check runs again with
    // them and with the configurations read by Check that still fit.
    void set_segment(const QVector<DeviceInfo> &units);
    // Who changes the units; none: Apply Plan stays disabled.
    void set_unit_applier(std::unique_ptr<PlanUnitApplier> applier);
    // Works through `steps` with the applier until every row has ended or Abort was
    // pressed. Apply Plan calls it once the operator confirmed.
    void apply_plan_steps(const PlanApplySteps &steps);

    const PlanCheck &check() const { return _check; }
    bool applying() const { return _applying; }

    QListWidget *problem_list; // the plan's problems, "line n: …"; hidden when none
    QLabel *summary_line;
    QTableWidget *plan_table; // one row per readable row of the plan, in its order
    QLabel *unplanned_heading;
    QListWidget *unplanned_list; // the segment's units no row names
    QPushButton *btn_check;
    QPushButton *btn_apply;
    QPushButton *btn_abort;
    QProgressBar *progress_bar;

Q_SIGNALS:
    void checked(); // the table shows a check that includes the reads Check asked for
    void apply_finished(); // every step has ended, or the apply was aborted

private:
    void _run_check();
    void _fill();
    void _fill_row(int row, const PlanRowCheck &check);
    void _update_buttons();
    void _read_units();
    void _on_read(const QString &mac, const UnitReadResult &result);
    void _apply_clicked();
    void _apply_ended();
    void _on_row_ended(const PlanRowOutcome &outcome);
    void _abort();

    AddressPlan _plan;
    QVector<DeviceInfo> _segment;
    QMap<QString, NetConfig> _reads; // by MAC, from Check; kept while the unit stays put
    PlanCheck _check;
    std::vector<std::unique_ptr<UnitRecordReader>> _readers;
    int _reads_pending = 0;
    QStringList _read_failures; // why Check could not read a unit, until the next Check

    std::unique_ptr<PlanUnitApplier> _applier;
    QVector<PlanStep> _steps;
    bool _applying = false;
    bool _aborted = false;
    // Units have moved since the segment was last heard: no second apply on the old view.
    bool _segment_stale = false;
    quint64 _apply_generation = 0; // reports of an earlier apply are dropped
    QHash<int, QString> _ends; // by plan line: the end shown instead of the live state
    QHash<int, PlanRowEnd> _end_kinds;
};
