#pragma once

// Shared by the tests of the headless program: running it as a process (to its end, or
// started and watched), and reading its JSON output.

#include "discovery/discovery_datagram.h"
#include "support/sim_journal.h"
#include "tools/unit-sim/sim_segment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <csignal>

inline const QString CLI = QStringLiteral(CLI_PROGRAM);
// Bounds that only catch a hang.
constexpr int CLI_HANG_MS = 60000;

struct CliRun
{
    int exit_code = -1; // -1: crashed or did not finish
    QByteArray out;
    QString err;
};

// Runs the program to its end with `input` on its standard input (then closed: no terminal).
inline CliRun run_cli(const QStringList &args, const QByteArray &input = QByteArray())
{
    QProcess p;
    p.start(CLI, args);
    CliRun r;
    if (!p.waitForStarted(CLI_HANG_MS)) {
        r.err = QStringLiteral("did not start");
        return r;
    }
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(CLI_HANG_MS)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("did not finish; stderr: ") + p.readAllStandardError();
        return r;
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A started program whose standard error is collected as it comes.
class CliProcess
{
public:
    explicit CliProcess(const QStringList &args)
    {
        process.setInputChannelMode(QProcess::ManagedInputChannel);
        QObject::connect(&process, &QProcess::readyReadStandardError,
            [this] { err += QString::fromUtf8(process.readAllStandardError()); });
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
            [this] { out += process.readAllStandardOutput(); });
        process.start(CLI, args);
        process.waitForStarted(CLI_HANG_MS);
    }
    ~CliProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    void interrupt() { ::kill(pid_t(process.processId()), SIGINT); }
    bool stderr_shows(const QString &text, int bound_ms = CLI_HANG_MS)
    {
        return QTest::qWaitFor([&] { return err.contains(text); }, bound_ms);
    }
    // The exit code once ended by itself, -1 after a crash or a hang.
    int finish(int bound_ms = CLI_HANG_MS)
    {
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, bound_ms))
            return -1;
        err += QString::fromUtf8(process.readAllStandardError());
        out += process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QProcess process;
    QString err;
    QByteArray out;
};

// The provisioning record at `path`, as the program prints it.
inline QJsonArray record_rows(const QString &path)
{
    const CliRun r = run_cli({ "record", "--format", "json", "--record", path });
    return r.exit_code == 0 ? QJsonDocument::fromJson(r.out).array() : QJsonArray();
}
