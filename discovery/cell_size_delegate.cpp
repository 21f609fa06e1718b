#include "discovery/cell_size_delegate.h"

#include <QFont>
#include <QWidget>

namespace {
// Bounds the memory a long session's changing addresses and serials can take; starting
// over only costs measuring again.
constexpr int MAX_KEPT_SIZES = 4096;
} // namespace

int CellSizeDelegate::_font_number(const QFont &font) const
{
    const int known = _fonts.indexOf(font);
    if (known >= 0)
        return known;
    _fonts.append(font);
    return _fonts.size() - 1;
}

QSize CellSizeDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Only plain text cells are kept: anything with an icon, a check box or a size of its
    // own is measured by Qt every time, as before.
    if (index.data(Qt::DecorationRole).isValid() || index.data(Qt::CheckStateRole).isValid()
        || index.data(Qt::SizeHintRole).isValid())
        return QStyledItemDelegate::sizeHint(option, index);

    if (_sizes.size() >= MAX_KEPT_SIZES) {
        _sizes.clear();
        _fonts.clear();
    }
    // The key holds everything the measured size depends on for such a cell: its text, its
    // font as Qt resolves it, the style and resolution it is measured with, and the width
    // a wrapping text is fitted to.
    const QVariant font_data = index.data(Qt::FontRole);
    const QFont font
        = font_data.isValid() ? qvariant_cast<QFont>(font_data).resolve(option.font) : option.font;
    const bool wraps = option.features & QStyleOptionViewItem::WrapText;
    const QString key = index.data(Qt::DisplayRole).toString() + QChar(0x1f)
        + QString::number(_font_number(font)) + QChar(0x1f)
        + (option.widget ? QString::number(reinterpret_cast<quintptr>(option.widget->style()), 16)
                    + QLatin1Char('@') + QString::number(option.widget->logicalDpiX())
                         : QString())
        + QChar(0x1f)
        + (wraps && option.rect.isValid() ? QString::number(option.rect.width()) : QString());

    const auto kept = _sizes.constFind(key);
    if (kept != _sizes.constEnd())
        return kept.value();
    const QSize size = QStyledItemDelegate::sizeHint(option, index);
    _sizes.insert(key, size);
    return size;
}
