/*
 * Builds the main window: the title and icon, then the discovery row, device table, single and
 * batch panels, progress bar and log, then the menus. The widget pointers it fills are the public
 * members that other subsystems' handlers use, so they are only usable once the constructor has
 * run. The destructor ends the batch, the single changes and the scanner while the window's
 * members still exist, because their workers report to it.
 */
#include "app/ip_config_tool.h"

#include "app/app_version.h"
#include "app/elided_label.h"
#include "app/log_panel.h"
#include "discovery/defaults.h"
#include "record/record_row.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QSysInfo>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {
const char SCAN_BUTTON_IDLE_STYLE[]
    = "background:#4CAF50; color:white; font-weight:bold; padding:6px;";
}

// Both are fixed here, once: export_record_to keeps only rows written at or after this time by
// this host when just this run's rows are asked for.
IPConfigTool::IPConfigTool(QWidget *parent)
    : QMainWindow(parent)
    , _started_at(record_time(QDateTime::currentDateTimeUtc()))
    , _station(QSysInfo::machineHostName())
{
    register_device_metatypes();
    const QString title = QStringLiteral("Brelvix IP Config Tool v") + QLatin1String(APP_VERSION);
    setWindowTitle(title);

    // The executable's own folder is tried first, so a build tree uses its assets/logo.png. The
    // built-in resource is the fallback, and with neither the window keeps the default icon.
    QString icon_path
        = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("assets/logo.png");
    // Installed, the program has no assets/ beside it: the copy built into the program.
    if (!QFileInfo::exists(icon_path))
        icon_path = QStringLiteral(":/brelvix-ipconfig/logo.png");
    if (QFileInfo::exists(icon_path))
        setWindowIcon(QIcon(icon_path));

    setMinimumSize(900, 600);
    _build_ui();
    _build_menu();

    // log_msg writes through _log, which _build_ui creates, so these lines must come after it.
    statusBar()->showMessage("Ready");
    log_msg(title);
    log_msg("Click 'Start Scan' to discover devices on the network.\n");
}

IPConfigTool::~IPConfigTool()
{
    // Background work reports to this window; it must be over before the window goes.
    _end_batch_for_exit();
    _end_single_changes_for_exit();
    _end_scanner_for_exit();
}

