// Start Scan on a computer with the units' subnet on two interfaces: the log says so once,
// in the error colour; with one interface it adds nothing. Runs in a private network
// namespace (v0 holds 10.10.10.1/24; the test gives v1 an address on the same subnet).
#include "support/window_probe.h"

#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {
const char RED[] = "#c62828";
const QString NOTE
    = QStringLiteral("10.10.10.x is on 2 interfaces: v0, v1; replies may come through either");
// Two scan cycles take about 4 s; only a hang runs into this.
constexpr int CYCLES_MS = 15000;

bool ip(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("ip"), args) == 0;
}
} // namespace

class TestScanInterfaces : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void one_interface_adds_nothing();
    void two_interfaces_noted_once();

private:
    // Starts a scan, lets two cycles pass, stops it.
    void scan_two_cycles(IPConfigTool &w);
};

void TestScanInterfaces::scan_two_cycles(IPConfigTool &w)
{
    w.btn_scan->click();
    ContinuousScanner *scanner = current_scanner(w);
    QVERIFY(scanner);
    QSignalSpy cycles(scanner, &ContinuousScanner::cycle_complete);
    QTRY_VERIFY_WITH_TIMEOUT(cycles.size() >= 2, CYCLES_MS);
    w.btn_scan->click();
}

void TestScanInterfaces::one_interface_adds_nothing()
{
    IPConfigTool w;
    const int before = log_entries(w).size();
    scan_two_cycles(w);
    QCOMPARE(log_count(w, "interfaces:"), 0);
    QCOMPARE(log_count(w, "No network interface"), 0);
    // "Scanning started..." is the one line a scan start adds.
    QCOMPARE(log_entries(w).size(), before + 1);
}

void TestScanInterfaces::two_interfaces_noted_once()
{
    QVERIFY(ip({ "addr", "add", "10.10.10.2/24", "dev", "v1" }));
    IPConfigTool w;
    scan_two_cycles(w);
    ip({ "addr", "del", "10.10.10.2/24", "dev", "v1" });
    QCOMPARE(log_count(w, NOTE), 1);
    for (const LogEntry &e : log_entries(w))
        if (e.text.contains(NOTE))
            QCOMPARE(e.colour, QString(RED));
}

QTEST_MAIN(TestScanInterfaces)
#include "tst_scan_interfaces.moc"
