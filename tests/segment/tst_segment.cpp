// The tool on a segment of real hosts (tests/segment/run-segment): its own network
// namespace at 10.10.10.2, each simulated unit a host of its own behind a bridge. A scan,
// a single change and a batch of three go across it; the units' journals and interface
// addresses show what reached them.
#include "app/ip_config_tool.h"
#include "assignment/batch_ip_worker.h"
#include "protocol/frame.h"
#include "support/modal.h"
#include "support/sim_journal.h"
#include "support/window_probe.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

namespace {
const QString TOOL_IP = QStringLiteral("10.10.10.2");
const QString SINGLE_NEW_IP = QStringLiteral("10.10.10.21");
const QString BATCH_BASE = QStringLiteral("10.10.10.101");
// Bounds that only a hang reaches: a cycle takes about two seconds, a unit's change about
// one, a batch unit about three.
constexpr int SCAN_BOUND_MS = 20000;
constexpr int CHANGE_BOUND_MS = 30000;
constexpr int BATCH_BOUND_MS = 90000;

struct Unit
{
    QString ns; // its network namespace
    QString port; // its bridge port, in the bridge's namespace
    QString ip; // where it started
    QString journal; // its unit-sim journal (JSON lines)
    QString serial;
};

// A command in another namespace of the segment, through iproute2's -n.
QString ip_in(const QString &ns, const QStringList &args, bool *ok = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("ip"), QStringList { "-n", ns } + args);
    const bool done
        = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = done;
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
}

// The IPv4 addresses on the unit's own interface, as "a.b.c.d/len".
QStringList interface_addresses(const Unit &unit)
{
    QStringList out;
    const QStringList lines = ip_in(unit.ns, { "-4", "-o", "addr", "show", "dev", "eth0" })
                                  .split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList words = line.simplified().split(' ');
        const int at = words.indexOf("inet");
        if (at >= 0 && at + 1 < words.size())
            out << words[at + 1];
    }
    return out;
}

int row_with_ip(const IPConfigTool &w, const QString &ip)
{
    for (int row = 0; row < w.device_table->rowCount(); ++row) {
        if (cell(w, row, COL_IP) == ip)
            return row;
    }
    return -1;
}

bool all_online_at(const IPConfigTool &w, const QStringList &ips)
{
    if (w.device_table->rowCount() != ips.size())
        return false;
    for (const QString &ip : ips) {
        const int row = row_with_ip(w, ip);
        if (row < 0 || cell(w, row, COL_STATUS) != "Online")
            return false;
    }
    return true;
}
} // namespace

class TestSegment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void scan_finds_every_host();
    void single_change_moves_a_unit();
    void batch_of_three_one_at_a_time();

private:
    // Plugs or unplugs a unit's cable: its bridge port up or down.
    void plug(int unit, bool in);
    // Scans until every unit is listed online at these addresses, then stops.
    bool scan_shows(const QStringList &ips, QString *why);

    QString _bridge_ns;
    QList<Unit> _units;
    IPConfigTool *_window = nullptr;
};

void TestSegment::initTestCase()
{
    QApplication::setStyle("Fusion");
    _bridge_ns = qEnvironmentVariable("SEGMENT_BRIDGE_NS");
    const QStringList units = qEnvironmentVariable("SEGMENT_UNITS").split(',', Qt::SkipEmptyParts);
    QVERIFY2(!_bridge_ns.isEmpty() && !units.isEmpty(),
        "run through tests/segment/run-segment, which builds the segment");
    for (const QString &u : units) {
        const QStringList f = u.split(':');
        QCOMPARE(f.size(), 4);
        _units.append({ f[0], f[1], f[2], f[3], QString() });
        _units.last().serial = QStringLiteral("SEG%1").arg(_units.size(), 4, 10, QLatin1Char('0'));
    }
    QVERIFY2(_units.size() >= 3, "a batch of three needs three units");
    _window = new IPConfigTool;
    _window->show();
}

void TestSegment::plug(int unit, bool in)
{
    bool ok = false;
    const QString out
        = ip_in(_bridge_ns, { "link", "set", _units[unit].port, in ? "up" : "down" }, &ok);
    QVERIFY2(ok, qPrintable(out));
}

bool TestSegment::scan_shows(const QStringList &ips, QString *why)
{
    IPConfigTool &w = *_window;
    w.btn_scan->click();
    const bool shown = QTest::qWaitFor([&] { return all_online_at(w, ips); }, SCAN_BOUND_MS);
    w.btn_scan->click();
    if (!shown) {
        QStringList rows;
        for (int row = 0; row < w.device_table->rowCount(); ++row)
            rows << cell(w, row, COL_IP) + ' ' + cell(w, row, COL_STATUS);
        *why = "expected " + ips.join(", ") + " online; table: " + rows.join(", ");
    }
    return shown;
}

void TestSegment::scan_finds_every_host()
{
    QStringList ips;
    for (const Unit &u : _units)
        ips << u.ip;
    QString why;
    QVERIFY2(scan_shows(ips, &why), qPrintable(why));
    for (const Unit &u : _units) {
        const int row = row_with_ip(*_window, u.ip);
        QCOMPARE(cell(*_window, row, COL_SERIAL), u.serial);
        // The request crossed the bridge from the tool's host: a real broadcast.
        bool from_tool = false;
        for (const QJsonObject &e : journal_of(journal_file(u.journal), "discovery"))
            from_tool = from_tool || e.value("from").toString() == TOOL_IP;
        QVERIFY2(from_tool, qPrintable(u.ns + " heard no request from " + TOOL_IP));
    }
}

