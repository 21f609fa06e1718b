// The window's batch panel: preview, checks, confirmation, progress, prompts and summary.
#include "app/ip_config_tool.h"
#include "support/batch_support.h"
#include "support/log_reader.h"
#include "support/modal.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

namespace {
// Colour the log uses for a refused second start and for "Aborting...".
const QString RED = QStringLiteral("#c62828");
} // namespace

class TestBatchPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setStyle("Fusion"); }
    void preview_data();
    void preview();
    void invalid_base_data();
    void invalid_base();
    void confirmation_declined_data();
    void confirmation_declined();
    void invalid_subnet_data();
    void invalid_subnet();
    void batch_through_the_window();
    void second_start_refused_and_abort_button();
};

// The preview reads "IP range: base ~ ...last  (N devices)" with last = last octet + count - 1,
// for example 101 + 5 - 1 = 105, 300 + 10 - 1 = 309 and 20 + 2 - 1 = 21. A base with three fields
// or a non-integer last field empties it. The preview does not range-check octets; start_batch
// does.
void TestBatchPanel::preview_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");

    QTest::newRow("default") << "10.10.10.101" << 10
                             << "IP range: 10.10.10.101 ~ ...110  (10 devices)";
    QTest::newRow("three fields empty it") << "10.10.10" << 10 << "";
    QTest::newRow("above 255 still previews")
        << "10.10.10.300" << 10 << "IP range: 10.10.10.300 ~ ...309  (10 devices)";
    QTest::newRow("count changed")
        << "10.10.10.101" << 5 << "IP range: 10.10.10.101 ~ ...105  (5 devices)";
    QTest::newRow("white space trimmed")
        << "  10.10.10.20 " << 2 << "IP range: 10.10.10.20 ~ ...21  (2 devices)";
    QTest::newRow("not an integer") << "10.10.10.abc" << 10 << "";
}

void TestBatchPanel::preview()
{
    QFETCH(QString, base);
    QFETCH(int, count);
    QFETCH(QString, expected);

    IPConfigTool w;
    // Before any edit the preview already shows the defaults.
    QCOMPARE(w.batch_preview->text(), QString("IP range: 10.10.10.101 ~ ...110  (10 devices)"));
    // Both the base text and the count update the preview, and only the text after both edits is
    // checked.
    w.batch_base_ip->setText(base);
    w.batch_count->setValue(count);
    QCOMPARE(w.batch_preview->text(), expected);
}

// Every row must be refused by start_batch with a single warning box and no batch started.
void TestBatchPanel::invalid_base_data()
{
    QTest::addColumn<QString>("base");
    QTest::newRow("three fields") << "10.10.10";
    QTest::newRow("octet above 255") << "10.10.10.300";
    QTest::newRow("negative octet") << "10.10.10.-1";
    QTest::newRow("five fields") << "10.10.10.1.2";
    QTest::newRow("not numbers") << "a.b.c.d";
    QTest::newRow("empty") << "";
}

void TestBatchPanel::invalid_base()
{
    QFETCH(QString, base);
    IPConfigTool w;
    w.batch_base_ip->setText(base);
    // The answerer presses the given button on each modal box and records it, so the test can
    // inspect the boxes afterwards.
    ModalAnswerer answerer(QMessageBox::Ok);
    w.start_batch();

    // Exactly one box appears, the warning, with no confirmation after it.
    QCOMPARE(answerer.seen().size(), 1);
    const SeenBox box = answerer.seen().first();
    QCOMPARE(box.title, QString("Invalid IP"));
    QCOMPARE(box.text, QString("Enter a valid base IP address."));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.text_format, Qt::PlainText);
    QVERIFY(!w.btn_abort->isEnabled());
    QCOMPARE(w.progress_bar->value(), -1); // untouched: still empty
}

// The subnet appears in the confirmation trimmed but otherwise as typed, leading zeros kept, while
// the range comes from the base IP and count 3 (101 to 103).
void TestBatchPanel::confirmation_declined_data()
{
    QTest::addColumn<QString>("subnet");
    QTest::addColumn<QString>("text");

    QTest::newRow("typed subnet")
        << " 10.10.10 "
        << "Batch assign IP to 3 device(s)?\n\nIP range: 10.10.10.101 ~ ...103\nSubnet: "
           "10.10.10.x\n\nNOTE: Power on ONE device at a time!";
    QTest::newRow("leading zeros as typed")
        << "010.10.10"
        << "Batch assign IP to 3 device(s)?\n\nIP range: 10.10.10.101 ~ ...103\nSubnet: "
           "010.10.10.x\n\nNOTE: Power on ONE device at a time!";
}

