// The device table's delegate gives the sizes Qt's own delegate measures, also after a
// cell or its font changes and for texts fitted to a width.
#include "discovery/cell_size_delegate.h"

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QTableWidget>
#include <QtTest>

class TestCellSizeDelegate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void same_as_qt_data();
    void same_as_qt();
    void wrapped_text_follows_width();
};

void TestCellSizeDelegate::same_as_qt_data()
{
    QTest::addColumn<QStringList>("texts"); // one cell, changed in turn to each text
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("icon");

    QTest::newRow("status") << QStringList { "Online", "Offline", "Online" } << true << false;
    QTest::newRow("order numbers") << QStringList { "1", "99", "254", "1000" } << false << false;
    QTest::newRow("unit texts") << QStringList { "10.10.10.254", "编号SN<b>&", "", "  x  " }
                                << false << false;
    QTest::newRow("with an icon") << QStringList { "Online", "Offline" } << false << true;
}

void TestCellSizeDelegate::same_as_qt()
{
    QFETCH(QStringList, texts);
    QFETCH(bool, bold);
    QFETCH(bool, icon);

    QTableWidget ours(1, 1);
    ours.setItemDelegate(new CellSizeDelegate(&ours));
    QTableWidget qt(1, 1);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    for (QTableWidget *table : { &ours, &qt }) {
        table->setItem(0, 0, new QTableWidgetItem);
        if (icon)
            table->item(0, 0)->setIcon(QIcon(pixmap));
    }
    QFont font;
    for (const bool this_bold : { false, bold }) {
        font.setBold(this_bold);
        for (const QString &text : texts) {
            for (QTableWidget *table : { &ours, &qt }) {
                table->item(0, 0)->setText(text);
                table->item(0, 0)->setFont(font);
            }
            const QSize expected = qt.sizeHintForIndex(qt.model()->index(0, 0));
            // Measured, then kept: both answers are Qt's.
            QCOMPARE(ours.sizeHintForIndex(ours.model()->index(0, 0)), expected);
            QCOMPARE(ours.sizeHintForIndex(ours.model()->index(0, 0)), expected);
            // What a self-sizing column asks (public in the base class only).
            const auto column_hint = [](const QAbstractItemView &view) {
                return view.sizeHintForColumn(0);
            };
            QCOMPARE(column_hint(ours), column_hint(qt));
        }
    }
}

void TestCellSizeDelegate::wrapped_text_follows_width()
{
    QTableWidget table(1, 1);
    table.setItem(0, 0, new QTableWidgetItem("Model BX-16 firmware 2.4.1 build 7"));
    const QModelIndex cell = table.model()->index(0, 0);
    CellSizeDelegate ours;
    QStyledItemDelegate qt;
    QStyleOptionViewItem option;
    option.initFrom(&table);
    option.widget = &table;
    option.features = QStyleOptionViewItem::WrapText;
    QSet<int> heights;
    for (const int width : { 60, 400, 60, 120 }) {
        option.rect = QRect(0, 0, width, 20);
        const QSize expected = qt.sizeHint(option, cell);
        QCOMPARE(ours.sizeHint(option, cell), expected);
        heights.insert(expected.height());
    }
    QVERIFY(heights.size() > 1); // the widths chosen do wrap the text differently
}

QTEST_MAIN(TestCellSizeDelegate)
#include "tst_cell_size_delegate.moc"
