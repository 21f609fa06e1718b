// window-shot: the window as the program shows it, Start Scan pressed once it is up, and the
// window saved as a PNG after a while. scripts/screenshot runs it beside simulated units in
// a private network namespace, offscreen.
//   window-shot FILE.png [SECONDS]

#include "app/ip_config_tool.h"

#include <QApplication>
#include <QFont>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>

namespace {
constexpr int DEFAULT_SECONDS = 4;
constexpr int MAX_SECONDS = 60;
constexpr int EXIT_USAGE = 2;
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    bool ok = args.size() == 1;
    int seconds = DEFAULT_SECONDS;
    if (args.size() == 2)
        seconds = args[1].toInt(&ok);
    if (!ok || seconds < 1 || seconds > MAX_SECONDS) {
        QTextStream(stderr) << "usage: window-shot FILE.png [SECONDS 1.." << MAX_SECONDS << "]\n";
        return EXIT_USAGE;
    }
    // As the program's main() does.
    QApplication::setStyle("Fusion");
    QApplication::setFont(QFont("Microsoft YaHei", 9));
    IPConfigTool window;
    window.show();

    int rc = 0;
    QTimer::singleShot(0, window.btn_scan, &QPushButton::click);
    QTimer::singleShot(seconds * 1000, &window, [&] {
        if (!window.grab().save(args[0], "PNG")) {
            QTextStream(stderr) << "window-shot: cannot write " << args[0] << "\n";
            rc = 1;
        }
        window.close();
    });
    const int loop_rc = app.exec();
    return rc ? rc : loop_rc;
}