void IPConfigTool::_build_ui()
{
    auto *central = new QWidget(this);
    setCentralWidget(central);
    auto *columns = new QHBoxLayout(central);
    auto *left = new QVBoxLayout;
    auto *right = new QVBoxLayout;
    // Stretch 3:2, so the left column gets three fifths of the spare width and the log gets two
    // fifths.
    columns->addLayout(left, 3);
    columns->addLayout(right, 2);

    // Device discovery.
    auto *discovery_box = new QGroupBox("Device Discovery");
    auto *discovery_grid = new QGridLayout(discovery_box);
    auto *subnet_label = new QLabel("Subnet:");
    discovery_grid->addWidget(subnet_label, 0, 0);
    subnet_input = new QLineEdit(QString::fromLatin1(DEFAULT_SUBNET));
    subnet_input->setObjectName("subnet_input");
    subnet_input->setAccessibleName("Subnet");
    // Capped at 120 px; the minimum below, the width of "000.000.000" plus 16 px, keeps the widest
    // subnet text readable.
    subnet_input->setMaximumWidth(120);
    // The row is crowded while a scan reports; never squeeze the subnet out of sight.
    subnet_input->setMinimumWidth(
        subnet_input->fontMetrics().horizontalAdvance(QStringLiteral("000.000.000")) + 16);
    subnet_label->setBuddy(subnet_input);
    discovery_grid->addWidget(subnet_input, 0, 1);
    btn_scan = new QPushButton("Start Scan");
    btn_scan->setObjectName("btn_scan");
    btn_scan->setStyleSheet(SCAN_BUTTON_IDLE_STYLE);
    // One button both starts and stops a scan; toggle_scan decides which.
    connect(btn_scan, &QPushButton::clicked, this, &IPConfigTool::toggle_scan);
    discovery_grid->addWidget(btn_scan, 0, 2);
    btn_clear = new QPushButton("Clear");
    btn_clear->setObjectName("btn_clear");
    connect(btn_clear, &QPushButton::clicked, this, &IPConfigTool::clear_devices);
    discovery_grid->addWidget(btn_clear, 0, 3);
    // A long status must not widen the left column and squeeze the log.
    scan_status = new ElidedLabel;
    scan_status->setObjectName("scan_status");
    scan_status->setStyleSheet("color:#1565C0; font-weight:bold;");
    discovery_grid->addWidget(scan_status, 0, 4);
    // The status column takes all the spare width in the row, and ElidedLabel's zero minimum width
    // lets it shrink instead of pushing the other widgets.
    discovery_grid->setColumnStretch(4, 1);
    left->addWidget(discovery_box);

    // The table widget belongs to _table. Row i shows unit i of _devices, so a double-clicked row
    // index is passed on unchanged and the column is ignored.
    device_table = _table.widget();
    connect(device_table, &QTableWidget::cellDoubleClicked, this,
        [this](int row) { _open_unit_settings(row); });
    left->addWidget(device_table);

    // Single device.
    auto *single_box = new QGroupBox(QStringLiteral("Single Device — Set IP"));
    auto *single_row = new QHBoxLayout(single_box);
    auto *new_ip_label = new QLabel("New IP:");
    single_row->addWidget(new_ip_label);
    single_ip = new QLineEdit(QString::fromLatin1(DEFAULT_NEW_IP));
    single_ip->setObjectName("single_ip");
    single_ip->setAccessibleName("New IP");
    single_ip->setMaximumWidth(160);
    new_ip_label->setBuddy(single_ip);
    single_row->addWidget(single_ip);
    auto *btn_set = new QPushButton("Set IP for Selected");
    btn_set->setStyleSheet("background:#2196F3; color:white; font-weight:bold; padding:6px;");
    connect(btn_set, &QPushButton::clicked, this, &IPConfigTool::set_single_ip);
    single_row->addWidget(btn_set);
    single_row->addStretch();
    left->addWidget(single_box);

    // Batch.
    auto *batch_box = new QGroupBox(QStringLiteral("Batch — Auto-increment IP"));
    auto *batch_grid = new QGridLayout(batch_box);
    auto *base_label = new QLabel("Base IP:");
    batch_grid->addWidget(base_label, 0, 0);
    batch_base_ip = new QLineEdit(QString::fromLatin1(DEFAULT_NEW_IP));
    batch_base_ip->setObjectName("batch_base_ip");
    batch_base_ip->setAccessibleName("Base IP");
    batch_base_ip->setPlaceholderText(QStringLiteral("e.g. 10.10.10.101 → .101, .102, ..."));
    base_label->setBuddy(batch_base_ip);
    batch_grid->addWidget(batch_base_ip, 0, 1, 1, 2);
    auto *count_label = new QLabel("Count:");
    batch_grid->addWidget(count_label, 0, 3);
    batch_count = new QSpinBox;
    batch_count->setObjectName("batch_count");
    batch_count->setAccessibleName("Count");
    // The spin box keeps the count between 1 and BATCH_MAX_COUNT, so start_batch never sees zero
    // or a negative count.
    batch_count->setRange(1, BATCH_MAX_COUNT);
    batch_count->setValue(DEFAULT_BATCH_COUNT);
    count_label->setBuddy(batch_count);
    batch_grid->addWidget(batch_count, 0, 4);
    batch_preview = new QLabel;
    batch_preview->setObjectName("batch_preview");
    batch_preview->setTextFormat(Qt::PlainText);
    batch_preview->setStyleSheet("color:#0066cc;");
    batch_grid->addWidget(batch_preview, 1, 0, 1, 5);
    connect(batch_base_ip, &QLineEdit::textChanged, this, &IPConfigTool::_update_batch_preview);
    connect(batch_count, QOverload<int>::of(&QSpinBox::valueChanged), this,
        &IPConfigTool::_update_batch_preview);
    // Neither signal fires for the initial values, so the preview is filled once here for the
    // defaults.
    _update_batch_preview();
    auto *btn_start = new QPushButton("Start Batch");
    btn_start->setStyleSheet("background:#FF9800; color:white; font-weight:bold; padding:8px;");
    connect(btn_start, &QPushButton::clicked, this, &IPConfigTool::start_batch);
    batch_grid->addWidget(btn_start, 2, 0, 1, 3);
    btn_abort = new QPushButton("Abort");
    btn_abort->setObjectName("btn_abort");
    btn_abort->setStyleSheet("background:#f44336; color:white; font-weight:bold;");
    // Abort stays disabled while no batch runs.
    btn_abort->setEnabled(false);
    connect(btn_abort, &QPushButton::clicked, this, &IPConfigTool::abort_batch);
    batch_grid->addWidget(btn_abort, 2, 3, 1, 2);
    left->addWidget(batch_box);

    progress_bar = new QProgressBar;
    progress_bar->setObjectName("progress_bar");
    progress_bar->setAccessibleName("Batch progress");
    // For example, 3 of 12 units done shows "3/12 - 25%".
    progress_bar->setFormat("%v/%m - %p%");
    left->addWidget(progress_bar);

    // Log.
    right->addWidget(new QLabel("Log"));
    log_box = new QTextEdit;
    log_box->setObjectName("log_box");
    log_box->setAccessibleName("Log");
    log_box->setReadOnly(true);
    log_box->setAcceptRichText(true);
    QFont log_font("Consolas", 9);
    // A fixed-pitch font has no kerning or ligatures to apply: without the shaping step
    // entries draw the same pixels and lay out in half the time. Where the font is missing
    // and the stand-in is proportional, its kerning matters: keep the shaping there.
    if (QFontInfo(log_font).fixedPitch())
        log_font.setStyleStrategy(QFont::PreferNoShaping);
    log_box->setFont(log_font);
    // Made last, as a QObject child of log_box, so it is deleted with the box; any log call before
    // this line would find _log still null.
    _log = new LogAppender(log_box);
    right->addWidget(log_box);
}
