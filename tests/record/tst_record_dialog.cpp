// The Record dialog: newest first, the filter over serial number, MAC and both addresses
// (any case; LIKE's own characters match only themselves), the count, texts shown as
// they are, rows written while it is open, and a record it cannot read.
#include "record/provisioning_record.h"
#include "record/record_dialog.h"
#include "record/record_store.h"
#include "record_rows.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Three hundred numbered rows; with n % 50 == 0, rows 50, 100, …, 300 (six of them) are not-found
// rows. The two single rows appended after them bring the total to 302.
constexpr int ROWS = 300;
// Logical model column of the serial number, the eighth field in record order. It is visual column
// 2 (see the header check), so reads by model index must use this value.
constexpr int SERIAL_COLUMN = 7;

// Only the path is set; every other RecordLocation member keeps its default.
RecordLocation file_location(const QString &path)
{
    RecordLocation location;
    location.path = path;
    return location;
}

// The rows the record is filled with: numbered ones, and a few with awkward texts.
QVector<RecordRow> fill_rows()
{
    QVector<RecordRow> rows;
    // Rows are appended in this order, which makes the last ones the newest. The dialog therefore
    // shows them in reverse: row 0 is the markup row and row 301 is row n = 1.
    for (int n = 1; n <= ROWS; ++n)
        rows.append(n % 50 == 0 ? sample_not_found_row(n) : sample_batch_row(n));
    RecordRow percent = sample_single_row();
    // Holds both of LIKE's wildcard characters, so the "%" and "N_5" filters can match it only if
    // the dialog treats them literally.
    percent.serial_number = QStringLiteral("SN_50%");
    rows.append(percent);
    RecordRow markup = sample_single_row();
    // Markup and an entity that must reach the cell unchanged, not rendered.
    markup.serial_number = QStringLiteral("<b>bold</b> &amp;");
    rows.append(markup);
    return rows;
}

// What the filter should keep, worked out apart from the SQL.
int expected_count(const QVector<RecordRow> &rows, const QString &filter)
{
    int n = 0;
    for (const RecordRow &row : rows) {
        // A row counts once even when several fields match, because of the break. An empty filter
        // matches every row, since contains("") is true.
        for (const QString &field : { row.serial_number, row.mac, row.ip_before, row.ip_target }) {
            if (field.contains(filter, Qt::CaseInsensitive)) {
                ++n;
                break;
            }
        }
    }
    return n;
}

// The model may fetch rows in batches, and rowCount counts only fetched ones, so every batch is
// pulled before counting.
int all_rows(QTableView *table)
{
    QAbstractItemModel *model = table->model();
    while (model->canFetchMore(QModelIndex()))
        model->fetchMore(QModelIndex());
    return model->rowCount();
}
} // namespace

class TestRecordDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void opens_newest_first();
    void filter_and_count_data();
    void filter_and_count();
    void texts_shown_as_they_are();
    void follows_new_rows();
    void unreadable_record_says_why();

private:
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<ProvisioningRecord> _record;
    QVector<RecordRow> _rows;
};

void TestRecordDialog::init()
{
    // A fresh directory and database per test function, so appends in one test never reach
    // another.
    _dir = std::make_unique<QTemporaryDir>();
    QVERIFY(_dir->isValid());
    const RecordLocation location = file_location(_dir->filePath(QStringLiteral("r.sqlite")));
    _rows = fill_rows();
    RecordStore store;
    QString error;
    QVERIFY2(store.open(location, &error), qPrintable(error));
    QVERIFY2(store.insert_all(_rows, &error), qPrintable(error));
    // The record opens the same file the store just seeded.
    _record = std::make_unique<ProvisioningRecord>(location);
}

void TestRecordDialog::cleanup()
{
    // The record goes first so it lets go of the database file before the temporary directory is
    // removed.
    _record.reset();
    _dir.reset();
}

void TestRecordDialog::opens_newest_first()
{
    RecordDialog dialog(*_record);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Provisioning Record"));
    QCOMPARE(dialog.filter_box->placeholderText(),
        QStringLiteral("Filter by serial number, MAC or address"));
    QVERIFY2(!dialog.filter_box->accessibleName().isEmpty(), "the filter box has a name");
    QVERIFY2(!dialog.table->accessibleName().isEmpty(), "the table has a name");
    QVERIFY2(dialog.count_label->accessibleName().isEmpty(), "labels get no fixed name");
    // Unfiltered label, e.g. "302 rows".
    QCOMPARE(dialog.count_label->text(), QStringLiteral("%1 rows").arg(_rows.size()));

    QAbstractItemModel *model = dialog.table->model();
    QCOMPARE(model->columnCount(), RECORD_FIELD_COUNT);
    // What a technician looks for first is in view first.
    const QHeaderView *header = dialog.table->horizontalHeader();
    QStringList shown;
    // logicalIndex maps each of the first six visual positions back to a model column, so this
    // checks the header's reordering, not the model's column order.
    for (int visual = 0; visual < 6; ++visual)
        shown << model->headerData(header->logicalIndex(visual), Qt::Horizontal).toString();
    QCOMPARE(shown,
        QStringList({ "Time (UTC)", "Result", "Serial Number", "MAC", "IP Before", "IP Target" }));
    // Leaves a screenshot in the working directory.
    QVERIFY(dialog.grab().save(QDir::current().absoluteFilePath("record_dialog.png")));
    QCOMPARE(model->headerData(SERIAL_COLUMN, Qt::Horizontal).toString(),
        QStringLiteral("Serial Number"));
    QCOMPARE(all_rows(dialog.table), _rows.size());
    for (int r = 0; r < _rows.size(); ++r) {
        // Newest first: view row r is fill row size - 1 - r, e.g. r = 0 is the markup row appended
        // last.
        const QStringList texts = record_field_texts(_rows[_rows.size() - 1 - r]);
        for (int c = 0; c < RECORD_FIELD_COUNT; ++c)
            QCOMPARE(model->index(r, c).data().toString(), texts[c]);
    }
}

