// --help and --version of the programs, with no display at all: help2man builds the
// manual pages from them at build time, where there may be none. The simulator names
// itself as started, which is brelvix-unit-sim once installed.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Upper bound for each child program to exit, in milliseconds (10 s).
constexpr int HANG_BOUND_MS = 10000;
}

class TestProgramInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void answers_without_display_data();
    void answers_without_display();

private:
    // Holds the symlink that gives the simulator its installed name; the directory goes away with
    // the test object.
    QTemporaryDir _dir;
};

void TestProgramInfo::initTestCase()
{
    QVERIFY2(_dir.isValid(), qPrintable(_dir.errorString()));
    // The link points at the build's simulator path but carries the installed file name. The row
    // that runs it expects that name in the output.
    QVERIFY2(QFile::link(QStringLiteral(UNIT_SIM_PROGRAM), _dir.filePath("brelvix-unit-sim")),
        "cannot link the simulator under its installed name");
}

void TestProgramInfo::answers_without_display_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("first_line");
    // Version and program paths come from build-time macros, so every expected first line follows
    // the build's version.
    const QString version = QStringLiteral(IPCONFIG_VERSION);
    const QString window = QStringLiteral(IPCONFIG_PROGRAM);
    const QString sim = QStringLiteral(UNIT_SIM_PROGRAM);
    const QString installed_sim = _dir.filePath("brelvix-unit-sim");
    QTest::newRow("window --version") << window << "--version"
                                      << "brelvix-ipconfig " + version;
    QTest::newRow("headless --version") << QStringLiteral(CLI_PROGRAM) << "--version"
                                        << "brelvix-ipconfig-cli " + version;
    QTest::newRow("window --help") << window << "--help"
                                   << "Usage: brelvix-ipconfig [OPTION]";
    QTest::newRow("simulator --version") << sim << "--version"
                                         << "unit-sim " + version;
    QTest::newRow("simulator --help") << sim << "--help"
                                      << "Usage: unit-sim [OPTIONS]";
    QTest::newRow("installed simulator --version") << installed_sim << "--version"
                                                   << "brelvix-unit-sim " + version;
    QTest::newRow("installed simulator --help") << installed_sim << "--help"
                                                << "Usage: brelvix-unit-sim [OPTIONS]";
}

void TestProgramInfo::answers_without_display()
{
    QFETCH(QString, program);
    QFETCH(QString, argument);
    QFETCH(QString, first_line);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removing the display variables and any forced Qt platform leaves the child no display to
    // connect to.
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        env.remove(QString::fromLatin1(name));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, { argument });
    // waitForFinished returns false both when the program could not start and when it runs past
    // the bound; either case fails the row.
    QVERIFY2(p.waitForFinished(HANG_BOUND_MS), "did not finish");
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // A non-zero exit code is reported together with whatever the program wrote to stderr.
    QVERIFY2(p.exitCode() == 0, qPrintable(QString("exit code %1: %2").arg(p.exitCode()).arg(err)));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    // Only the first line of output is compared, and the output must end with a line feed.
    QCOMPARE(out.section('\n', 0, 0), first_line);
    QVERIFY2(out.endsWith('\n'), "the last line has no line feed");
}

// QTEST_GUILESS_MAIN runs the test itself under a QCoreApplication, so it needs no display either.
QTEST_GUILESS_MAIN(TestProgramInfo)
#include "tst_program_info.moc"
