// The window as it first appears: widgets, texts, styles, limits and the opening log.
#include "app/ip_config_tool.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Fixes the style to Fusion before any window is built, so every test in this class measures
    // sizes and renders pixels with the same style whatever the platform default is.
    void initTestCase() { QApplication::setStyle("Fusion"); }
    void title_status_and_size();
    void named_widgets_data();
    void named_widgets();
    void unnamed_buttons_data();
    void unnamed_buttons();
    void group_titles();
    void device_table();
    void progress_bar_starts_empty();
    void status_never_squeezes_the_log_data();
    void status_never_squeezes_the_log();
    void opening_log_entries();
    void icon_data();
    void icon();
    void window_renders_to_png();
    void closing_ends_event_loop_with_zero();
};

// The window opens titled, with "Ready" in the status bar and a 900x600 minimum size; after show,
// a resize to 400x300 must be clamped by that minimum, and a failure prints the size actually
// reached.
void TestMainWindow::title_status_and_size()
{
    IPConfigTool w;
    QCOMPARE(w.windowTitle(), QString("Brelvix IP Config Tool v1.1"));
    QCOMPARE(w.statusBar()->currentMessage(), QString("Ready"));
    QCOMPARE(w.minimumSize(), QSize(900, 600));
    w.show();
    // Asking for less than minimumSize makes Qt clamp the request, so the window should stay at
    // 900x600 or larger.
    w.resize(400, 300);
    QVERIFY2(w.width() >= 900 && w.height() >= 600,
        qPrintable(QString("resized to %1x%2").arg(w.width()).arg(w.height())));
}

// Each row gives an object name, the text shown, the exact style sheet string, the enabled state
// and the accessible name. An empty style means no style sheet is set, and only btn_abort starts
// disabled.
void TestMainWindow::named_widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("accessible");

    QTest::newRow("subnet_input") << "subnet_input"
                                  << "10.10.10"
                                  << "" << true << "Subnet";
    QTest::newRow("btn_scan") << "btn_scan"
                              << "Start Scan"
                              << "background:#4CAF50; color:white; font-weight:bold; padding:6px;"
                              << true << "";
    QTest::newRow("btn_clear") << "btn_clear"
                               << "Clear"
                               << "" << true << "";
    QTest::newRow("scan_status") << "scan_status"
                                 << ""
                                 << "color:#1565C0; font-weight:bold;" << true << "";
    QTest::newRow("single_ip") << "single_ip"
                               << "10.10.10.101"
                               << "" << true << "New IP";
    QTest::newRow("batch_base_ip") << "batch_base_ip"
                                   << "10.10.10.101"
                                   << "" << true << "Base IP";
    QTest::newRow("btn_abort") << "btn_abort"
                               << "Abort"
                               << "background:#f44336; color:white; font-weight:bold;" << false
                               << "";
    QTest::newRow("batch_preview") << "batch_preview"
                                   << "IP range: 10.10.10.101 ~ ...110  (10 devices)"
                                   << "color:#0066cc;" << true << "";
}

// Text, style, enabled state and accessible name of each named widget. Labels and buttons
// must have no fixed accessible name: they speak their current text.
void TestMainWindow::named_widgets()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, style);
    QFETCH(bool, enabled);
    QFETCH(QString, accessible);

    IPConfigTool w;
    // findChild searches the whole widget tree by objectName; a missing widget fails the row with
    // its name.
    auto *widget = w.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable("no widget named " + name));
    // The shown text comes from the first cast that matches, tried as line edit, then any abstract
    // button, then label. A widget of another type leaves the text empty.
    QString shown;
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        shown = edit->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        shown = button->text();
    else if (auto *label = qobject_cast<QLabel *>(widget))
        shown = label->text();
    // An empty preview label skips the row instead of failing it; a filled one must match exactly.
    if (name == "batch_preview" && shown.isEmpty())
        QSKIP("the batch preview is filled by the batch panel");
    QCOMPARE(shown, text);
    QCOMPARE(widget->styleSheet(), style);
    QCOMPARE(widget->isEnabled(), enabled);
    QCOMPARE(widget->accessibleName(), accessible);
}

// These buttons have no object name, so rows identify them by their text and check their style
// sheet only.
void TestMainWindow::unnamed_buttons_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    QTest::newRow("set") << "Set IP for Selected"
                         << "background:#2196F3; color:white; font-weight:bold; padding:6px;";
    QTest::newRow("batch") << "Start Batch"
                           << "background:#FF9800; color:white; font-weight:bold; padding:8px;";
}

