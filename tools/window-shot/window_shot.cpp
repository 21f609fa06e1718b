// window-shot: the window as the program shows it, Start Scan pressed once it is up, and the
// window saved as a PNG after a while. scripts/screenshot runs it beside simulated units in
// a private network namespace, offscreen. With --unit-settings ROW, the Unit Settings
// dialog of that row is saved instead, once its record is read and Check Data has run; with
// --plan PLAN, the Plan window of that plan file, once its Check has read the units; with
// --plan-apply PLAN, that window once the plan was applied after its Check (as if the
// operator had confirmed).
//   window-shot FILE.png [SECONDS [--unit-settings ROW | --plan PLAN | --plan-apply PLAN]]

#include "app/ip_config_tool.h"
#include "assignment/unit_settings_dialog.h"
#include "plan/plan_window.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTextStream>
#include <QTimer>

namespace {
constexpr int DEFAULT_SECONDS = 4;
constexpr int MAX_SECONDS = 60;
constexpr int EXIT_USAGE = 2;
// A dialog whose unit never answers is given up after this long (a read and a 3 s check
// take about 4 s).
constexpr int SETTINGS_GIVE_UP_MS = 20000;
constexpr int APPLY_SHOT_WIDTH = 1180;
constexpr int LAYOUT_MS = 200;

bool save(QWidget *widget, const QString &path)
{
    if (widget->grab().save(path, "PNG"))
        return true;
    QTextStream(stderr) << "window-shot: cannot write " << path << "\n";
    return false;
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    bool ok = args.size() == 1 || args.size() == 2 || args.size() == 4;
    int seconds = DEFAULT_SECONDS;
    if (ok && args.size() >= 2)
        seconds = args[1].toInt(&ok);
    int settings_row = -1;
    QString plan_path;
    bool apply = false;
    if (ok && args.size() == 4) {
        apply = args[2] == QLatin1String("--plan-apply");
        if (args[2] == QLatin1String("--plan") || apply)
            plan_path = args[3];
        else if (args[2] == QLatin1String("--unit-settings"))
            settings_row = args[3].toInt(&ok);
        else
            ok = false;
    }
    if (!ok || seconds < 1 || seconds > MAX_SECONDS) {
        QTextStream(stderr) << "usage: window-shot FILE.png [SECONDS 1.." << MAX_SECONDS
                            << " [--unit-settings ROW | --plan PLAN | --plan-apply PLAN]]\n";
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
        if (!plan_path.isEmpty()) {
            window.btn_scan->click(); // the scan stops; the Plan window keeps its last cycle
            PlanWindow *plan = window.open_plan_file(plan_path);
            if (!plan) {
                rc = 1;
                window.close();
                return;
            }
            const auto save_and_close = [&, plan] {
                rc = save(plan, args[0]) ? 0 : 1;
                window.close();
            };
            if (apply) {
                // Wide enough for a failure's whole reason in the State column.
                plan->resize(APPLY_SHOT_WIDTH, plan->height());
                // Once the summary's new line has been laid out.
                QObject::connect(plan, &PlanWindow::apply_finished, &window, [&, save_and_close] {
                    QTimer::singleShot(LAYOUT_MS, &window, save_and_close);
                });
                QObject::connect(plan, &PlanWindow::checked, plan,
                    [plan] { plan->apply_plan_steps(plan_apply_steps(plan->check())); });
            } else {
                QObject::connect(plan, &PlanWindow::checked, &window, save_and_close);
            }
            plan->btn_check->click();
            return;
        }
        if (settings_row < 0) {
            rc = save(&window, args[0]) ? 0 : 1;
            window.close();
            return;
        }
        window.btn_scan->click(); // the scan stops; the table stays
        window.device_table->selectRow(settings_row);
        window.show_unit_settings();
        auto *dialog = window.findChild<UnitSettingsDialog *>();
        if (!dialog) {
            QTextStream(stderr) << "window-shot: no unit in row " << settings_row << "\n";
            rc = 1;
            window.close();
            return;
        }
        QObject::connect(
            dialog, &UnitSettingsDialog::record_shown, dialog->btn_check_data, &QPushButton::click);
        QObject::connect(dialog, &UnitSettingsDialog::data_checked, &window, [&, dialog] {
            rc = save(dialog, args[0]) ? 0 : 1;
            window.close();
        });
        QTimer::singleShot(SETTINGS_GIVE_UP_MS, &window, [&, dialog] {
            QTextStream(stderr) << "window-shot: " << dialog->status_line->text() << "\n";
            rc = 1;
            window.close();
        });
    });
    const int loop_rc = app.exec();
    return rc ? rc : loop_rc;
}
