// The window's changes with Options → Verify Changes on (as at start): a single change
// ends "Verified: " on the status bar after "Done: ", and a batch of five in which one
// unit loses its save counts that unit as failed and records it as "old address". Runs in
// a private network namespace with simulated units.
#include "app/ip_config_tool.h"
#include "record/provisioning_record.h"
#include "support/batch_support.h"
#include "support/modal.h"
#include "support/window_probe.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Each bound is reached only by a hang: the first by one change with its verification, the second
// by a whole batch of five with operator prompts.
constexpr int CHANGE_BOUND_MS = 30000;
constexpr int BATCH_BOUND_MS = 120000;

RecordLocation sqlite_at(const QString &path)
{
    RecordLocation location;
    location.path = path;
    return location;
}
} // namespace

class TestVerifiedChanges : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One temporary directory serves every test; each test names its own record file inside it.
    void initTestCase() { QVERIFY(_dir.isValid()); }
    void single_change_is_verified();
    void batch_counts_a_unit_not_verified();

private:
    QTemporaryDir _dir;
};

void TestVerifiedChanges::single_change_is_verified()
{
    SimSegment sim;
    QString error;
    // The list holds one entry per simulated unit. An empty entry is a unit with no fault.
    QVERIFY2(start_segment(sim, { {} }, &error), qPrintable(error));
    IPConfigTool w;
    w.show();
    // The action must exist and already be checked when the window opens, with no setting made by
    // the test.
    QVERIFY(w.verify_changes);
    QCOMPARE(w.verify_changes->text(), QString("Verify Changes"));
    QVERIFY(w.verify_changes->isCheckable() && w.verify_changes->isChecked());
    w.btn_scan->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.device_table->rowCount(), 1, CHANGE_BOUND_MS);

    // The spy is attached before the change starts, so it collects every status message in order.
    // Empty messages from clearing the bar are dropped below.
    QSignalSpy statuses(w.statusBar(), &QStatusBar::messageChanged);
    QVERIFY(statuses.isValid());
    w.device_table->selectRow(0);
    w.single_ip->setText("10.10.10.120");
    {
        // The answerer lives only for this block, so its Yes answers just the confirmation that
        // set_single_ip raises.
        ModalAnswerer confirm(QMessageBox::Yes);
        w.set_single_ip();
    }
    QTRY_COMPARE_WITH_TIMEOUT(
        w.statusBar()->currentMessage(), QString("Verified: 10.10.10.120"), CHANGE_BOUND_MS);
    QStringList shown;
    for (const QList<QVariant> &args : statuses)
        if (!args.at(0).toString().isEmpty())
            shown << args.at(0).toString();
    QCOMPARE(
        shown, (QStringList { "Setting IP...", "Done: 10.10.10.120", "Verified: 10.10.10.120" }));

    const QVector<LogEntry> log = log_entries(w);
    const QString verified = "Verified: 10.10.10.120 answers as " + unit_mac_text(sim, 0);
    QVERIFY(log.size() >= 2);
    QVERIFY2(log.last().text.contains(verified), qPrintable(log.last().text));
    // The line before the verification is the change itself, from the unit's starting address .50.
    QVERIFY2(log[log.size() - 2].text.contains("[OK] IP changed: 10.10.10.50 → 10.10.10.120"),
        qPrintable(log[log.size() - 2].text));
    // The log keeps the colour in lower case, unlike the dialog's style sheets.
    QCOMPARE(log.last().colour, QString("#2e7d32"));
}

void TestVerifiedChanges::batch_counts_a_unit_not_verified()
{
    SimSegment segment;
    QString error;
    QVERIFY2(
        start_segment(segment, { {}, {}, { "save-lost" }, {}, {} }, &error), qPrintable(error));
    ProvisioningRecord record(sqlite_at(_dir.filePath("batch.sqlite")));
    IPConfigTool w;
    w.set_record(&record);
    w.show();
    w.batch_base_ip->setText("10.10.10.101");
    w.batch_count->setValue(5);
    {
        ModalAnswerer confirm(QMessageBox::Yes);
        w.start_batch();
    }
    // The batch runs in a BatchIPWorker that the window creates as its child in start_batch, so it
    // can only be looked up after that call.
    auto *worker = w.findChild<BatchIPWorker *>();
    QVERIFY(worker);
    // The operator presents the next unit; the ones handled stay powered (the search skips
    // them, and their verification may still be under way).
    connect(
        worker, &BatchIPWorker::wait_for_user, &segment,
        [&segment](int index, int, const QString &) {
            // The worker asks for units by index; the guard ignores any index past the last
            // simulated unit. DirectConnection makes the unit power on at the moment the signal is
            // sent.
            if (index < segment.unit_count())
                segment.set_powered(index, true);
        },
        Qt::DirectConnection);
    // Answers OK to each prompt for the next unit and to the final Batch Complete box, which is
    // read below.
    ModalAnswerer operator_answers(QMessageBox::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(log_count(w, "Batch complete: ") == 1, BATCH_BOUND_MS);

    QCOMPARE(log_count(w, "Batch complete: 4 OK, 1 FAIL"), 1);
    QCOMPARE(w.statusBar()->currentMessage(), QString("Batch done: 4 OK / 1 FAIL"));
    QVERIFY(!operator_answers.seen().isEmpty());
    QCOMPARE(operator_answers.seen().last().title, QString("Batch Complete"));
    QCOMPARE(operator_answers.seen().last().text, QString("Results:\n  OK: 4\n  FAIL: 1"));
    // The third target is .103, but the unit whose save was lost came back at .52.
    QCOMPARE(log_count(w, "Not verified: the unit came back at 10.10.10.52"), 1);
    QCOMPARE(log_count(w, "Verified: "), 4);

    QString why;
    const std::optional<QVector<RecordRow>> rows = record.rows(&why);
    QVERIFY2(rows, qPrintable(why));
    QCOMPARE(rows->size(), 5);
    for (int i = 0; i < 5; ++i) {
        const RecordRow &row = rows->at(i);
        // Rows come out numbered 1 to 5 by target, even though verifications can end out of order.
        QCOMPARE(row.target_number, i + 1); // in target order, whenever each was verified
        if (i == 2) {
            QCOMPARE(row.result, QString("fail"));
            QCOMPARE(row.verification, QString("old address"));
            QCOMPARE(row.detail, QString("Not verified: the unit came back at 10.10.10.52"));
        } else {
            QCOMPARE(row.result, QString("ok"));
            QCOMPARE(row.verification, QString("verified"));
        }
    }
}

QTEST_MAIN(TestVerifiedChanges)
#include "tst_verified_changes.moc"