// Rows cover no text, markup, too few or too many numbers, a number above 255 and a host name.
void TestBatchPanel::invalid_subnet_data()
{
    QTest::addColumn<QString>("subnet");
    QTest::newRow("empty") << "";
    QTest::newRow("markup") << "<b>10</b>";
    QTest::newRow("two numbers") << "10.10";
    QTest::newRow("four numbers") << "10.10.10.0";
    QTest::newRow("above 255") << "10.10.256";
    QTest::newRow("host name") << "localhost";
}

// Said before anything starts, not 15 s later as "No device found" for every target; a
// running scan keeps running.
void TestBatchPanel::invalid_subnet()
{
    QFETCH(QString, subnet);
    IPConfigTool w;
    // A scan is started first so the test can show that a refused batch leaves it running; the
    // second toggle stops it.
    w.toggle_scan();
    w.subnet_input->setText(subnet);
    ModalAnswerer answerer(QMessageBox::Ok);
    w.start_batch();

    QCOMPARE(answerer.seen().size(), 1);
    const SeenBox box = answerer.seen().first();
    QCOMPARE(box.title, QString("Invalid Subnet"));
    QCOMPARE(box.text, QString("Enter the first three numbers of the segment, e.g. 10.10.10."));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.text_format, Qt::PlainText);
    QVERIFY(!w.btn_abort->isEnabled());
    QCOMPARE(w.progress_bar->value(), -1);
    // The scan button still offers to stop, so the scan was not stopped.
    QCOMPARE(w.btn_scan->text(), QString("Stop Scan"));
    w.toggle_scan();
}

// No answers nothing: no worker, Abort stays disabled, a running scan keeps running.
void TestBatchPanel::confirmation_declined()
{
    QFETCH(QString, subnet);
    QFETCH(QString, text);

    IPConfigTool w;
    w.toggle_scan();
    QCOMPARE(w.btn_scan->text(), QString("Stop Scan"));
    w.subnet_input->setText(subnet);
    w.batch_count->setValue(3);
    // Answering No to the confirmation must leave everything as it was.
    ModalAnswerer answerer(QMessageBox::No);
    w.start_batch();

    QCOMPARE(answerer.seen().size(), 1);
    const SeenBox box = answerer.seen().first();
    QCOMPARE(box.title, QString("Confirm Batch"));
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.text_format, Qt::PlainText);
    QVERIFY(!w.btn_abort->isEnabled());
    QCOMPARE(w.progress_bar->value(), -1);
    QCOMPARE(w.btn_scan->text(), QString("Stop Scan"));
    w.toggle_scan();
}

