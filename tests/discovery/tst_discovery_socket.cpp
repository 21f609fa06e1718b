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
    DiscoverySocket a, b;
    QString error;
    QVERIFY2(a.open(&error), qPrintable(error));
    QVERIFY2(b.open(&error), qPrintable("second socket on 8082: " + error));
    QVERIFY(a.receive_buffer_size() > 0);
    qInfo("receive buffer granted: %d KiB (asked %d KiB)", a.receive_buffer_size() / 1024,
        DISCOVERY_RECEIVE_BUFFER_BYTES / 1024);
}

void TestDiscoverySocket::bind_refused_when_port_held_without_reuse()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, DISCOVERY_PORT, QAbstractSocket::DontShareAddress));
    DiscoverySocket socket;
    QString error;
    QVERIFY(!socket.open(&error));
    QVERIFY2(error.contains("8082"), qPrintable(error));
    QVERIFY2(!socket.send_request("10.10.10", &error), "a socket that failed to open sends");
}

void TestDiscoverySocket::request_is_broadcast_to_the_subnet()
{
    QUdpSocket unit;
    QVERIFY(unit.bind(QHostAddress::AnyIPv4, DISCOVERY_SEND_PORT, QAbstractSocket::ShareAddress));
    DiscoverySocket socket;
    QString error;
    QVERIFY2(socket.open(&error), qPrintable(error));
    // A refused SO_BROADCAST would make this send fail with "permission denied".
    QVERIFY2(socket.send_request("10.10.10", &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(unit.hasPendingDatagrams(), HANG_BOUND_MS);
    const QNetworkDatagram got = unit.receiveDatagram();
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
    QString error;
    QVERIFY2(socket.open(&error), qPrintable(error));
    QVERIFY(!socket.send_request(subnet, &error));
    QVERIFY2(error.contains('"' + subnet + '"'), qPrintable(error));
}

void TestDiscoverySocket::receive_gives_data_and_sender()
{
    DiscoverySocket socket;
    QString error;
    QVERIFY2(socket.open(&error), qPrintable(error));
    QUdpSocket unit;
    QVERIFY(unit.bind(QHostAddress("10.10.10.77"), 0));
    QCOMPARE(unit.writeDatagram("hello", QHostAddress("10.10.10.1"), DISCOVERY_PORT), qint64(5));

    QByteArray data;
    QString sender;
    QVERIFY2(socket.receive(&data, &sender, HANG_BOUND_MS, nullptr, &error), qPrintable(error));
    QCOMPARE(data, QByteArray("hello"));
    QCOMPARE(sender, QString("10.10.10.77"));
}

void TestDiscoverySocket::receive_drains_queued_datagrams_without_waiting()
{
    constexpr int BURST = 300;
    DiscoverySocket socket;
    QString error;
    QVERIFY2(socket.open(&error), qPrintable(error));
    QUdpSocket unit;
    for (int i = 0; i < BURST; ++i)
        unit.writeDatagram(QByteArray::number(i), QHostAddress::LocalHost, DISCOVERY_PORT);

    // With nothing left to wait for, a zero time-out still returns every queued datagram.
    QByteArray data;
    QString sender;
    int received = 0;
    while (socket.receive(&data, &sender, 0, nullptr, &error))
        QCOMPARE(data, QByteArray::number(received++));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(received, BURST);
}

void TestDiscoverySocket::receive_times_out_without_error()
{
    DiscoverySocket socket;
    QString error;
    QVERIFY2(socket.open(&error), qPrintable(error));
    QByteArray data;
    QString sender;
    QVERIFY(!socket.receive(&data, &sender, 100, nullptr, &error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestDiscoverySocket::receive_sees_stop()
{
    DiscoverySocket socket;
    QString error;
    QVERIFY2(socket.open(&error), qPrintable(error));
    std::atomic<bool> stop { false };
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.store(true);
    });
    QElapsedTimer timer;
    timer.start();
    QByteArray data;
    QString sender;
    const bool got = socket.receive(&data, &sender, 60 * 1000, &stop, &error);
    const qint64 took = timer.elapsed();
    stopper.join();
    QVERIFY(!got);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(took < HANG_BOUND_MS, qPrintable(QString("stop seen after %1 ms").arg(took)));
}

QTEST_GUILESS_MAIN(TestDiscoverySocket)
#include "tst_discovery_socket.moc"
