#include "postgres_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {
// The unprivileged user the server runs as when the test runs as root.
const char SERVER_USER[] = "nobody";
// Only a hang reaches these: initdb takes a few seconds, a start about one.
constexpr int INITDB_BOUND_MS = 120000;
constexpr int START_BOUND_MS = 60000;
constexpr int STOP_BOUND_MS = 20000;
constexpr int READY_POLL_MS = 100;
// postmaster.pid: line 1 the server's PID, line 8 its state, "ready" once it accepts
// connections (what pg_ctl waits for).
constexpr int POSTMASTER_PID_LINE = 0;
constexpr int POSTMASTER_STATUS_LINE = 7;
const char POSTMASTER_READY[] = "ready";

// The newest installed server: on the PATH, or in Debian's versioned folders.
QString server_bin_dir()
{
    // The server's programs find each other beside the real file, not beside a link.
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    if (!initdb.isEmpty())
        return QFileInfo(QFileInfo(initdb).canonicalFilePath()).absolutePath();
    QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end(),
        [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &name : names) {
        const QString bin = versions.filePath(name + QStringLiteral("/bin"));
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable()
            && QFileInfo(bin + QStringLiteral("/postgres")).isExecutable())
            return bin;
    }
    return QString();
}

bool write_file(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | mode) && file.write(bytes) == bytes.size();
}
} // namespace

PostgresServer::~PostgresServer()
{
    stop();
}

QString PostgresServer::socket_dir() const
{
    return _dir ? _dir->path() : QString();
}

QStringList PostgresServer::_as_server_user(const QString &program, const QStringList &args) const
{
    // setpriv: the kernel sends the server SIGQUIT (immediate shutdown) should this
    // process die without stopping it; as root it also drops to the server's user.
    QStringList out = { QStringLiteral("--pdeathsig"), QStringLiteral("SIGQUIT") };
    if (_drop_root)
        out += { QStringLiteral("--reuid=%1").arg(_uid), QStringLiteral("--regid=%1").arg(_gid),
            QStringLiteral("--clear-groups") };
    return out + QStringList { QStringLiteral("--"), program } + args;
}

bool PostgresServer::_run(const QString &program, const QStringList &args, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(_dir->path()); // one the server's user may enter
    process.start(QStringLiteral("setpriv"), _as_server_user(program, args));
    const bool done = process.waitForFinished(INITDB_BOUND_MS);
    *output = QString::fromLocal8Bit(process.readAll());
    if (!done)
        process.kill();
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PostgresServer::make_cluster(QString *skip, QString *error)
{
    _bin = server_bin_dir();
    if (_bin.isEmpty()) {
        *skip = QStringLiteral("no PostgreSQL server binaries (initdb, postgres) installed");
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        *skip = QStringLiteral("setpriv (util-linux) is missing");
        return false;
    }
    _drop_root = ::geteuid() == 0;
    if (_drop_root) {
        const passwd *user = ::getpwnam(SERVER_USER);
        if (!user || user->pw_uid == 0) {
            *skip = QStringLiteral("running as root, and there is no unprivileged user '%1' "
                                   "for the server (which refuses root)")
                        .arg(QLatin1String(SERVER_USER));
            return false;
        }
        _uid = user->pw_uid;
        _gid = user->pw_gid;
    }
    _dir = std::make_unique<QTemporaryDir>();
    if (!_dir->isValid()) {
        *error = _dir->errorString();
        return false;
    }
    // A container may refuse to change the user even to root.
    QString output;
    if (!_run(QStringLiteral("true"), {}, &output)) {
        *skip = QStringLiteral("cannot run a program as the server's user: %1").arg(output);
        return false;
    }
    const QString password_file = _dir->filePath(QStringLiteral("password"));
    if (!write_file(password_file, PASSWORD, QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write %1").arg(password_file);
        return false;
    }
    if (_drop_root
        && (::chown(QFile::encodeName(_dir->path()).constData(), _uid, _gid) != 0
            || ::chown(QFile::encodeName(password_file).constData(), _uid, _gid) != 0)) {
        *error = QStringLiteral("cannot hand %1 to the server's user").arg(_dir->path());
        return false;
    }
    const QString data = _dir->filePath(QStringLiteral("data"));
    if (!_run(_bin + QStringLiteral("/initdb"),
            { QStringLiteral("-D"), data, QStringLiteral("-U"), QLatin1String(USER),
                QStringLiteral("--pwfile=") + password_file,
                QStringLiteral("--auth-local=scram-sha-256"),
                QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"),
                QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync") },
            &output)) {
        *error = QStringLiteral("initdb failed: %1").arg(output);
        return false;
    }
    // No TCP at all; the socket lives in the test's own folder. A throwaway cluster
    // needs no fsync.
    const QByteArray settings = QStringLiteral("\nlisten_addresses = ''\n"
                                               "unix_socket_directories = '%1'\n"
                                               "port = %2\n"
                                               "fsync = off\n"
                                               "max_connections = 20\n"
                                               "shared_buffers = 16MB\n")
                                    .arg(_dir->path())
                                    .arg(PORT)
                                    .toLocal8Bit();
    if (!write_file(data + QStringLiteral("/postgresql.conf"), settings, QIODevice::Append)) {
        *error = QStringLiteral("cannot write the server's settings");
        return false;
    }
    return true;
}

bool PostgresServer::start(QString *error)
{
    stop();
    _server = std::make_unique<QProcess>();
    _server->setProcessChannelMode(QProcess::MergedChannels);
    _server->setWorkingDirectory(_dir->path());
    _server->start(QStringLiteral("setpriv"),
        _as_server_user(
            _bin + QStringLiteral("/postgres"), { QStringLiteral("-D"), _dir->filePath("data") }));
    if (!_server->waitForStarted(START_BOUND_MS)) {
        *error = _server->errorString();
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < START_BOUND_MS && running()) {
        if (_postmaster_status() == QLatin1String(POSTMASTER_READY))
            return true;
        _server->waitForReadyRead(READY_POLL_MS); // also collects its log for the message
    }
    *error = QStringLiteral("the server did not come up: %1")
                 .arg(QString::fromLocal8Bit(_server->readAll()));
    stop();
    return false;
}

QStringList PostgresServer::_postmaster_lines() const
{
    QFile file(_dir->filePath(QStringLiteral("data/postmaster.pid")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
}

QString PostgresServer::_postmaster_status() const
{
    const QStringList lines = _postmaster_lines();
    return lines.size() > POSTMASTER_STATUS_LINE ? lines[POSTMASTER_STATUS_LINE].trimmed()
                                                 : QString();
}

bool PostgresServer::running() const
{
    return _server && _server->state() != QProcess::NotRunning;
}

void PostgresServer::stop()
{
    if (!running()) {
        _server.reset();
        return;
    }
    // SIGINT: fast shutdown, clients disconnected. The postmaster is the process started
    // (setpriv execs it); postmaster.pid names the same PID once it has written the file.
    const QStringList lines = _postmaster_lines();
    const qint64 pid = lines.size() > POSTMASTER_PID_LINE
        ? lines[POSTMASTER_PID_LINE].trimmed().toLongLong()
        : 0;
    Q_ASSERT(pid == 0 || pid == _server->processId());
    ::kill(pid_t(_server->processId()), SIGINT);
    if (!_server->waitForFinished(STOP_BOUND_MS)) {
        _server->kill();
        _server->waitForFinished(STOP_BOUND_MS);
    }
    _server.reset();
}
