#pragma once

#include <QLabel>

// A one-line label that never widens its layout: it takes the width it is given and
// paints its text elided at the front to fit. text() stays the whole text, which screen readers
// read, and the tooltip shows it too.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // Hides QLabel::setText so the tooltip follows the text; call it through this type.
    void setText(const QString &text);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
