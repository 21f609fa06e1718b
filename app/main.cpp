#include "app/ip_config_tool.h"

#include <QApplication>
#include <QFont>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setStyle("Fusion");
    QApplication::setFont(QFont("Microsoft YaHei", 9));
    IPConfigTool window;
    window.show();
    return app.exec();
}
