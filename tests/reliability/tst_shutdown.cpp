// Closing the window ends the program within a second whatever it is doing: scanning, a
// single change connecting to a unit that never answers, a batch inside a 5 s exchange, a
// batch waiting at its prompt, and all of these at once. The test runs the program's own
// steps in a child process (this executable with --child STATE), which drives itself into
// the state and closes its window when told; the parent plays the units and checks the
// exit code, the child's stderr and the time from the close to the exit.
#include "app/ip_config_tool.h"
#include "protocol/frame.h"
#include "support/log_reader.h"
#include "support/sim_fixture.h"
#include "support/sim_journal.h"
#include "support/unreachable_unit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextEdit>
#include <QTextStream>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {
const char CHILD_FLAG[] = "--child";
// What the child says on stdout, one line each, and what it is told on stdin.
const QByteArray REACHED = "reached";
const QByteArray CLOSING = "closing";
const QByteArray CLOSE = "close";

// How soon the program must be gone once its window is closed.
constexpr qint64 EXIT_LIMIT_MS = 1000;
// Bounds that only a hang reaches: reaching a state takes a few seconds at most.
constexpr int REACH_BOUND_MS = 30000;
constexpr int EXIT_BOUND_MS = 10000;
// How often the child looks at its own state.
constexpr int CHILD_POLL_MS = 20;

const QString UNITS_BASE = QStringLiteral("10.10.10.50");
// The simulated units restart quickly, so a batch's unit is back before its prompt.
constexpr int SIM_REBOOT_MS = 100;

// ---- The child: the program, driven into one state. ----

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QMessageBox *open_box(const QString &title)
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    return box && box->isVisible() && box->windowTitle() == title ? box : nullptr;
}

// Confirms the window's own questions with Yes; every other box is left open.
void confirm_questions()
{
    for (const char *title : { "Confirm", "Confirm Batch" }) {
        if (QMessageBox *box = open_box(QLatin1String(title)))
            box->button(QMessageBox::Yes)->click();
    }
}

void start_single_change_to_silent_unit(IPConfigTool &w)
{
    DeviceInfo info;
    info.ip = UNREACHABLE_IP;
    info.mac = QStringLiteral("02:00:00:00:99:99");
    info.serial_number = QStringLiteral("SN-SILENT");
    info.tcp_port = 6000;
    // As if a scan had listed it before it went quiet.
    QMetaObject::invokeMethod(&w, "_on_new_device", Qt::DirectConnection, Q_ARG(DeviceInfo, info));
    const int row = w.device_table->rowCount() - 1;
    w.device_table->clearSelection();
    w.device_table->selectRow(row);
    w.single_ip->setText(QStringLiteral("10.10.10.120"));
    w.set_single_ip(); // returns once its confirmation is answered
}

void start_batch_of_two(IPConfigTool &w)
{
    w.batch_base_ip->setText(QStringLiteral("10.10.10.101"));
    w.batch_count->setValue(2);
    w.start_batch();
}

int child_main(int argc, char *argv[])
{
    // What main() does.
    QApplication app(argc, argv);
    QApplication::setStyle("Fusion");
    QApplication::setFont(QFont("Microsoft YaHei", 9));
    IPConfigTool window;
    window.show();

    const QString state = QString::fromLocal8Bit(argv[2]);
    // Each state: the first step, and the test that it has been reached (polled). The
    // steps that open a box run from the poll timer, inside the box's own loop if need be.
    std::function<void()> begin;
    std::function<bool()> reached;
    bool all_started = false;
    if (state == "scanning") {
        begin = [&] {
            window.btn_scan->click();
        };
        reached = [&] {
            return window.scan_status->text().startsWith("Scan ");
        };
    } else if (state == "single-connecting") {
        begin = [&] {
            start_single_change_to_silent_unit(window);
        };
        reached = [&] {
            return window.statusBar()->currentMessage() == "Setting IP...";
        };
    } else if (state == "batch-exchange") {
        begin = [&] {
            start_batch_of_two(window);
        };
        // The unit never answers GET; the parent waits for the GET to reach it.
        reached = [&] {
            return log_count(window, "Found: ") > 0;
        };
    } else if (state == "batch-prompt") {
        begin = [&] {
            start_batch_of_two(window);
        };
        reached = [&] {
            return open_box("Next Device (2/2)") != nullptr;
        };
    } else if (state == "all") {
        begin = [&] {
            start_batch_of_two(window);
        };
        reached = [&] {
            if (!open_box("Next Device (2/2)"))
                return false;
            if (!all_started) {
                // With the prompt open: a change to the silent unit, then a scan.
                all_started = true;
                start_single_change_to_silent_unit(window);
                window.btn_scan->click();
            }
            return window.statusBar()->currentMessage() == "Setting IP..."
                && window.scan_status->text().startsWith("Scan ");
        };
    } else {
        QTextStream(stderr) << "unknown state " << state << "\n";
        return 2;
    }

    // Two timers: a timer does not fire again while its own slot runs a box's loop.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] { confirm_questions(); });
    answer.start(CHILD_POLL_MS);
    QTimer poll;
    bool said = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!said && reached()) {
            said = true;
            say(REACHED);
        }
    });
    poll.start(CHILD_POLL_MS);
    QTimer::singleShot(0, [&] { begin(); });

    QSocketNotifier orders(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&orders, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            orders.setEnabled(false);
            return;
        }
        if (QByteArray(buffer, static_cast<int>(n)).contains(CLOSE)) {
            poll.stop();
            answer.stop();
            say(CLOSING);
            window.close();
        }
    });
    return app.exec();
}

