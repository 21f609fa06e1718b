// The batch's target addresses, its preview text and the one-shot event between units.
#include "assignment/batch_targets.h"
#include "assignment/one_shot_event.h"

#include <QThread>
#include <QtTest>

#include <atomic>

// Checks the batch's address arithmetic and the texts built from it row by row, then runs two
// threaded checks of OneShotEvent: a wait that blocks until the event is set, and a reset that
// drops an earlier set.
class TestBatchTargets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void preview_text_data();
    void preview_text();
    void target_ip_data();
    void target_ip();
    void confirmation_text_data();
    void confirmation_text();
    void one_shot_event_releases_waiter();
    void one_shot_event_reset_discards_release();
};

// The preview reads the fourth dot-separated field as an integer. It shows the base, then the last
// target as that field plus count minus one, with no upper limit. For "10.10.10. +007" and count 3
// the last target is 7 + 3 - 1 = 9, shown as "...9". Fewer than four fields, a field that is not
// an integer, or an empty field gives empty text.
void TestBatchTargets::preview_text_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");

    QTest::newRow("default") << "10.10.10.101" << 10
                             << "IP range: 10.10.10.101 ~ ...110  (10 devices)";
    QTest::newRow("one unit") << "10.10.10.101" << 1
                              << "IP range: 10.10.10.101 ~ ...101  (1 devices)";
    QTest::newRow("three fields") << "10.10.10" << 10 << "";
    QTest::newRow("above 255 still previews")
        << "10.10.10.300" << 10 << "IP range: 10.10.10.300 ~ ...309  (10 devices)";
    QTest::newRow("past the end of the octet")
        << "10.10.10.250" << 10 << "IP range: 10.10.10.250 ~ ...259  (10 devices)";
    // A fifth field is ignored; only the fourth counts, so 5 + 2 - 1 = 6.
    QTest::newRow("five fields use the fourth")
        << "10.10.10.5.7" << 2 << "IP range: 10.10.10.5.7 ~ ...6  (2 devices)";
    QTest::newRow("leading zeros, sign and spaces")
        << "10.10.10. +007" << 3 << "IP range: 10.10.10. +007 ~ ...9  (3 devices)";
    QTest::newRow("not an integer") << "10.10.10.x" << 10 << "";
    QTest::newRow("empty field") << "10..10.1" << 10 << "";
    QTest::newRow("empty") << "" << 10 << "";
    // The field "%1" is taken as text and not filled in, so it is no integer and the preview is
    // empty.
    QTest::newRow("percent stays literal") << "10.10.10.%1" << 10 << "";
}

void TestBatchTargets::preview_text()
{
    QFETCH(QString, base);
    QFETCH(int, count);
    QFETCH(QString, expected);
    QCOMPARE(batch_preview_text(base, count), expected);
}

// Target i is the base's fourth field plus i, with every field printed back in plain decimal. For
// example, 250 + 6 gives 256, because nothing caps the octet at this step.
void TestBatchTargets::target_ip_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("i");
    QTest::addColumn<QString>("expected");

    QTest::newRow("first is the base") << "10.10.10.101" << 0 << "10.10.10.101";
    QTest::newRow("third") << "10.10.10.101" << 2 << "10.10.10.103";
    QTest::newRow("last octet 255") << "10.10.10.250" << 5 << "10.10.10.255";
    QTest::newRow("not limited to 255") << "10.10.10.250" << 6 << "10.10.10.256";
    QTest::newRow("decimal without leading zeros") << "010.010.010.001" << 1 << "10.10.10.2";
}

void TestBatchTargets::target_ip()
{
    QFETCH(QString, base);
    QFETCH(int, i);
    QFETCH(QString, expected);
    // batch_base_fields returns nothing for an unreadable base, so the row fails here instead of
    // dereferencing an empty optional.
    const std::optional<QVector<qint64>> fields = batch_base_fields(base);
    QVERIFY2(fields, qPrintable("base not read: " + base));
    QCOMPARE(batch_target_ip(*fields, i), expected);
}

void TestBatchTargets::confirmation_text_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("subnet");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default")
        << "10.10.10.101" << 10 << "10.10.10"
        << "Batch assign IP to 10 device(s)?\n\nIP range: 10.10.10.101 ~ ...110\nSubnet: "
           "10.10.10.x\n\nNOTE: Power on ONE device at a time!";
    QTest::newRow("base as typed, the last octet as the preview's")
        << "10.10.10.007" << 3 << ""
        << "Batch assign IP to 3 device(s)?\n\nIP range: 10.10.10.007 ~ ...9\nSubnet: "
           ".x\n\nNOTE: Power on ONE device at a time!";
    QTest::newRow("no range, no question") << "10.10.10" << 3 << "10.10.10"
                                           << "";
}

void TestBatchTargets::confirmation_text()
{
    QFETCH(QString, base);
    QFETCH(int, count);
    QFETCH(QString, subnet);
    QFETCH(QString, expected);
    QCOMPARE(batch_confirmation_text(base, count, subnet), expected);
}

void TestBatchTargets::one_shot_event_releases_waiter()
{
    OneShotEvent event;
    std::atomic<bool> woke { false };
    // The thread sets woke only after wait() returns, so woke stays false for as long as the
    // thread is blocked.
    QThread *waiter = QThread::create([&] {
        event.wait();
        woke = true;
    });
    waiter->start();
    QVERIFY(!waiter->wait(100)); // still blocked: nothing released it
    QVERIFY(!woke);
    event.set();
    QVERIFY2(waiter->wait(10000), "the waiter did not wake up");
    QVERIFY(woke);
    // The event stays set after it has released the waiter.
    QVERIFY(event.is_set());
    delete waiter;
}

void TestBatchTargets::one_shot_event_reset_discards_release()
{
    OneShotEvent event;
    event.set();
    // The reset must undo the earlier set, so a wait that starts afterwards blocks until the next
    // set.
    event.reset();
    QVERIFY(!event.is_set());
    QThread *waiter = QThread::create([&] { event.wait(); });
    waiter->start();
    QVERIFY2(!waiter->wait(100), "a release before the reset woke the waiter");
    event.set();
    QVERIFY2(waiter->wait(10000), "the waiter did not wake up");
    delete waiter;
}

QTEST_GUILESS_MAIN(TestBatchTargets)
#include "tst_batch_targets.moc"
