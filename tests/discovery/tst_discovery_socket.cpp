// DiscoverySocket on the fixed ports; runs in a private network namespace.
#include "discovery/discovery_datagram.h"
#include "discovery/discovery_socket.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <thread>

namespace {
// Generous: only there to catch a hang.
constexpr int HANG_BOUND_MS = 3000;

// The text of the ProtocolError that f throws; empty when it throws none.
template<typename F> QString failure_of(F f)
{
    // Only ProtocolError is caught; any other exception leaves failure_of and fails the test
    // function. An error whose what() is empty also gives an empty string.
    try {
        f();
    } catch (const ProtocolError &e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}
} // namespace

class TestDiscoverySocket : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void open_shares_the_port();
    void bind_refused_when_port_held_without_reuse();
    void request_is_broadcast_to_the_subnet();
    void unusable_subnet_is_refused_data();
    void unusable_subnet_is_refused();
    void receive_gives_data_and_sender();
    void receive_drains_queued_datagrams_without_waiting();
    void receive_times_out_without_error();
    void receive_sees_stop();
};

void TestDiscoverySocket::open_shares_the_port()
{
    // Both constructors must succeed on the same port. A throw from the second would end the test,
    // so this passes only while DiscoverySocket lets a second socket bind that port.
    const DiscoverySocket a;
    const DiscoverySocket b; // a second socket on 8082
    // The size granted may differ from DISCOVERY_RECEIVE_BUFFER_BYTES, so only a positive value is
    // required, and both sizes are printed.
    QVERIFY(a.receive_buffer_size() > 0);
    qInfo("receive buffer granted: %d KiB (asked %d KiB)", a.receive_buffer_size() / 1024,
        DISCOVERY_RECEIVE_BUFFER_BYTES / 1024);
}

void TestDiscoverySocket::bind_refused_when_port_held_without_reuse()
{
    QUdpSocket holder;
    // DontShareAddress makes the port exclusive, so the DiscoverySocket built next cannot bind it.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, DISCOVERY_PORT, QAbstractSocket::DontShareAddress));
    // The socket is built and destroyed inside the lambda, so the ProtocolError from its
    // constructor is what failure_of reports.
    const QString error = failure_of([] { DiscoverySocket socket; });
    QVERIFY2(error.contains("8082"), qPrintable(error));
#ifdef Q_OS_LINUX
    // /proc shows who holds it: here, this test program.
    QFile comm("/proc/self/comm");
    QVERIFY(comm.open(QIODevice::ReadOnly));
    // The expected suffix is the process name from /proc/self/comm, trimmed of its newline,
    // followed by the PID in parentheses.
    const QString held_by = "; held by " + QString::fromUtf8(comm.readAll()).trimmed()
        + QString(" (process %1)").arg(QCoreApplication::applicationPid());
    QVERIFY2(error.endsWith(held_by), qPrintable(error));
#endif
}

void TestDiscoverySocket::request_is_broadcast_to_the_subnet()
{
    QUdpSocket unit;
    // ShareAddress lets this socket bind the request's destination port even if another socket
    // holds it too.
    QVERIFY(unit.bind(QHostAddress::AnyIPv4, DISCOVERY_SEND_PORT, QAbstractSocket::ShareAddress));
    DiscoverySocket socket;
    // A refused SO_BROADCAST would make this send fail with "permission denied".
    const QString error = failure_of([&] { socket.send_request("10.10.10"); });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(unit.hasPendingDatagrams(), HANG_BOUND_MS);
    const QNetworkDatagram got = unit.receiveDatagram();
    // The payload must equal discovery_request_bytes, arrive addressed to the subnet's .255
    // broadcast, and come from DISCOVERY_PORT.
    QCOMPARE(got.data(), discovery_request_bytes());
    QCOMPARE(got.destinationAddress().toString(), QString("10.10.10.255"));
    QCOMPARE(got.senderPort(), int(DISCOVERY_PORT));
}

void TestDiscoverySocket::unusable_subnet_is_refused_data()
{
    QTest::addColumn<QString>("subnet");
    QTest::newRow("letters") << "10.10.x";
    QTest::newRow("host name") << "localhost";
    QTest::newRow("four octets") << "10.10.10.0";
    QTest::newRow("empty") << "";
}

void TestDiscoverySocket::unusable_subnet_is_refused()
{
    QFETCH(QString, subnet);
    DiscoverySocket socket;
    const QString error = failure_of([&] { socket.send_request(subnet); });
    // The message quotes the subnet verbatim; for the empty row that is two adjacent quote
    // characters.
    QVERIFY2(error.contains('"' + subnet + '"'), qPrintable(error));
}

void TestDiscoverySocket::receive_gives_data_and_sender()
{
    DiscoverySocket socket;
    // The sender is not the address sent to. Loopback, because Wine sends a socket bound to
    // another local address from its interface's first address.
    QUdpSocket unit;
    // Port 0 lets the system pick any free port; only the address matters for the sender check.
    QVERIFY(unit.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QCOMPARE(unit.writeDatagram("hello", QHostAddress("10.10.10.1"), DISCOVERY_PORT), qint64(5));

    QByteArray data;
    QString sender;
    QVERIFY(socket.receive(&data, &sender, HANG_BOUND_MS));
    QCOMPARE(data, QByteArray("hello"));
    QCOMPARE(sender, QString("127.0.0.1"));
}

void TestDiscoverySocket::receive_drains_queued_datagrams_without_waiting()
{
    constexpr int BURST = 300;
    DiscoverySocket socket;
    QUdpSocket unit;
    // All 300 datagrams are queued before the first receive, so each receive finds data already
    // waiting.
    for (int i = 0; i < BURST; ++i)
        unit.writeDatagram(QByteArray::number(i), QHostAddress::LocalHost, DISCOVERY_PORT);

    // With nothing left to wait for, a zero time-out still returns every queued datagram.
    QByteArray data;
    QString sender;
    int received = 0;
    const QString error = failure_of([&] {
        // Each payload carries its index, so the comparison also checks arrival order. A failing
        // QCOMPARE returns from the lambda only, which leaves received short of BURST for the
        // check below.
        while (socket.receive(&data, &sender, 0))
            QCOMPARE(data, QByteArray::number(received++));
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(received, BURST);
}

void TestDiscoverySocket::receive_times_out_without_error()
{
    DiscoverySocket socket;
    QByteArray data;
    QString sender;
    // Starts true, so the check below proves that receive actually returned false.
    bool got = true;
    const QString error = failure_of([&] { got = socket.receive(&data, &sender, 100); });
    QVERIFY(!got);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestDiscoverySocket::receive_sees_stop()
{
    DiscoverySocket socket;
    StopToken stop;
    std::thread stopper([&stop] {
        // The stop comes 100 ms in, far inside the 60 s time-out given to receive.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    QElapsedTimer timer;
    timer.start();
    QByteArray data;
    QString sender;
    bool got = true;
    const QString error
        = failure_of([&] { got = socket.receive(&data, &sender, 60 * 1000, &stop); });
    const qint64 took = timer.elapsed();
    // Joined before any QVERIFY can return early, since destroying a joinable std::thread calls
    // std::terminate.
    stopper.join();
    QVERIFY(!got);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Finishing under HANG_BOUND_MS shows that receive ended on the stop token rather than waiting
    // out its 60 s.
    QVERIFY2(took < HANG_BOUND_MS, qPrintable(QString("stop seen after %1 ms").arg(took)));
}

QTEST_GUILESS_MAIN(TestDiscoverySocket)
#include "tst_discovery_socket.moc"