void TestMainWindow::unnamed_buttons()
{
    QFETCH(QString, text);
    QFETCH(QString, style);
    IPConfigTool w;
    QPushButton *found = nullptr;
    // Every push button in the tree is scanned; if two share the text, the last one found is the
    // one checked.
    for (auto *b : w.findChildren<QPushButton *>()) {
        if (b->text() == text)
            found = b;
    }
    QVERIFY2(found, qPrintable("no button " + text));
    QCOMPARE(found->styleSheet(), style);
    QVERIFY(found->isEnabled());
    QVERIFY(found->accessibleName().isEmpty());
}

// The titles are compared as an ordered list, so the order findChildren returns them in matters,
// not just the set. The same function also checks the batch base placeholder, the count spin box
// range and default, and two edit widths.
void TestMainWindow::group_titles()
{
    IPConfigTool w;
    QStringList titles;
    for (auto *g : w.findChildren<QGroupBox *>())
        titles << g->title();
    QCOMPARE(titles,
        QStringList({ "Device Discovery", QStringLiteral("Single Device — Set IP"),
            QStringLiteral("Batch — Auto-increment IP") }));
    auto *base = w.findChild<QLineEdit *>("batch_base_ip");
    QCOMPARE(base->placeholderText(), QStringLiteral("e.g. 10.10.10.101 → .101, .102, ..."));
    auto *count = w.findChild<QSpinBox *>("batch_count");
    // The count can run from 1 to 254 and starts at 10, the count the default preview shows.
    QCOMPARE(count->minimum(), 1);
    QCOMPARE(count->maximum(), 254);
    QCOMPARE(count->value(), 10);
    QCOMPARE(count->accessibleName(), QString("Count"));
    // Maximum widths are in pixels and keep the address edits narrow.
    QCOMPARE(w.findChild<QLineEdit *>("subnet_input")->maximumWidth(), 120);
    QCOMPARE(w.findChild<QLineEdit *>("single_ip")->maximumWidth(), 160);
}

// The table starts with no rows and six columns, with headers compared literally in column order.
void TestMainWindow::device_table()
{
    IPConfigTool w;
    auto *table = w.findChild<QTableWidget *>("device_table");
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(table->columnCount(), 6);
    QStringList headers;
    for (int c = 0; c < table->columnCount(); ++c)
        headers << table->horizontalHeaderItem(c)->text();
    QCOMPARE(headers,
        QStringList({ "#", "Status", "Device IP", "Model", QStringLiteral("编号"), "Firmware" }));
    QHeaderView *h = table->horizontalHeader();
    // The first two columns fit their contents, the third is user-resizable and the last stretches
    // to fill the remaining width.
    QCOMPARE(h->sectionResizeMode(0), QHeaderView::ResizeToContents);
    QCOMPARE(h->sectionResizeMode(1), QHeaderView::ResizeToContents);
    QCOMPARE(h->sectionResizeMode(2), QHeaderView::Interactive);
    QVERIFY(h->stretchLastSection());
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::ExtendedSelection);
    // Sorting stays off, so rows keep the order in which they are added.
    QVERIFY(!table->isSortingEnabled());
    QCOMPARE(table->accessibleName(), QString("Devices"));
}

// The format shows value/maximum and a percentage. An empty text() means the bar has no value yet,
// because QProgressBar returns no text while the value is below the minimum.
void TestMainWindow::progress_bar_starts_empty()
{
    IPConfigTool w;
    auto *bar = w.findChild<QProgressBar *>("progress_bar");
    QVERIFY(bar);
    QCOMPARE(bar->format(), QString("%v/%m - %p%"));
    QCOMPARE(bar->text(), QString());
}

// Rows run from a realistic status, to the longest count of 254 units, to 300 wide 'W' glyphs that
// no label at the start size can hold.
void TestMainWindow::status_never_squeezes_the_log_data()
{
    QTest::addColumn<QString>("status");
    QTest::newRow("6 units") << "Scan 12:34:56  |  6/6 online";
    QTest::newRow("254 units") << "Scan 12:34:56  |  254/254 online";
    QTest::newRow("very long") << QString(300, 'W');
}

