#include "app/info_options.h"
#include "app/ip_config_tool.h"
#include "record/provisioning_record.h"

#include <QApplication>
#include <QFont>

#include <cstdio>

namespace {
// The text after --record (as "--record X" or "--record=X"); empty when not given.
QString record_option(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--record") && i + 1 < arguments.size())
            return arguments[i + 1];
        if (arguments[i].startsWith(QLatin1String("--record=")))
            return arguments[i].mid(int(qstrlen("--record=")));
    }
    return QString();
}
} // namespace

int main(int argc, char *argv[])
{
    if (const std::optional<int> rc = answer_info_option(argc, argv))
        return *rc;
    QApplication app(argc, argv);
    // The record's default file lives in the data folder these name; the headless
    // program names the same, so both keep one record.
    QCoreApplication::setOrganizationName(QStringLiteral("brelvix"));
    QCoreApplication::setApplicationName(QStringLiteral("brelvix-ipconfig"));
    // Ties the window to its desktop entry (and so its icon) where the compositor asks.
    QGuiApplication::setDesktopFileName(QStringLiteral(IPCONFIG_APP_ID));
    QApplication::setStyle("Fusion");
    QApplication::setFont(QFont("Microsoft YaHei", 9));

    RecordLocation location = default_record_location();
    const QString record_text = record_option(QCoreApplication::arguments());
    if (!record_text.isEmpty()) {
        QString error;
        const std::optional<RecordLocation> chosen = parse_record_location(record_text, &error);
        if (!chosen) {
            std::fprintf(stderr, "brelvix-ipconfig: --record: %s\n", qPrintable(error));
            return 2;
        }
        location = *chosen;
    }
    register_record_metatypes();
    ProvisioningRecord record(location);
    IPConfigTool window;
    window.set_record(&record);
    window.show();
    return app.exec();
}
