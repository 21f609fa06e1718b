// The window's side of Unit Settings: which unit's dialog opens, from the View menu or a
// double-click on its row.
#include "assignment/unit_settings_dialog.h"

#include "app/ip_config_tool.h"
#include "app/plain_box.h"

#include <QItemSelectionModel>
#include <QTableWidget>

#include <set>

void IPConfigTool::show_unit_settings()
{
    std::set<int> rows;
    for (const QModelIndex &cell : device_table->selectionModel()->selectedIndexes())
        rows.insert(cell.row());
    if (rows.size() != 1) {
        exec_plain_box(this, QMessageBox::Warning,
            rows.empty() ? QStringLiteral("No Selection") : QStringLiteral("Multiple Selected"),
            rows.empty() ? QStringLiteral("Select a device from the table first.")
                         : QStringLiteral("Select only one device."),
            QMessageBox::Ok);
        return;
    }
    _open_unit_settings(*rows.begin());
}

void IPConfigTool::_open_unit_settings(int row)
{
    if (row < 0 || row >= _devices.size())
        return;
    // A copy: the dialog reads the unit where the table saw it, whatever the list does next.
    auto *dialog = new UnitSettingsDialog(_devices.at(row).info, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}
