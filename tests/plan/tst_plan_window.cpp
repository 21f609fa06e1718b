// The Plan window against simulated units: opened through File → "Open Plan…", its rows'
// states kept live by the scan, problems on top, the units the plan does not name, and
// the end states of an apply through a fake unit applier, and one apply through the real
// one. Runs in a private network
// namespace with the offscreen platform.
#include "app/ip_config_tool.h"
#include "plan/plan_window.h"
#include "plan/plan_worker_applier.h"
#include "record/provisioning_record.h"
#include "support/modal.h"
#include "support/sim_fixture.h"
#include "support/sim_journal.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Generous bounds that only catch a hang; a cycle takes about two seconds.
constexpr int CYCLES_BOUND_MS = 20000;
const QString UNITS_BASE = QStringLiteral("10.10.10.11");
// A label a spreadsheet might well hold; shown as it stands, never as markup.
const QString MARKUP_LABEL = QStringLiteral("<b>Pole</b> & 7");

// Answers the file dialog that becomes the active modal widget with `path`.
class FileDialogAnswerer : public QObject
{
public:
    explicit FileDialogAnswerer(const QString &path)
        : _path(path)
    {
        _timer.setInterval(ModalAnswerer::POLL_MS);
        connect(&_timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            // Typed into the file name field, as an operator may; the folder view loads on
            // a thread of its own and need not be waited for.
            const QString path = QFileInfo(_path).absoluteFilePath();
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!name)
                return;
            name->setText(path);
            if (dialog->selectedFiles().value(0) != path)
                return;
            ++_answered;
            // Chosen and accepted, as a double-click on the file does.
            static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
        });
        _timer.start();
    }
    int answered() const { return _answered; }

private:
    QString _path;
    QTimer _timer;
    int _answered = 0;
};

// Ends each row as `ends` says (by plan line), from the event loop as a real change
// would; `hold` keeps the first step running until release(), and an abort meanwhile
// leaves the later steps untaken.
class FakeApplier : public PlanUnitApplier
{
public:
    QHash<int, PlanRowOutcome> ends;
    QVector<PlanStep> started;
    bool hold = false;
    bool aborted = false;

    void start(const QVector<PlanStep> &steps, const PlanApplyReports &reports) override
    {
        started = steps;
        _reports = reports;
        if (!started.isEmpty())
            for (int line : started.first().lines())
                _reports.row_started(line);
        if (!hold)
            QTimer::singleShot(0, [this] { release(); });
    }
    void abort() override { aborted = true; }
    void release()
    {
        for (int i = 0; i < started.size() && (i == 0 || !aborted); ++i)
            for (int line : started[i].lines())
                _reports.row_ended(ends.value(line, { line, PlanRowEnd::Verified, {} }));
        _reports.ended();
    }

private:
    PlanApplyReports _reports;
};

QString state(const PlanWindow *plan, int row)
{
    const QTableWidgetItem *item = plan->plan_table->item(row, PlanWindow::COL_STATE);
    return item ? item->text() : QStringLiteral("<no item>");
}

QStringList items(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

QAction *menu_action(IPConfigTool &w, const QString &text)
{
    for (QAction *action : w.menuBar()->findChildren<QAction *>())
        if (action->text() == text)
            return action;
    return nullptr;
}
} // namespace

class TestPlanWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setStyle("Fusion"); }
    void init();
    void cleanup();
    void opened_from_the_menu_live_with_problems_and_unplanned();
    void unreadable_plan_warns_in_plain_text();
    void apply_ends_each_row();
    void abort_leaves_the_rest_untouched();
    void apply_changes_the_units();
    void apply_asks_to_power_on_by_name();

private:
    // Writes the plan into the test's folder; its path.
    QString plan_file(const QByteArray &text, const QString &name = QStringLiteral("site.csv"));
    // Opens `path` through File → "Open Plan…" and waits for the first cycle in it.
    PlanWindow *open_through_menu(const QString &path);
    // Starts the scan, opens the plan `text` and waits until `row` shows `state`; nullptr
    // when it does not.
    PlanWindow *open_scanned(const QByteArray &text, int row, const QString &state);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<SimSegment> sim;
    std::unique_ptr<ProvisioningRecord> record; // outlives the window that writes to it
    std::unique_ptr<IPConfigTool> window;
};

