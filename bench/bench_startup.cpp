// Start-up: from process start to the window first shown, warm, and private memory then.
//   bench_startup [--runs N]   launches itself N + 1 times; the first run warms the caches
//   bench_startup --child      does what main() does and reports the end of the first paint
// No network; the platform is whatever QT_QPA_PLATFORM says (scripts/bench: offscreen).

#include "app/ip_config_tool.h"
#include "bench/bench_report.h"

#include <QApplication>
#include <QFont>
#include <QProcess>
#include <QTextStream>
#include <QTimer>

namespace {
const char LAUNCH_VARIABLE[] = "BENCH_LAUNCH_NS";
// Only catches a hang.
constexpr int CHILD_BOUND_MS = 30000;

// Notes the first paint of any widget of the window; once that paint pass is over (a
// zero timer runs after the update request that painted the whole window), reports.
class FirstPaint : public QObject
{
public:
    FirstPaint(QWidget *window, qint64 launched_ns)
        : window_(window)
        , launched_ns_(launched_ns)
    { }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == window_) {
            seen_ = true;
            QTimer::singleShot(0, this, [this] {
                const qint64 shown = now_ns() - launched_ns_;
                qint64 dirty = 0;
                const qint64 all = private_memory_kib(&dirty);
                QTextStream(stdout) << "shown_ns " << shown << " private_kib " << all
                                    << " dirty_kib " << dirty << '\n';
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *window_;
    const qint64 launched_ns_;
    bool seen_ = false;
};

int child(int argc, char *argv[])
{
    const qint64 launched = qgetenv(LAUNCH_VARIABLE).toLongLong();
    // As in app/main.cpp.
    QApplication app(argc, argv);
    QApplication::setStyle("Fusion");
    QApplication::setFont(QFont("Microsoft YaHei", 9));
    IPConfigTool window;
    FirstPaint first(&window, launched);
    app.installEventFilter(&first);
    window.show();
    return app.exec();
}

int fail(const QString &why)
{
    QTextStream(stderr) << "bench_startup: " << why << '\n';
    return 1;
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && QByteArray(argv[1]) == "--child")
        return child(argc, argv);

    QCoreApplication app(argc, argv);
    int runs = 10;
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--runs"))
        runs = qMax(1, args[2].toInt());
    else if (args.size() != 1)
        return fail(QStringLiteral("usage: bench_startup [--runs N]"));

    QVector<double> shown_ms;
    QVector<double> memory_kib;
    QVector<double> dirty_kib;
    for (int r = 0; r <= runs; ++r) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(LAUNCH_VARIABLE), QString::number(now_ns()));
        process.setProcessEnvironment(env);
        process.start(app.applicationFilePath(), { QStringLiteral("--child") });
        if (!process.waitForFinished(CHILD_BOUND_MS) || process.exitCode() != 0)
            return fail(QStringLiteral("the window harness did not report"));
        const QList<QByteArray> fields = process.readAllStandardOutput().simplified().split(' ');
        if (fields.size() != 6)
            return fail(QStringLiteral("unexpected report from the window harness"));
        if (r == 0)
            continue; // warms the page cache and the font cache
        shown_ms.append(ns_to_ms(fields[1].toLongLong()));
        memory_kib.append(fields[3].toDouble());
        dirty_kib.append(fields[5].toDouble());
    }
    const auto [fastest, slowest] = std::minmax_element(shown_ms.cbegin(), shown_ms.cend());
    report_row(QStringLiteral("Start-up: process start → window first shown (warm)"),
        QStringLiteral("median %1 (min %2, max %3; %4 runs)")
            .arg(ms_text(median_of(shown_ms)), ms_text(*fastest), ms_text(*slowest))
            .arg(runs),
        QStringLiteral("< 300 ms"),
        QStringLiteral("a harness doing what main() does, started by QProcess with the launch "
                       "time in its environment; stamps the end of the window's first paint "
                       "(offscreen); first run discarded"));
    report_row(QStringLiteral("Private memory after start"),
        QStringLiteral("Private_Clean + Private_Dirty %1; Private_Dirty %2")
            .arg(mib_text(qint64(median_of(memory_kib))), mib_text(qint64(median_of(dirty_kib)))),
        QStringLiteral("< 50 MB"),
        QStringLiteral("/proc/self/smaps_rollup at that moment, median; Private_Clean counts "
                       "library pages no other process maps, so it moves with what else runs"));
    return 0;
}
