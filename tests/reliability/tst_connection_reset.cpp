// A unit that resets the command connection (TCP RST) mid-exchange, against one that
// closes it in order: the reset is a failure of the exchange, the close a missing reply.
#include "protocol/exchange.h"
#include "protocol/frame.h"
#include "protocol/net_config.h"
#include "support/sim_fixture.h"
#include "support/sim_journal.h"

#include <QJsonObject>
#include <QtTest>

namespace {
const QString UNIT_IP = QStringLiteral("10.10.10.11");
// The simulated unit is back quickly after the reset it goes through.
constexpr int REBOOT_MS = 100;
// Bounds that only a hang reaches.
constexpr int UP_AGAIN_MS = 10000;

QByteArray set_payload_for(CommandConnection &conn)
{
    const std::optional<NetConfig> config
        = protocol::_parse_net_config(tcp_send_recv(conn, TCP_CMD_NET_CONFIG_GET));
    return config ? protocol::_build_set_payload(readdressed(*config, { { 10, 10, 10, 111 } }))
                  : QByteArray();
}
} // namespace

class TestConnectionReset : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connection_cut_mid_exchange_data();
    void connection_cut_mid_exchange();
};

void TestConnectionReset::connection_cut_mid_exchange_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("restarts"); // journal event of the unit's restart, if any

    QTest::newRow("reset on SET") << int(SimFault::ResetOnSet) << int(TCP_CMD_NET_CONFIG_SET)
                                  << true << "reset";
    QTest::newRow("close on SAVE")
        << int(SimFault::CloseOnSave) << int(TCP_CMD_NET_CONFIG_SAVE_FLASH) << false << "";
}

void TestConnectionReset::connection_cut_mid_exchange()
{
    QFETCH(int, fault);
    QFETCH(int, command);
    QFETCH(bool, fails);
    QFETCH(QString, restarts);

    SimSegment sim;
    sim.set_reboot_ms(REBOOT_MS);
    SimUnitConfig unit = make_sim_unit(0, UNIT_IP);
    unit.faults.insert(static_cast<SimFault>(fault));
    QString error;
    QVERIFY2(start_units(sim, { unit }, &error), qPrintable(error));

    CommandConnection conn(UNIT_IP, TCP_DEFAULT_PORT);
    const QByteArray set_payload = set_payload_for(conn);
    QVERIFY2(!set_payload.isEmpty(), "the unit's configuration was read");
    if (command != TCP_CMD_NET_CONFIG_SET) {
        const std::optional<QByteArray> ack
            = tcp_send_recv(conn, TCP_CMD_NET_CONFIG_SET, set_payload);
        QVERIFY2(ack && ack->startsWith('\0'), "the write is accepted");
    }
    const QByteArray payload = command == TCP_CMD_NET_CONFIG_SET ? set_payload : QByteArray();

    QString failure;
    std::optional<QByteArray> reply;
    try {
        reply = tcp_send_recv(conn, static_cast<quint8>(command), payload);
    } catch (const ProtocolError &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (fails) {
        QVERIFY2(!failure.isEmpty(), "a reset must fail the exchange, not read as a close");
        QVERIFY2(failure.contains("reset", Qt::CaseInsensitive), qPrintable(failure));
        QVERIFY2(failure.contains(UNIT_IP), qPrintable(failure));
    } else {
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY2(!reply, "an orderly close before the header is no reply");
    }

    if (!restarts.isEmpty()) {
        // Nothing written: the unit comes back at its old address.
        QTRY_COMPARE_WITH_TIMEOUT(journal_of(sim, "up").size(), 1, UP_AGAIN_MS);
        QCOMPARE(journal_of(sim, restarts).size(), 1);
        QCOMPARE(journal_of(sim, "pending").size(), 0);
        QCOMPARE(sim.unit_ip(0), UNIT_IP);
        CommandConnection again(UNIT_IP, TCP_DEFAULT_PORT);
        QVERIFY(protocol::_parse_net_config(tcp_send_recv(again, TCP_CMD_NET_CONFIG_GET)));
    }
}

QTEST_GUILESS_MAIN(TestConnectionReset)
#include "tst_connection_reset.moc"
