// The headless program's "listen": a streaming simulated unit's data counted on the port its
// record names; no stream; a port another socket holds, with and without sharing, which
// keeps receiving; a remote address that is not this computer. Runs in a private network
// namespace, where 10.10.10.1 is the address of interface v0.
#include "cli_support.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

namespace {
const QString UNIT_IP = QStringLiteral("10.10.10.70");
const QString HERE = QStringLiteral("10.10.10.1");
constexpr quint16 DATA_PORT = 7101;
} // namespace

class TestCliListen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void counts_the_stream();
    void nothing_without_a_stream();
    void leaves_a_held_port_to_its_holder_data();
    void leaves_a_held_port_to_its_holder();
    void remote_address_elsewhere();

private:
    void start_unit(bool stream, const QString &remote_ip = HERE);
    CliRun listen();

    std::unique_ptr<SimSegment> sim;
};

void TestCliListen::init()
{
    sim = std::make_unique<SimSegment>();
}

void TestCliListen::cleanup()
{
    sim.reset();
}

void TestCliListen::start_unit(bool stream, const QString &remote_ip)
{
    SimUnitConfig unit = make_sim_unit(0, UNIT_IP);
    unit.remote_ip = remote_ip;
    unit.remote_udp_port = DATA_PORT;
    sim->add_unit(unit);
    sim->set_stream(stream);
    QString error;
    QVERIFY2(sim->start(&error), qPrintable(error));
}

CliRun TestCliListen::listen()
{
    return run_cli({ "listen", "--ip", UNIT_IP, "--seconds", "1" });
}

void TestCliListen::counts_the_stream()
{
    start_unit(true);
    const CliRun r = listen();
    QVERIFY2(r.exit_code == 0, qPrintable(r.err + r.out));
    const QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("Data arrives from " + UNIT_IP + " on UDP port 7101: "),
        qPrintable(lines[0]));
    // One datagram every 10 ms: far more than a handful, never more than a few hundred.
    const double rate = lines[0].section(": ", 1).section(' ', 0, 0).toDouble();
    QVERIFY2(rate > 20 && rate < 300, qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(" bytes/s ("), qPrintable(lines[0]));
    QCOMPARE(lines[1], "The unit's record says it sends to " + HERE + ":7101, this computer (v0)");
}

void TestCliListen::nothing_without_a_stream()
{
    start_unit(false);
    const CliRun r = listen();
    QCOMPARE(r.exit_code, 1);
    const QString out = QString::fromUtf8(r.out);
    QVERIFY2(out.startsWith("Nothing arrived from " + UNIT_IP + " on UDP port 7101 in "),
        qPrintable(out));
}

void TestCliListen::leaves_a_held_port_to_its_holder_data()
{
    QTest::addColumn<bool>("shared");
    QTest::newRow("without sharing") << false;
    QTest::newRow("shared") << true;
}

void TestCliListen::leaves_a_held_port_to_its_holder()
{
    QFETCH(bool, shared);
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, DATA_PORT,
        shared ? QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint
               : QAbstractSocket::DontShareAddress));
    start_unit(true);
    CliProcess p({ "listen", "--ip", UNIT_IP, "--seconds", "1" });
    int received = 0;
    QObject::connect(&holder, &QUdpSocket::readyRead, [&] {
        while (holder.hasPendingDatagrams())
            received += holder.receiveDatagram().isValid() ? 1 : 0;
    });
    QCOMPARE(p.finish(), 1);
    const QString expected = QStringLiteral("UDP port 7101 is already open in tst_cli_listen "
                                            "(process %1): ")
                                 .arg(QCoreApplication::applicationPid());
    QVERIFY2(QString::fromUtf8(p.out).startsWith(expected), p.out.constData());
    // The program holding the port went on receiving the unit's data throughout.
    QVERIFY2(received > 50, qPrintable(QString::number(received)));
}

void TestCliListen::remote_address_elsewhere()
{
    start_unit(true, QStringLiteral("10.10.99.99"));
    const CliRun r = listen();
    QCOMPARE(r.exit_code, 1);
    QVERIFY2(r.out.startsWith("Nothing arrived"), r.out.constData());
    QVERIFY2(r.out.contains("The unit's record says it sends to 10.10.99.99:7101, not this "
                            "computer"),
        r.out.constData());
}

QTEST_GUILESS_MAIN(TestCliListen)
#include "tst_cli_listen.moc"
