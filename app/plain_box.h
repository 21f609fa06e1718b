#pragma once

#include <QMessageBox>

#include <optional>

// A modal message box in plain text: its texts carry serial numbers from units and
// addresses typed by the operator, which must show as typed, never as markup. The parent
// may be destroyed while the box is open (the program ending during a prompt): the box
// goes with it and nothing is returned, so the caller must not touch the parent then.
std::optional<QMessageBox::StandardButton> exec_plain_box(QWidget *parent, QMessageBox::Icon icon,
    const QString &title, const QString &text, QMessageBox::StandardButtons buttons);
