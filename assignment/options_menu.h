#pragma once

// The window's Options menu: "Verify Changes", checked at start and not stored, so a
// technician who turns it off has done so for this session only.

class QAction;
class QMenuBar;

// Adds the menu to `bar` and returns the "Verify Changes" action (owned by the menu).
QAction *add_options_menu(QMenuBar *bar);