void TestSegment::single_change_moves_a_unit()
{
    IPConfigTool &w = *_window;
    const Unit &unit = _units[0];
    const int row = row_with_ip(w, unit.ip);
    QVERIFY(row >= 0);
    w.device_table->clearSelection();
    w.device_table->selectRow(row);
    w.single_ip->setText(SINGLE_NEW_IP);
    {
        ModalAnswerer confirm(QMessageBox::Yes);
        w.set_single_ip();
        QCOMPARE(confirm.seen().size(), 1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        log_count(w,
            QStringLiteral("[OK] IP changed: ") + unit.ip + QStringLiteral(" → ") + SINGLE_NEW_IP)
            == 1,
        CHANGE_BOUND_MS);
    QCOMPARE(commands_received(journal_file(unit.journal)),
        (QList<int> { TCP_CMD_NET_CONFIG_GET, TCP_CMD_NET_CONFIG_SET, TCP_CMD_NET_CONFIG_SAVE_FLASH,
            TCP_CMD_RESET_DEVICE }));

    // The unit came back at its new address and took its interface there.
    QTRY_VERIFY_WITH_TIMEOUT(
        !journal_of(journal_file(unit.journal), "address").isEmpty(), CHANGE_BOUND_MS);
    const QJsonObject moved = journal_of(journal_file(unit.journal), "address").first();
    QCOMPARE(moved.value("old").toString(), unit.ip);
    QCOMPARE(moved.value("new").toString(), SINGLE_NEW_IP);
    // The journal has the new address as the unit restarts; "ip addr" moves it just after.
    QTRY_COMPARE_WITH_TIMEOUT(
        interface_addresses(unit), QStringList { SINGLE_NEW_IP + "/24" }, CHANGE_BOUND_MS);

    // Same row, same number, the new address.
    QStringList ips { SINGLE_NEW_IP };
    for (int i = 1; i < _units.size(); ++i)
        ips << _units[i].ip;
    QString why;
    QVERIFY2(scan_shows(ips, &why), qPrintable(why));
    QCOMPARE(row_with_ip(w, SINGLE_NEW_IP), row);
    QCOMPARE(cell(w, row, COL_SERIAL), unit.serial);
}

void TestSegment::batch_of_three_one_at_a_time()
{
    IPConfigTool &w = *_window;
    const int batch = 3;
    for (int i = 0; i < _units.size(); ++i)
        plug(i, i == 0);
    w.batch_base_ip->setText(BATCH_BASE);
    w.batch_count->setValue(batch);
    {
        ModalAnswerer confirm(QMessageBox::Yes);
        w.start_batch();
        QCOMPARE(confirm.seen().size(), 1);
    }
    auto *worker = w.findChild<BatchIPWorker *>();
    QVERIFY(worker);
    // The operator at each prompt, before it shows: unplug the unit just done, plug in
    // the next.
    QStringList plug_errors;
    connect(
        worker, &BatchIPWorker::wait_for_user, this,
        [this, &plug_errors](int index, int, const QString &) {
            for (const auto &[unit, in] : { std::pair<int, bool> { index - 1, false },
                     std::pair<int, bool> { index, true } }) {
                bool ok = false;
                const QString out = ip_in(
                    _bridge_ns, { "link", "set", _units[unit].port, in ? "up" : "down" }, &ok);
                if (!ok)
                    plug_errors << out;
            }
        },
        Qt::DirectConnection);
    ModalAnswerer operator_answers(QMessageBox::Ok);
    QTRY_VERIFY_WITH_TIMEOUT(log_count(w, "Batch complete: ") == 1, BATCH_BOUND_MS);
    QVERIFY2(plug_errors.isEmpty(), qPrintable(plug_errors.join('\n')));
    QVERIFY2(log_count(w, QStringLiteral("Batch complete: %1 OK, 0 FAIL").arg(batch)) == 1,
        qPrintable(w.log_box->toPlainText()));

    QStringList ips;
    for (int i = 0; i < _units.size(); ++i) {
        plug(i, true);
        const Unit &unit = _units[i];
        if (i >= batch) {
            ips << unit.ip;
            continue;
        }
        const QString target = QStringLiteral("10.10.10.%1").arg(101 + i);
        ips << target;
        QTRY_VERIFY_WITH_TIMEOUT(!journal_of(journal_file(unit.journal), "address").isEmpty()
                && journal_of(journal_file(unit.journal), "address").last().value("new").toString()
                    == target,
            CHANGE_BOUND_MS);
        QTRY_COMPARE_WITH_TIMEOUT(
            interface_addresses(unit), QStringList { target + "/24" }, CHANGE_BOUND_MS);
    }
    // Every unit under its new address in its own row; no row added.
    const int rows = w.device_table->rowCount();
    QString why;
    QVERIFY2(scan_shows(ips, &why), qPrintable(why));
    QCOMPARE(w.device_table->rowCount(), rows);
    QCOMPARE(log_count(w, "[NEW #"), _units.size());
}

QTEST_MAIN(TestSegment)
#include "tst_segment.moc"
