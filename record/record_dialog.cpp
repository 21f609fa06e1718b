#include "record/record_dialog.h"

#include "record/provisioning_record.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSqlQueryModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace {
// Column titles, in RECORD_FIELDS order.
const char *const COLUMN_TITLES[] = { "Time (UTC)", "Station", "Program", "Operation", "Batch", "#",
    "MAC", "Serial Number", "Model", "Firmware", "IP Before", "IP Target", "Result", "Detail",
    "Verification", "Label" };
static_assert(std::size(COLUMN_TITLES) == RECORD_FIELDS.size(), "one title per field");

// The order a technician reads a row in: when, how it went, which unit, which address;
// the run's bookkeeping last. Only the view's order: the model keeps RECORD_FIELDS's.
constexpr std::array<const char *, RECORD_FIELD_COUNT> SHOWN_ORDER = { "time", "result",
    "serial_number", "mac", "ip_before", "ip_target", "label", "detail", "verification", "model",
    "firmware", "operation", "target_number", "batch_id", "station", "program" };

void show_in_reading_order(QHeaderView *header)
{
    for (int visual = 0; visual < int(SHOWN_ORDER.size()); ++visual) {
        const auto field = std::find_if(RECORD_FIELDS.cbegin(), RECORD_FIELDS.cend(),
            [&](const char *name) { return qstrcmp(name, SHOWN_ORDER[visual]) == 0; });
        Q_ASSERT(field != RECORD_FIELDS.cend());
        header->moveSection(header->visualIndex(int(field - RECORD_FIELDS.cbegin())), visual);
    }
}

constexpr int START_WIDTH = 1100;
constexpr int START_HEIGHT = 520;
constexpr int ROW_PADDING = 6;

// The query model with the dialog's column titles (QSqlQueryModel forgets titles set on it
// when its query changes shape).
class RecordModel : public QSqlQueryModel
{
public:
    using QSqlQueryModel::QSqlQueryModel;

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
            && section < RECORD_FIELD_COUNT)
            return QString::fromLatin1(COLUMN_TITLES[section]);
        return QSqlQueryModel::headerData(section, orientation, role);
    }
};

QString rows_text(int n)
{
    return n == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(n);
}
} // namespace

RecordDialog::RecordDialog(ProvisioningRecord &record, QWidget *parent)
    : QDialog(parent)
    , _record(record)
    , _model(new RecordModel(this))
{
    setWindowTitle(QStringLiteral("Provisioning Record"));
    resize(START_WIDTH, START_HEIGHT);

    auto *location
        = new QLabel(QStringLiteral("Record: %1").arg(record.location().display_text()), this);
    location->setTextFormat(Qt::PlainText);
    location->setTextInteractionFlags(Qt::TextSelectableByMouse);

    filter_box = new QLineEdit(this);
    filter_box->setPlaceholderText(QStringLiteral("Filter by serial number, MAC or address"));
    filter_box->setAccessibleName(QStringLiteral("Record filter"));

    table = new QTableView(this);
    table->setAccessibleName(QStringLiteral("Provisioning record"));
    table->setModel(_model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    // Rows one line of text high: more of a long record in view.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + ROW_PADDING);
    table->horizontalHeader()->setStretchLastSection(true);
    // Whenever the columns come (again, after an error emptied the model): in the model's
    // order, so they are moved then, not at every refresh.
    connect(table->horizontalHeader(), &QHeaderView::sectionCountChanged, this,
        [header = table->horizontalHeader()](int, int count) {
            if (count == RECORD_FIELD_COUNT)
                show_in_reading_order(header);
        });

    count_label = new QLabel(this);
    count_label->setTextFormat(Qt::PlainText);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(location);
    layout->addWidget(filter_box);
    layout->addWidget(table, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(count_label, 1);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);

    if (!_store.open(record.location(), &_open_error))
        _open_error = QStringLiteral("Cannot read the record: %1").arg(_open_error);
    connect(filter_box, &QLineEdit::textChanged, this, &RecordDialog::_refresh);
    connect(&record, &ProvisioningRecord::written, this, &RecordDialog::_refresh);
    _refresh();
}

RecordDialog::~RecordDialog()
{
    // The model's query holds the store's connection, which closes after this body.
    _model->clear();
}

void RecordDialog::_refresh()
{
    const int kept = _record.unwritten_rows().size();
    const QString kept_text = kept == 0
        ? QString()
        : QStringLiteral("; %1 not written yet (kept in memory)").arg(rows_text(kept));
    if (!_open_error.isEmpty()) {
        count_label->setText(_open_error + kept_text);
        return;
    }
    const QString filter = filter_box->text().trimmed();
    QString error;
    std::optional<RecordStore::View> view = _store.view(filter, &error);
    if (!view) {
        _model->clear();
        count_label->setText(QStringLiteral("Cannot read the record: %1").arg(error) + kept_text);
        return;
    }
    _model->setQuery(std::move(view->rows));
    if (!_columns_sized) {
        // Once, over the first rows fetched: widths that then stay as the operator sets them.
        table->resizeColumnsToContents();
        _columns_sized = true;
    }
    count_label->setText(
        (filter.isEmpty() ? rows_text(view->total)
                          : QStringLiteral("%1 of %2").arg(view->shown).arg(rows_text(view->total)))
        + kept_text);
}