void TestPlanWindow::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    sim = std::make_unique<SimSegment>();
    QList<SimUnitConfig> units;
    for (int n = 0; n < 4; ++n)
        units << make_sim_unit(n, UNITS_BASE);
    units[3].serial_number = QStringLiteral("<i>SN&4</i>");
    QString why;
    QVERIFY2(start_units(*sim, units, &why), qPrintable(why));
    window = std::make_unique<IPConfigTool>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestPlanWindow::cleanup()
{
    window.reset();
    record.reset();
    sim.reset();
    dir.reset();
}

QString TestPlanWindow::plan_file(const QByteArray &text, const QString &name)
{
    const QString path = dir->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return path;
}

PlanWindow *TestPlanWindow::open_through_menu(const QString &path)
{
    QAction *open = menu_action(*window, QStringLiteral("Open Plan…"));
    if (!open)
        return nullptr;
    FileDialogAnswerer answerer(path);
    open->trigger(); // returns once the dialog was answered
    if (answerer.answered() != 1)
        return nullptr;
    return window->findChild<PlanWindow *>();
}

PlanWindow *TestPlanWindow::open_scanned(const QByteArray &text, int row, const QString &shown)
{
    QTest::mouseClick(window->btn_scan, Qt::LeftButton);
    PlanWindow *plan = open_through_menu(plan_file(text));
    if (!plan || !QTest::qWaitFor([&] { return state(plan, row) == shown; }, CYCLES_BOUND_MS))
        return nullptr;
    return plan;
}

void TestPlanWindow::opened_from_the_menu_live_with_problems_and_unplanned()
{
    // Unit 1 by MAC with a markup label; unit 3 is on the segment but in no row; SN0099
    // is on no segment.
    const QString path = plan_file("serial_number;mac;ip;label\n"
                                   "SN0001;;10.10.10.51;North\n"
                                   ";02-00-00-00-00-02;10.10.10.52;\"<b>Pole</b> & 7\"\n"
                                   "SN0003;;10.10.10.53;\n"
                                   "SN0099;;10.10.10.59;Spare\n");
    QVERIFY(!path.isEmpty());
    QTest::mouseClick(window->btn_scan, Qt::LeftButton);
    PlanWindow *plan = open_through_menu(path);
    QVERIFY2(plan, "File → Open Plan… opened no Plan window");
    QVERIFY(plan->isVisible());
    QVERIFY(plan->windowTitle().endsWith(QStringLiteral("site.csv")));
    QCOMPARE(plan->plan_table->accessibleName(), QStringLiteral("Plan rows"));
    QCOMPARE(plan->plan_table->rowCount(), 4);

    // The first cycle's units reach the open window.
    QTRY_COMPARE_WITH_TIMEOUT(state(plan, 0), QStringLiteral("change"), CYCLES_BOUND_MS);
    const QStringList first { QStringLiteral("North"), QStringLiteral("SN0001"),
        QStringLiteral("02:00:00:00:00:01"), QStringLiteral("10.10.10.11"),
        QStringLiteral("10.10.10.51"), QStringLiteral("change") };
    for (int column = 0; column < PlanWindow::COL_COUNT; ++column)
        QCOMPARE(plan->plan_table->item(0, column)->text(), first[column]);
    // The unit named by MAC shows its serial number from the segment; the label as typed.
    QCOMPARE(plan->plan_table->item(1, PlanWindow::COL_LABEL)->text(), MARKUP_LABEL);
    QCOMPARE(plan->plan_table->item(1, PlanWindow::COL_SERIAL)->text(), QStringLiteral("SN0002"));
    QCOMPARE(state(plan, 1), QStringLiteral("change"));
    QCOMPARE(state(plan, 3), QStringLiteral("not found"));

    // Problems on top, each with its line; the Plan window names them in core words.
    QVERIFY(plan->problem_list->isVisible());
    QCOMPARE(
        items(plan->problem_list), QStringList { QStringLiteral("line 5: not on the segment") });
    QCOMPARE(plan->problem_list->accessibleName(), QStringLiteral("Problems of the plan"));
    // The unit in no row, its serial number as it stands.
    QCOMPARE(items(plan->unplanned_list),
        QStringList { QStringLiteral("<i>SN&4</i> (02:00:00:00:00:04) at 10.10.10.14") });
    QCOMPARE(plan->summary_line->textFormat(), Qt::PlainText);

    // With a problem, Apply stays off and says why.
    QVERIFY(!plan->btn_apply->isEnabled());
    QVERIFY2(plan->btn_apply->toolTip().contains(QStringLiteral("problems")),
        qPrintable(plan->btn_apply->toolTip()));

    // Live: a unit that goes away is "not found" after the next cycle ends.
    sim->set_powered(0, false);
    QTRY_COMPARE_WITH_TIMEOUT(state(plan, 0), QStringLiteral("not found"), CYCLES_BOUND_MS);
    QCOMPARE(plan->plan_table->item(0, PlanWindow::COL_NOW_AT)->text(), QString());
    QVERIFY(items(plan->problem_list).contains(QStringLiteral("line 2: not on the segment")));
}

