#pragma once

#include <QHash>
#include <QStyledItemDelegate>
#include <QVector>

// The device table's item delegate: paints exactly like the default one and keeps the size
// of every cell text it has measured. The "#" and Status columns size themselves to their
// contents, so Qt measures their cells over every row whenever rows come or change, and
// measuring a cell lays its text out; a scan that finds a whole segment had Qt lay out the
// same few texts ("Online", "Offline", the order numbers) thousands of times.
class CellSizeDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // A small number for each font the cells use (normal and bold): cheaper in a key than
    // the font's own description.
    int _font_number(const QFont &font) const;

    mutable QVector<QFont> _fonts;
    mutable QHash<QString, QSize> _sizes;
};
