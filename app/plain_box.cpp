/*
 * Runs a modal plain-text box and returns its answer, or nothing when the parent died during the
 * modal loop.
 */
#include "app/plain_box.h"

#include <QPointer>

std::optional<QMessageBox::StandardButton> exec_plain_box(QWidget *parent, QMessageBox::Icon icon,
    const QString &title, const QString &text, QMessageBox::StandardButtons buttons)
{
    QPointer<QWidget> alive(parent);
    QPointer<QMessageBox> box(new QMessageBox(icon, title, text, buttons, parent));
    box->setTextFormat(Qt::PlainText);
    const auto answer = static_cast<QMessageBox::StandardButton>(box->exec());
    // A destroyed parent took the box with it, so no answer is returned.
    if (!alive)
        return std::nullopt;
    delete box.data();
    return answer;
}