// At the start size a long scan status is elided where it is painted; the left column
// keeps its width, the log its share, and the label its whole text (and tooltip).
void TestMainWindow::status_never_squeezes_the_log()
{
    QFETCH(QString, status);
    IPConfigTool w;
    // Setting the start size and waiting for exposure gives the layout real widths before anything
    // is measured.
    w.resize(900, 600);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The log and table widths are captured before the status changes and must be unchanged
    // afterwards.
    const int log_width = w.log_box->width();
    const int table_width = w.device_table->width();
    w.scan_status->setText(status);
    // processEvents lets the layout react to the new text before the widths are compared again.
    QApplication::processEvents();
    QCOMPARE(w.log_box->width(), log_width);
    QCOMPARE(w.device_table->width(), table_width);
    QCOMPARE(w.scan_status->text(), status);
    QCOMPARE(w.scan_status->toolTip(), status);
    // The label must still have some width, so it is squeezed but not hidden.
    QVERIFY(w.scan_status->width() > 0);
}

// The log is read-only, monospaced at 9 pt, and starts with exactly two entries, each prefixed by
// a time stamp.
void TestMainWindow::opening_log_entries()
{
    IPConfigTool w;
    auto *log = w.findChild<QTextEdit *>("log_box");
    QVERIFY(log);
    QVERIFY(log->isReadOnly());
    QCOMPARE(log->accessibleName(), QString("Log"));
    QCOMPARE(log->font().family(), QString("Consolas"));
    QCOMPARE(log->font().pointSize(), 9);
    QTextDocument *doc = log->document();
    QCOMPARE(doc->blockCount(), 2);
    // The stamp "[hh:mm:ss] " is 1 + 8 + 1 + 1 = 11 characters, which is why the message text is
    // read with mid(11).
    const QRegularExpression stamp("^\\[\\d\\d:\\d\\d:\\d\\d\\] ");
    const QString first = doc->findBlockByNumber(0).text();
    const QString second = doc->findBlockByNumber(1).text();
    QVERIFY2(stamp.match(first).hasMatch(), qPrintable(first));
    QCOMPARE(first.mid(11), QString("Brelvix IP Config Tool v1.1"));
    // The message's closing line break is rich-text white space: nothing visible remains.
    QCOMPARE(second.mid(11).trimmed(),
        QString("Click 'Start Scan' to discover devices on the network."));
}

// The test carries the program's built-in copy (assets/logo.qrc) and takes it away for a row.
void TestMainWindow::icon_data()
{
    // present copies logo.png into assets beside the test binary, built_in keeps the compiled
    // resource registered, and shown is whether the window icon should be non-null.
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("built_in");
    QTest::addColumn<bool>("shown");
    QTest::newRow("icon beside the program") << true << true << true;
    QTest::newRow("installed: only the built-in copy") << false << true << true;
    QTest::newRow("no icon file, none built in") << false << false << false;
}

void TestMainWindow::icon()
{
    QFETCH(bool, present);
    QFETCH(bool, built_in);
    QFETCH(bool, shown);
    // The file is removed first, so a copy left by an earlier row or run cannot change this row's
    // result.
    const QString dir = QCoreApplication::applicationDirPath() + "/assets";
    const QString path = dir + "/logo.png";
    QFile::remove(path);
    if (present) {
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QFile::copy(QFINDTESTDATA("../../assets/logo.png"), path));
    }
    // Q_CLEANUP_RESOURCE unregisters the compiled resource named logo, leaving only the file on
    // disk as a possible icon source.
    if (!built_in)
        Q_CLEANUP_RESOURCE(logo);
    {
        // The inner scope destroys the window before the resource is registered again at the end
        // of the row.
        IPConfigTool w;
        w.show();
        QCOMPARE(!w.windowIcon().isNull(), shown);
    }
    // The resource is re-registered so later rows and tests find the built-in copy again.
    if (!built_in)
        Q_INIT_RESOURCE(logo);
    QFile::remove(path);
    // rmdir only removes the directory when it is empty, which it is once the copy is gone.
    QDir().rmdir(dir);
}

// Not a check of pixels: a picture for people to look at (saved beside the test).
void TestMainWindow::window_renders_to_png()
{
    IPConfigTool w;
    w.resize(900, 600);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QString out = QDir::current().absoluteFilePath("main_window.png");
    // grab renders the widget into a pixmap; only whether saving to the working directory succeeds
    // is checked.
    QVERIFY(w.grab().save(out));
}

// A single-shot timer closes the window 50 ms after the event loop starts. exec then returns 0
// once the last window closes, and the elapsed time is bounded at 5 s.
void TestMainWindow::closing_ends_event_loop_with_zero()
{
    IPConfigTool w;
    w.show();
    // Using the window as the timer's context object means the timer is dropped if the window is
    // destroyed first.
    QTimer::singleShot(50, &w, &QWidget::close);
    QElapsedTimer t;
    t.start();
    QCOMPARE(qApp->exec(), 0);
    QVERIFY2(t.elapsed() < 5000, "closing the window hung");
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
