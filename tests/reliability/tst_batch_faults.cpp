// A batch of ten through the window with faulty units among them: one resets the
// connection mid-SET, one never answers GET, one dribbles its replies, one answers with a
// wrong magic. Every target ends with exactly one result line, and the summary's counts
// are those lines.
#include "app/ip_config_tool.h"
#include "support/batch_support.h"
#include "support/log_reader.h"
#include "support/modal.h"

#include <QApplication>
#include <QLineEdit>
#include <QSpinBox>
#include <QtTest>

namespace {
constexpr int BATCH_SIZE = 10;
const QString BASE_IP = QStringLiteral("10.10.10.101");
// The separator as the log panel shows it: its leading line break is rich-text white space.
const QString SEPARATOR = QString(50, QLatin1Char('='));

QString target_ip(int i)
{
    return QStringLiteral("10.10.10.%1").arg(101 + i);
}

// The line that closes a target: "[FAIL] ..." or "[OK] {who} → {target}" (as the log shows
// them, the indent collapsed); the save's "[OK] Saved to flash" is a step, not a result.
bool is_result(const QString &line)
{
    return line.startsWith("[FAIL] ")
        || (line.startsWith("[OK] ") && line != QStringLiteral("[OK] Saved to flash"));
}

// The worker's lines cut into one section per target, each starting at its target line.
QList<QStringList> sections(const QStringList &lines)
{
    QList<QStringList> out;
    for (const QString &line : lines) {
        if (line.contains("] Target IP: "))
            out.append(QStringList());
        if (!out.isEmpty() && line != SEPARATOR)
            out.last().append(line);
    }
    return out;
}
} // namespace

class TestBatchFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QApplication::setStyle("Fusion"); }
    void every_target_ends_once_data();
    void every_target_ends_once();
};

void TestBatchFaults::every_target_ends_once_data()
{
    // faults: one list per unit, presented in this order at the prompts. results: per
    // target, "OK" or a text its "  [FAIL] " line contains.
    QTest::addColumn<QList<QStringList>>("faults");
    QTest::addColumn<QStringList>("results");

    const QString reset = QStringLiteral("Connection reset by peer");
    const QString timed_out = QStringLiteral("timed out after 5.0 s");
    const QString unreadable = QStringLiteral("Cannot read config");
    QTest::newRow("faults spread, wrong magic last")
        << QList<QStringList> { {}, { "reset-on-set" }, {}, { "get-timeout" }, { "dribble" }, {},
               { "dribble", "no-serial" }, {}, {}, { "wrong-magic" } }
        << QStringList { "OK", reset, "OK", timed_out, "OK", "OK", "OK", "OK", "OK", unreadable };
    // A prompt follows an unreadable configuration too: the operator takes the faulty unit
    // off, and the units after it take the later targets.
    QTest::newRow("wrong magic mid-batch") << QList<QStringList> {
        {}, { "reset-on-set" }, {}, { "get-timeout" }, { "wrong-magic" }, {}, {}, {}, {}, {}
    } << QStringList { "OK", reset, "OK", timed_out, unreadable, "OK", "OK", "OK", "OK", "OK" };
}

void TestBatchFaults::every_target_ends_once()
{
    QFETCH(QList<QStringList>, faults);
    QFETCH(QStringList, results);

    SimSegment segment;
    QString error;
    QVERIFY2(start_segment(segment, faults, &error), qPrintable(error));

    IPConfigTool w;
    w.show();
    w.batch_base_ip->setText(BASE_IP);
    w.batch_count->setValue(BATCH_SIZE);
    {
        ModalAnswerer confirm(QMessageBox::Yes);
        w.start_batch();
        QCOMPARE(confirm.seen().size(), 1);
    }
    auto *worker = w.findChild<BatchIPWorker *>();
    QVERIFY(worker);
    // The operator's part, before the prompt shows: unplug the unit just handled, present
    // the next. On the worker's thread, so it is done before the prompt can be answered.
    connect(
        worker, &BatchIPWorker::wait_for_user, &segment,
        [&segment](int index, int, const QString &) {
            segment.set_powered(index - 1, false);
            if (index < segment.unit_count())
                segment.set_powered(index, true);
        },
        Qt::DirectConnection);
    ModalAnswerer operator_answers(QMessageBox::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(
        log_texts(w).filter(QRegularExpression("^ ?Batch complete: ")).size() == 1, RUN_LIMIT_MS);

    // Read from the log panel: it has every line of the worker, while a connection made
    // here, after the worker started, could miss its first lines.
    const QList<QStringList> per_target = sections(log_texts(w));
    QCOMPARE(per_target.size(), BATCH_SIZE);
    int ok = 0;
    int fail = 0;
    for (int i = 0; i < BATCH_SIZE; ++i) {
        const QStringList section = per_target[i];
        const QStringList ends = section.filter(QRegularExpression("^\\[(OK|FAIL)\\] "));
        QStringList result_lines;
        for (const QString &line : ends) {
            if (is_result(line))
                result_lines << line;
        }
        QVERIFY2(result_lines.size() == 1,
            qPrintable(QStringLiteral("target %1: %2").arg(i + 1).arg(section.join(" | "))));
        const QString &result = result_lines.first();
        QVERIFY2(section.first().endsWith(target_ip(i)), qPrintable(section.first()));
        if (results[i] == "OK") {
            ++ok;
            QVERIFY2(result.endsWith(QStringLiteral(" → ") + target_ip(i)), qPrintable(result));
            QCOMPARE(segment.unit_state(i).flash.ip, target_ip(i));
        } else {
            ++fail;
            QVERIFY2(result.startsWith("[FAIL] ") && result.contains(results[i]),
                qPrintable(QStringLiteral("target %1: %2").arg(i + 1).arg(result)));
        }
    }

    const QString summary = QStringLiteral("Batch complete: %1 OK, %2 FAIL").arg(ok).arg(fail);
    QVERIFY2(log_texts(w).contains(summary), qPrintable(log_texts(w).join('\n')));
    QCOMPARE(ok + fail, BATCH_SIZE);
    QTRY_COMPARE(
        operator_answers.seen().isEmpty() ? QString() : operator_answers.seen().last().text,
        QStringLiteral("Results:\n  OK: %1\n  FAIL: %2").arg(ok).arg(fail));

    // The reset unit received its SET, stored nothing and restarted at its old address.
    const int reset_unit = 1;
    QVERIFY(commands_received(segment, reset_unit).contains(TCP_CMD_NET_CONFIG_SET));
    QCOMPARE(
        segment.unit_state(reset_unit).flash.ip, make_sim_unit(reset_unit, SIM_FIRST_UNIT_IP).ip);
    // The unit that never answered GET was sent nothing after it.
    QCOMPARE(commands_received(segment, 3), QList<int> { TCP_CMD_NET_CONFIG_GET });
}

QTEST_MAIN(TestBatchFaults)
#include "tst_batch_faults.moc"
