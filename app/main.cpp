#include "app/info_options.h"
#include "app/ip_config_tool.h"

#include <QApplication>
#include <QFont>

int main(int argc, char *argv[])
{
    if (const std::optional<int> rc = answer_info_option(argc, argv))
        return *rc;
    QApplication app(argc, argv);
    // Ties the window to its desktop entry (and so its icon) where the compositor asks.
    QGuiApplication::setDesktopFileName(QStringLiteral(IPCONFIG_APP_ID));
    QApplication::setStyle("Fusion");
    QApplication::setFont(QFont("Microsoft YaHei", 9));
    IPConfigTool window;
    window.show();
    return app.exec();
}
