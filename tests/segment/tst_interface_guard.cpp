// unit-sim --interface moves interface addresses and answers other hosts, so it refuses
// to run anywhere but in a namespace made by "ip netns add". This test runs in the
// unnamed namespace of tests/netns/run-in-netns, where the units' address is local.
#include <QProcess>
#include <QtTest>

class TestInterfaceGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refused_outside_a_named_namespace();
};

void TestInterfaceGuard::refused_outside_a_named_namespace()
{
    QProcess sim;
    sim.start(QStringLiteral(UNIT_SIM_PROGRAM),
        { "--base-ip", "10.10.10.11", "--interface", "v0", "--reboot-ms", "0" });
    const bool ended = sim.waitForFinished(10000);
    if (!ended) {
        sim.kill();
        sim.waitForFinished();
    }
    const QString err = QString::fromLocal8Bit(sim.readAllStandardError());
    QVERIFY2(ended, "unit-sim started with --interface outside a named namespace");
    QCOMPARE(sim.exitCode(), 2);
    QVERIFY2(err.contains("ip netns add"), qPrintable(err));
}

QTEST_GUILESS_MAIN(TestInterfaceGuard)
#include "tst_interface_guard.moc"