void TestPlanWindow::unreadable_plan_warns_in_plain_text()
{
    const QString path = plan_file(
        "[{\"ip\": \"10.10.10.51\", \"serial_number\": \"SN0001\", \"<b>pole</b>\": 1}]",
        QStringLiteral("bad.json"));
    ModalAnswerer answerer(QMessageBox::Ok);
    QVERIFY(!window->open_plan_file(path));
    QCOMPARE(answerer.seen().size(), 1);
    const SeenBox box = answerer.seen().first();
    QCOMPARE(box.title, QStringLiteral("Open Plan"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.text_format, Qt::PlainText);
    QVERIFY2(
        box.text.contains(QStringLiteral("unknown key \"<b>pole</b>\"")), qPrintable(box.text));
    QVERIFY(!window->findChild<PlanWindow *>());
}

void TestPlanWindow::apply_ends_each_row()
{
    // Unit 1 is at its planned address already: Check reads it and finds it "done".
    const QString path = plan_file("serial_number,ip,label\n"
                                   "SN0001,10.10.10.51,A\n"
                                   "SN0002,10.10.10.12,B\n"
                                   "SN0003,10.10.10.53,C\n"
                                   "<i>SN&4</i>,10.10.10.54,\"<b>Pole</b> & 7\"\n");
    QVERIFY(!path.isEmpty());
    QTest::mouseClick(window->btn_scan, Qt::LeftButton);
    PlanWindow *plan = open_through_menu(path);
    QVERIFY(plan);
    QTRY_COMPARE_WITH_TIMEOUT(state(plan, 3), QStringLiteral("change"), CYCLES_BOUND_MS);
    QVERIFY2(plan->check().applicable(), qPrintable(items(plan->problem_list).join('\n')));
    QVERIFY(!plan->problem_list->isVisible());
    QCOMPARE(items(plan->unplanned_list), QStringList { QStringLiteral("none") });

    QSignalSpy checked(plan, &PlanWindow::checked);
    QVERIFY(checked.isValid());
    QTest::mouseClick(plan->btn_check, Qt::LeftButton);
    QVERIFY(checked.wait(CYCLES_BOUND_MS));
    QCOMPARE(state(plan, 1), QStringLiteral("done"));

    auto fake = std::make_unique<FakeApplier>();
    FakeApplier *applier = fake.get();
    applier->ends.insert(4, { 4, PlanRowEnd::Failed, QStringLiteral("<b>no</b> & reply") });
    applier->ends.insert(5, { 5, PlanRowEnd::NotFound, {} });
    plan->set_unit_applier(std::move(fake));
    QVERIFY(plan->btn_apply->isEnabled());

    QSignalSpy finished(plan, &PlanWindow::apply_finished);
    QVERIFY(finished.isValid());
    {
        ModalAnswerer confirm(QMessageBox::Yes);
        QTest::mouseClick(plan->btn_apply, Qt::LeftButton);
        QCOMPARE(confirm.seen().size(), 1);
        QVERIFY2(confirm.seen().first().text.startsWith(QStringLiteral("Change 3 unit(s)")),
            qPrintable(confirm.seen().first().text));
        QCOMPARE(confirm.seen().first().text_format, Qt::PlainText);
    }
    QVERIFY(plan->applying());
    QVERIFY(plan->btn_abort->isVisible());
    QVERIFY(finished.wait(CYCLES_BOUND_MS));

    QCOMPARE(applier->started.size(), 3); // one step per unit alone at its address
    const QStringList ends { QStringLiteral("verified"), QStringLiteral("done"),
        QStringLiteral("failed: <b>no</b> & reply"), QStringLiteral("not found") };
    for (int row = 0; row < ends.size(); ++row)
        QCOMPARE(state(plan, row), ends[row]);
    QCOMPARE(plan->plan_table->item(0, 0)->background().color().name(), QStringLiteral("#c8e6c9"));
    QCOMPARE(plan->plan_table->item(2, 0)->background().color().name(), QStringLiteral("#ffcdd2"));
    // The whole state on hover, its markup shown as text.
    QCOMPARE(plan->plan_table->item(2, PlanWindow::COL_STATE)->toolTip(),
        QStringLiteral("<p style='white-space:pre-wrap'>failed: &lt;b&gt;no&lt;/b&gt; &amp; "
                       "reply</p>"));
    QCOMPARE(plan->progress_bar->maximum(), 3);
    QCOMPARE(plan->progress_bar->value(), 3);
    QVERIFY(!plan->btn_abort->isVisible());
    QVERIFY(!plan->applying());
}

void TestPlanWindow::abort_leaves_the_rest_untouched()
{
    const QString path = plan_file("serial_number,ip\n"
                                   "SN0001,10.10.10.51\n"
                                   "SN0002,10.10.10.52\n"
                                   "SN0003,10.10.10.53\n");
    QTest::mouseClick(window->btn_scan, Qt::LeftButton);
    PlanWindow *plan = open_through_menu(path);
    QVERIFY(plan);
    QTRY_VERIFY_WITH_TIMEOUT(plan->check().applicable(), CYCLES_BOUND_MS);

    auto fake = std::make_unique<FakeApplier>();
    FakeApplier *applier = fake.get();
    applier->hold = true;
    plan->set_unit_applier(std::move(fake));
    QSignalSpy finished(plan, &PlanWindow::apply_finished);
    plan->apply_plan_steps(plan_apply_steps(plan->check()));
    QCOMPARE(applier->started.size(), 3);
    QCOMPARE(state(plan, 0), QStringLiteral("changing…"));
    QCOMPARE(state(plan, 1), QStringLiteral("waiting…"));

    QTest::mouseClick(plan->btn_abort, Qt::LeftButton);
    QVERIFY(applier->aborted);
    QVERIFY(!plan->btn_abort->isEnabled());
    applier->release(); // the running unit still ends in order
    QVERIFY(finished.wait(CYCLES_BOUND_MS));
    QCOMPARE(state(plan, 0), QStringLiteral("verified"));
    QCOMPARE(state(plan, 1), QStringLiteral("not applied: aborted"));
    QCOMPARE(state(plan, 2), QStringLiteral("not applied: aborted"));
    QCOMPARE(plan->progress_bar->value(), 1);
}

// Through the real applier: the scan stops first, each unit is changed and verified at
// its planned address, and the record gets one row per unit with its label.
void TestPlanWindow::apply_changes_the_units()
{
    sim->set_reboot_ms(300);
    RecordLocation location;
    location.path = dir->filePath(QStringLiteral("record.sqlite"));
    record = std::make_unique<ProvisioningRecord>(location);
    window->set_record(record.get());
    PlanWindow *plan = open_scanned("serial_number,ip,mask,label\n"
                                    "SN0001,10.10.10.61,,Pole 1\n"
                                    "SN0002,10.10.10.62,255.255.255.128,Pole 2\n",
        1, QStringLiteral("change"));
    QVERIFY(plan);
    QVERIFY(plan->btn_apply->isEnabled());

    QSignalSpy finished(plan, &PlanWindow::apply_finished);
    {
        ModalAnswerer confirm(QMessageBox::Yes);
        QTest::mouseClick(plan->btn_apply, Qt::LeftButton);
        QCOMPARE(confirm.seen().size(), 1);
        QVERIFY(confirm.seen().first().text.startsWith(QStringLiteral("Change 2 unit(s)")));
    }
    QCOMPARE(window->scan_status->text(), QStringLiteral("Stopped (plan)"));
    QCOMPARE(window->btn_scan->text(), QStringLiteral("Start Scan"));
    QVERIFY(plan->btn_abort->isVisible());
    QVERIFY(finished.wait(CYCLES_BOUND_MS));

    for (int row = 0; row < 2; ++row) {
        QCOMPARE(state(plan, row), QStringLiteral("verified"));
        QCOMPARE(
            plan->plan_table->item(row, 0)->background().color().name(), QStringLiteral("#c8e6c9"));
    }
    QCOMPARE(plan->progress_bar->value(), 2);
    QVERIFY(!plan->btn_abort->isVisible());
    // No second apply on what the stopped scan heard before the units moved.
    QVERIFY(!plan->btn_apply->isEnabled());
    // Where the units are now, though the scan has stopped.
    QCOMPARE(plan->plan_table->item(0, PlanWindow::COL_NOW_AT)->text(), QString("10.10.10.61"));
    QVERIFY2(plan->summary_line->text().endsWith(
                 QStringLiteral("\nApplied: 2 verified, 0 done, 0 failed, 0 not found")),
        qPrintable(plan->summary_line->text()));
    QCOMPARE(sim->unit_ip(0), QStringLiteral("10.10.10.61"));
    QCOMPARE(sim->unit_ip(1), QStringLiteral("10.10.10.62"));
    QCOMPARE(sim->unit_state(1).flash.mask, QStringLiteral("255.255.255.128"));
    QVERIFY(journal_of(sim->journal(), "pending", 2).isEmpty());

    const std::optional<QVector<RecordRow>> rows = record->rows();
    QVERIFY(rows);
    QCOMPARE(rows->size(), 2);
    QStringList labels;
    for (const RecordRow &row : *rows) {
        QCOMPARE(row.operation, QString::fromLatin1(RECORD_OPERATION_PLAN));
        QCOMPARE(row.program, QString::fromLatin1(RECORD_PROGRAM_WINDOW));
        QCOMPARE(row.verification, QStringLiteral("verified"));
        labels << row.label;
    }
    labels.sort();
    QCOMPARE(labels, QStringList({ "Pole 1", "Pole 2" }));
}

// Two units fresh from the factory share an address; one is off once the apply starts.
// The real applier with short waits: the operator is asked to power it on, by name, and
// Cancel leaves it "not found".
void TestPlanWindow::apply_asks_to_power_on_by_name()
{
    sim->set_reboot_ms(150);
    for (int n = 4; n < 6; ++n) {
        SimUnitConfig unit = make_sim_unit(n, UNITS_BASE);
        unit.ip = QStringLiteral("10.10.10.200");
        sim->add_unit(unit);
    }
    PlanWindow *plan = open_scanned("serial_number,ip\n"
                                    "SN0005,10.10.10.105\n"
                                    "SN0006,10.10.10.106\n",
        1, QStringLiteral("shared address"));
    QVERIFY(plan);
    QTest::mouseClick(window->btn_scan, Qt::LeftButton); // the plan keeps the last cycle
    sim->set_powered(5, false);

    ChangeTimings timings;
    timings.plan_arp_catch_up_ms = 300;
    timings.plan_arp_retry_ms = 20;
    timings.batch_connect_retry_ms = 20;
    timings.verify_round_ms = 100;
    plan->set_unit_applier(std::make_unique<PlanWorkerApplier>(
        plan,
        [] {
            return PlanApplySetup { QStringLiteral("10.10.10"), true, nullptr, QString() };
        },
        [](LogKind, const QString &) {}, timings));
    QSignalSpy finished(plan, &PlanWindow::apply_finished);
    ModalAnswerer answerer(QMessageBox::Cancel);
    plan->apply_plan_steps(plan_apply_steps(plan->check()));
    QVERIFY(finished.wait(CYCLES_BOUND_MS));

    QCOMPARE(answerer.seen().size(), 1);
    const SeenBox &box = answerer.seen().first();
    QCOMPARE(box.text_format, Qt::PlainText);
    QVERIFY2(box.text.startsWith(QStringLiteral("No unit answers at 10.10.10.200 any more; power "
                                                "these on one at a time: SN0006 (")),
        qPrintable(box.text));
    QCOMPARE(state(plan, 0), QStringLiteral("verified"));
    QCOMPARE(state(plan, 1), QStringLiteral("not found"));
    QCOMPARE(sim->unit_ip(4), QStringLiteral("10.10.10.105"));
}

QTEST_MAIN(TestPlanWindow)
#include "tst_plan_window.moc"