// ---- The parent: the units, and the checks. ----

bool wait_for_line(QProcess &child, const QByteArray &line, QByteArray *seen, int bound_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!seen->split('\n').contains(line)) {
        if (child.state() == QProcess::NotRunning || clock.elapsed() > bound_ms)
            return false;
        child.waitForReadyRead(100);
        *seen += child.readAllStandardOutput();
    }
    return true;
}
} // namespace

class TestShutdown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void closing_ends_the_program_data();
    void closing_ends_the_program();
};

void TestShutdown::closing_ends_the_program_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("unit_faults"); // one simulated unit per entry ("" none)
    QTest::addColumn<int>("wait_for_command"); // a frame the units must have seen first; 0 none

    QTest::newRow("scanning") << "scanning" << QStringList { "", "" } << 0;
    QTest::newRow("single change connecting") << "single-connecting" << QStringList {} << 0;
    QTest::newRow("batch in a 5 s exchange")
        << "batch-exchange" << QStringList { "get-timeout" } << int(TCP_CMD_NET_CONFIG_GET);
    QTest::newRow("batch prompt open") << "batch-prompt" << QStringList { "" } << 0;
    QTest::newRow("all at once") << "all" << QStringList { "" } << 0;
}

void TestShutdown::closing_ends_the_program()
{
    QFETCH(QString, state);
    QFETCH(QStringList, unit_faults);
    QFETCH(int, wait_for_command);

    SimSegment sim;
    sim.set_reboot_ms(SIM_REBOOT_MS);
    QList<SimUnitConfig> units;
    for (int n = 0; n < unit_faults.size(); ++n) {
        units.append(make_sim_unit(n, UNITS_BASE));
        if (!unit_faults[n].isEmpty())
            units.last().faults.insert(*sim_fault_from_name(unit_faults[n]));
    }
    QString error;
    QVERIFY2(start_units(sim, units, &error), qPrintable(error));

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { CHILD_FLAG, state });
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    QByteArray out;
    const bool reached = wait_for_line(child, REACHED, &out, REACH_BOUND_MS);
    QVERIFY2(reached,
        qPrintable(
            "state not reached; stderr: " + QString::fromLocal8Bit(child.readAllStandardError())));
    if (wait_for_command != 0)
        QTRY_VERIFY_WITH_TIMEOUT(commands_received(sim).contains(wait_for_command), REACH_BOUND_MS);

    QElapsedTimer clock;
    clock.start();
    child.write(CLOSE + '\n');
    const bool ended = child.waitForFinished(EXIT_BOUND_MS);
    const qint64 took = clock.elapsed();
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    out += child.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(ended, qPrintable("still running after the close; stderr: " + err));
    QVERIFY2(out.split('\n').contains(CLOSING), out.constData());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable("crashed; stderr: " + err));
    QVERIFY2(child.exitCode() == 0,
        qPrintable(QStringLiteral("exit code %1; stderr: %2").arg(child.exitCode()).arg(err)));
    QVERIFY2(!err.contains("QThread: Destroyed"), qPrintable(err));
    QVERIFY2(!err.contains("Sanitizer") && !err.contains("runtime error"), qPrintable(err));
    qInfo("the program ended %lld ms after the close", took);
    QVERIFY2(took < EXIT_LIMIT_MS,
        qPrintable(QStringLiteral("the program took %1 ms to end after the close").arg(took)));
}

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], CHILD_FLAG) == 0)
        return child_main(argc, argv);
    QCoreApplication app(argc, argv);
    register_device_metatypes();
    TestShutdown test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shutdown.moc"