// A running scan is stopped, two units are configured, the operator answers OK and then
// Abort; the progress bar, status bar, log and summary box follow.
void TestBatchPanel::batch_through_the_window()
{
    SimSegment segment;
    QString error;
    QVERIFY2(start_segment(segment, { {}, {} }, &error), qPrintable(error));
    segment.set_powered(1, true);

    IPConfigTool w;
    // The scan runs when the batch starts, so the stop for the batch can be checked.
    w.toggle_scan();
    w.batch_count->setValue(3);
    // The spy records every value the progress bar takes during the run.
    QSignalSpy values(w.progress_bar, &QProgressBar::valueChanged);
    QVERIFY(values.isValid());

    ModalAnswerer answerer(QMessageBox::Yes);
    w.start_batch();
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(w.scan_status->text(), QString("Stopped (batch)"));
    QCOMPARE(w.btn_scan->text(), QString("Start Scan"));
    QVERIFY(log_texts(w).contains("Scan stopped for batch operation"));
    // The bar maximum is the requested count, and the value starts at 0.
    QCOMPARE(w.progress_bar->maximum(), 3);
    QCOMPARE(w.progress_bar->value(), 0);
    QVERIFY(w.btn_abort->isEnabled());

    // OK to the first prompt, Abort to the second, OK to the summary.
    answerer.set_answer(QMessageBox::Ok);
    // Before each box the script picks the next answer from the number of boxes seen. With 1 seen
    // it presses Ok for the first prompt, with 2 Abort for the second, and with 3 Ok for the
    // summary.
    QTimer script;
    connect(&script, &QTimer::timeout, this, [&] {
        const int seen = answerer.seen().size();
        answerer.set_answer(seen == 2 ? QMessageBox::Abort : QMessageBox::Ok);
    });
    script.start(ModalAnswerer::POLL_MS / 4);
    // Four boxes in all: the confirmation, two prompts and the summary.
    QTRY_VERIFY_WITH_TIMEOUT(answerer.seen().size() == 4, RUN_LIMIT_MS);

    const QList<SeenBox> boxes = answerer.seen();
    QCOMPARE(boxes[1].title, QString("Next Device (2/3)"));
    QCOMPARE(boxes[1].text,
        QStringLiteral("Device #1 done → 10.10.10.101\n\nNext #2: IP=10.10.10.102\n\nPower on "
                       "next device, then click OK."));
    QCOMPARE(boxes[1].buttons, QMessageBox::Ok | QMessageBox::Abort);
    QCOMPARE(boxes[1].text_format, Qt::PlainText);
    QCOMPARE(boxes[2].title, QString("Next Device (3/3)"));
    QCOMPARE(boxes[2].clicked, QMessageBox::Abort);
    QCOMPARE(boxes[3].title, QString("Batch Complete"));
    // Only the two configured units are counted; the aborted third counts as neither OK nor FAIL.
    QCOMPARE(boxes[3].text, QString("Results:\n  OK: 2\n  FAIL: 0"));
    QCOMPARE(boxes[3].icon, QMessageBox::Information);
    QCOMPARE(boxes[3].text_format, Qt::PlainText);

    const QVector<LogEntry> entries = log_entries(w);
    const QStringList texts = log_texts(w);
    // The abort line must be immediately followed by the completion line, and both are written in
    // the default colour (no colour recorded).
    const int aborted = texts.indexOf("[ABORT] User cancelled");
    const int complete = texts.indexOf("Batch complete: 2 OK, 0 FAIL");
    QVERIFY2(aborted >= 0 && complete == aborted + 1, qPrintable(log_dump(w)));
    QVERIFY2(entries[aborted].colour.isEmpty() && entries[complete].colour.isEmpty(),
        qPrintable(log_dump(w)));
    // Both units are powered from the start, so either may answer first.
    const auto has = [&](const QString &text) {
        return texts.contains(text);
    };
    // Each serial must be paired with a distinct IP, in either order.
    const bool in_order = has(QStringLiteral("[OK] SN0001 → 10.10.10.101"))
        && has(QStringLiteral("[OK] SN0002 → 10.10.10.102"));
    const bool swapped = has(QStringLiteral("[OK] SN0002 → 10.10.10.101"))
        && has(QStringLiteral("[OK] SN0001 → 10.10.10.102"));
    QVERIFY2(in_order || swapped, qPrintable(log_dump(w)));

    QCOMPARE(w.statusBar()->currentMessage(), QString("Batch done: 2 OK / 0 FAIL"));
    QVERIFY(!w.btn_abort->isEnabled());
    QList<int> shown;
    for (const QList<QVariant> &args : values)
        shown << args[0].toInt();
    // The bar shows 0, 1 and 2 but never 3, because the third unit was aborted; its maximum stays
    // 3.
    QCOMPARE(shown, (QList<int> { 0, 1, 2 }));
    QCOMPARE(w.progress_bar->maximum(), 3);
}

// While a batch searches a silent segment, a second start is refused in red without a box;
// Abort writes a red "Aborting..." and the summary follows.
void TestBatchPanel::second_start_refused_and_abort_button()
{
    SimSegment segment;
    QString error;
    // A segment with no units, so the worker keeps searching for the first target.
    QVERIFY2(start_segment(segment, {}, &error), qPrintable(error));

    IPConfigTool w;
    w.batch_count->setValue(2);
    ModalAnswerer answerer(QMessageBox::Yes);
    w.start_batch();
    QCOMPARE(answerer.seen().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(log_texts(w).contains("[1/2] Target IP: 10.10.10.101"), RUN_LIMIT_MS);

    // While the batch runs, editing the base still refreshes the preview, but a second start only
    // logs a refusal and opens no box.
    w.batch_base_ip->setText("10.10.10.200");
    w.start_batch();
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(log_entries(w).last().text, QString("Batch already running!"));
    QCOMPARE(log_entries(w).last().colour, RED);
    QCOMPARE(w.batch_preview->text(), QString("IP range: 10.10.10.200 ~ ...201  (2 devices)"));

    answerer.set_answer(QMessageBox::Ok);
    // "Aborting..." is logged at once, before the worker stops; the summary arrives later with
    // zero results.
    w.btn_abort->click();
    QCOMPARE(log_entries(w).last().text, QString("Aborting..."));
    QCOMPARE(log_entries(w).last().colour, RED);
    QTRY_VERIFY_WITH_TIMEOUT(answerer.seen().size() == 2, RUN_LIMIT_MS);
    QCOMPARE(answerer.seen()[1].title, QString("Batch Complete"));
    QCOMPARE(answerer.seen()[1].text, QString("Results:\n  OK: 0\n  FAIL: 0"));
    const QStringList texts = log_texts(w);
    // The worker never moved on to the second target.
    QVERIFY2(texts.contains("[1/2] Target IP: 10.10.10.101")
            && !texts.contains("[2/2] Target IP: 10.10.10.102"),
        qPrintable(log_dump(w)));
    QVERIFY(!w.btn_abort->isEnabled());
}

QTEST_MAIN(TestBatchPanel)
#include "tst_batch_panel.moc"
