#pragma once

// A throwaway PostgreSQL server for one test run: its own cluster in a temporary folder,
// reachable only through a Unix socket in that folder (listen_addresses=''), password
// authentication on. The server refuses to run as root, so under root it runs as an
// unprivileged user. It is stopped by the destructor, and should the test die first,
// the kernel signals it (setpriv --pdeathsig), so no server outlives its test.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class PostgresServer
{
public:
    PostgresServer() = default;
    ~PostgresServer();
    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // Makes the cluster. False with *skip set when this machine cannot run a server (no
    // binaries, root without an unprivileged user), or with *error when making it failed.
    bool make_cluster(QString *skip, QString *error);
    // Starts the server and waits until it accepts connections.
    bool start(QString *error);
    // Fast shutdown, then SIGKILL if need be; returns once the server has ended.
    void stop();
    bool running() const;

    QString socket_dir() const;
    static constexpr int PORT = 5432; // only names the socket file in socket_dir()
    static constexpr const char *USER = "recorder";
    static constexpr const char *PASSWORD = "pw-7f3a9c1e";
    static constexpr const char *DATABASE = "postgres";

private:
    bool _run(const QString &program, const QStringList &args, QString *output);
    QStringList _as_server_user(const QString &program, const QStringList &args) const;
    QStringList _postmaster_lines() const;
    QString _postmaster_status() const;

    QString _bin;
    std::unique_ptr<QTemporaryDir> _dir;
    bool _drop_root = false;
    uint _uid = 0;
    uint _gid = 0;
    std::unique_ptr<QProcess> _server;
};
