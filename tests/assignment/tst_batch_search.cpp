// The batch's search when nothing new answers: each target costs the full five attempts
// (about 15 s), so these few cases live apart and run beside the others.
#include "support/batch_support.h"

#include <QtTest>

class TestBatchSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { register_device_metatypes(); }
    void silent_segment_fails_each_target_without_prompt();
    void configured_unit_is_not_taken_again();
};

void TestBatchSearch::silent_segment_fails_each_target_without_prompt()
{
    SimSegment segment;
    QString error;
    QVERIFY2(start_segment(segment, {}, &error), qPrintable(error));
    BatchIPWorker worker("10.10.10", "10.10.10.101", 2);
    WorkerRun run(worker);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished_count == 1, RUN_LIMIT_MS);

    const QString separator = "\n" + QString(50, '=');
    QCOMPARE(run.lines,
        (QStringList { separator, "[1/2] Target IP: 10.10.10.101", "  [FAIL] No device found",
            separator, "[2/2] Target IP: 10.10.10.102", "  [FAIL] No device found" }));
    QVERIFY(run.prompts.isEmpty());
    QCOMPARE(run.ok, 0);
    QCOMPARE(run.fail, 2);
    // One request per attempt, five attempts per target.
    QCOMPARE(segment.datagrams_received(), quint64(10));
}

// Unit 0, given the first address, stays powered and answers every later request; no
// other unit is presented. It must neither take the second target nor be written again.
void TestBatchSearch::configured_unit_is_not_taken_again()
{
    SimSegment segment;
    QString error;
    QVERIFY2(start_segment(segment, { {} }, &error), qPrintable(error));
    BatchIPWorker worker("10.10.10", "10.10.10.101", 2);
    WorkerRun run(worker, &segment);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(run.finished_count == 1, RUN_LIMIT_MS);

    QCOMPARE(run.ok, 1);
    QCOMPARE(run.fail, 1);
    QCOMPARE(run.prompts.size(), 1);
    const int second = run.find("[2/2] Target IP: 10.10.10.102");
    QVERIFY2(second >= 0, qPrintable(run.lines.join('\n')));
    QCOMPARE(run.lines.mid(second + 1), QStringList { "  [FAIL] No device found" });
    QCOMPARE(commands_received(segment, 0),
        (QList<int> { TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_SET, TCP_CMD_NET_CONFIG_SAVE_FLASH,
            TCP_CMD_RESET_DEVICE }));
    QCOMPARE(segment.unit_ip(0), QString("10.10.10.101"));
    QVERIFY2(segment.replies_sent() >= 5, "unit 0 did not keep answering the search");
}

QTEST_GUILESS_MAIN(TestBatchSearch)
#include "tst_batch_search.moc"