void TestRecordDialog::filter_and_count_data()
{
    QTest::addColumn<QString>("filter");
    QTest::newRow("serial number") << "SN-0002";
    QTest::newRow("serial number, other case") << "sn-0012";
    QTest::newRow("MAC") << "02:00:00:00:01:";
    QTest::newRow("MAC, lower case") << "00:01:2c";
    QTest::newRow("address before") << "192.168.1.7";
    QTest::newRow("target address") << "10.10.1.";
    QTest::newRow("either address") << "10.10.10.1";
    // LIKE's characters must match only themselves.
    QTest::newRow("percent is itself") << "%";
    QTest::newRow("underscore is itself") << "N_5";
    // Sets the untrimmed text while the expected count uses the trimmed text, so the dialog must
    // trim before filtering.
    QTest::newRow("spaces around") << "  SN-00299  ";
    // expected_count looks only at the four filtered fields, so the dialog must ignore other
    // columns too.
    QTest::newRow("not a filtered field") << "line one";
    QTest::newRow("nothing") << "no such unit";
}

void TestRecordDialog::filter_and_count()
{
    QFETCH(QString, filter);
    RecordDialog dialog(*_record);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.filter_box->setText(filter);
    // The label is read right after setText, so the count must update synchronously.
    const int expected = expected_count(_rows, filter.trimmed());
    QCOMPARE(dialog.count_label->text(),
        QStringLiteral("%1 of %2 rows").arg(expected).arg(_rows.size()));
    QCOMPARE(all_rows(dialog.table), expected);
    // Newest first among the matches too.
    int previous = INT_MAX;
    QAbstractItemModel *model = dialog.table->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        const int n = model->index(r, RECORD_TARGET_NUMBER_FIELD).data().toInt();
        // Single rows have an empty target number, which toInt turns into 0; among the rest the
        // targets must strictly fall.
        if (n == 0)
            continue; // the single changes come last in the fill
        QVERIFY2(n < previous, qPrintable(QStringLiteral("row %1: target %2").arg(r).arg(n)));
        previous = n;
    }
    dialog.filter_box->clear();
    // Clearing the filter brings back the unfiltered form of the label.
    QCOMPARE(dialog.count_label->text(), QStringLiteral("%1 rows").arg(_rows.size()));
}

void TestRecordDialog::texts_shown_as_they_are()
{
    // Never shown: filtering and counting must work without the window.
    RecordDialog dialog(*_record);
    dialog.filter_box->setText(QStringLiteral("<b>"));
    QCOMPARE(dialog.count_label->text(), QStringLiteral("1 of %1 rows").arg(_rows.size()));
    // Row 0, because only the markup row contains "<b>".
    const QModelIndex cell = dialog.table->model()->index(0, SERIAL_COLUMN);
    QCOMPARE(cell.data().toString(), QStringLiteral("<b>bold</b> &amp;"));
    // An item view draws its texts as plain text: the delegate is Qt's own.
    QCOMPARE(QString::fromLatin1(dialog.table->itemDelegate()->metaObject()->className()),
        QStringLiteral("QStyledItemDelegate"));
}

void TestRecordDialog::follows_new_rows()
{
    RecordDialog dialog(*_record);
    // A serial that is not yet in the record, so the count starts at 0.
    dialog.filter_box->setText(QStringLiteral("SN-77777"));
    QCOMPARE(dialog.count_label->text(), QStringLiteral("0 of %1 rows").arg(_rows.size()));
    RecordRow row = sample_batch_row(77777);
    QString error;
    // Appended through the same ProvisioningRecord the dialog reads.
    QVERIFY2(_record->append(row, &error), qPrintable(error));
    // QTRY_COMPARE runs the event loop until the label shows the new row and the total of 303.
    QTRY_COMPARE(dialog.count_label->text(), QStringLiteral("1 of %1 rows").arg(_rows.size() + 1));
    QCOMPARE(dialog.table->model()->index(0, SERIAL_COLUMN).data().toString(),
        QStringLiteral("SN-77777"));
}

void TestRecordDialog::unreadable_record_says_why()
{
    {
        // The inner scope closes this store before the dialog opens the file.
        RecordStore store;
        QString error;
        QVERIFY2(store.open(_record->location(), &error), qPrintable(error));
        QSqlQuery query(store.database());
        // Version 99 makes the dialog refuse the file as newer, per the message checked below.
        QVERIFY(query.exec(QStringLiteral("UPDATE schema_version SET version = 99")));
    }
    RecordDialog dialog(*_record);
    QVERIFY2(dialog.count_label->text().startsWith(QLatin1String("Cannot read the record: "))
            && dialog.count_label->text().contains(QLatin1String("newer version")),
        qPrintable(dialog.count_label->text()));
    // A record it cannot read leaves the table empty.
    QCOMPARE(dialog.table->model()->rowCount(), 0);
}

// QTEST_MAIN provides the QApplication the widgets need.
QTEST_MAIN(TestRecordDialog)
#include "tst_record_dialog.moc"
