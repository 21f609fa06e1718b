/*
 * Adds an Options menu to the bar with one checkable "Verify Changes" action, checked on creation,
 * and returns that action so callers can read its state.
 */
#include "assignment/options_menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

QAction *add_options_menu(QMenuBar *bar)
{
    QMenu *options = bar->addMenu(QStringLiteral("&Options"));
    QAction *verify = options->addAction(QStringLiteral("Verify Changes"));
    verify->setCheckable(true);
    verify->setChecked(true);
    verify->setToolTip(QStringLiteral(
        "After each change, look for the unit at its new address and read its settings back"));
    return verify;
}
