// Log entries: markup, escaping, time prefix and one paragraph per entry.
#include "app/ip_config_tool.h"
#include "app/log_panel.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

Q_DECLARE_METATYPE(LogKind)

class TestLogPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void markup_data();
    void markup();
    void shown_entry_data();
    void shown_entry();
};

void TestLogPanel::markup_data()
{
    QTest::addColumn<LogKind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");

    QTest::newRow("plain") << LogKind::Plain << "Cleared"
                           << "<span style='color:#888'>[10:15:02]</span> Cleared";
    QTest::newRow("success")
        << LogKind::Success << "[NEW #1] 10.10.10.11"
        << "<span style='color:#888'>[10:15:02]</span> <span style='color:#2E7D32'>[NEW #1] "
           "10.10.10.11</span>";
    QTest::newRow("error") << LogKind::Error << "Aborting..."
                           << "<span style='color:#888'>[10:15:02]</span> <span "
                              "style='color:#C62828'>Aborting...</span>";
    QTest::newRow("escaped") << LogKind::Plain << "<b>&\"'"
                             << "<span style='color:#888'>[10:15:02]</span> &lt;b&gt;&amp;\"'";
}

void TestLogPanel::markup()
{
    QFETCH(LogKind, kind);
    QFETCH(QString, text);
    QFETCH(QString, html);
    QCOMPARE(log_entry_html(kind, "10:15:02", text), html);
}

void TestLogPanel::shown_entry_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("colour");

    QTest::newRow("line break becomes a space") << 0 << "first\nsecond"
                                                << "first second"
                                                << "";
    QTest::newRow("markup shows literally") << 0 << "<b>&"
                                            << "<b>&"
                                            << "";
    QTest::newRow("indent collapses") << 0 << "  Config written"
                                      << "Config written"
                                      << "";
    QTest::newRow("success is green") << 1 << "[OK]"
                                      << "[OK]"
                                      << "#2e7d32";
    QTest::newRow("error is red") << 2 << "Error: x"
                                  << "Error: x"
                                  << "#c62828";
}

void TestLogPanel::shown_entry()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QFETCH(QString, colour);

    IPConfigTool w;
    auto *log = w.findChild<QTextEdit *>("log_box");
    const int before = log->document()->blockCount();
    if (kind == 0)
        w.log_msg(text);
    else if (kind == 1)
        w.log_ok(text);
    else
        w.log_err(text);
    QCOMPARE(log->document()->blockCount(), before + 1);
    const QTextBlock block = log->document()->lastBlock();
    const QString line = block.text();
    QVERIFY2(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\] ").match(line).hasMatch(),
        qPrintable(line));
    QCOMPARE(line.mid(11), shown);

    // The time is grey; the message keeps its kind's colour.
    const QTextCharFormat stamp_format = block.begin().fragment().charFormat();
    QCOMPARE(stamp_format.foreground().color().name(), QString("#888888"));
    QTextCharFormat body_format;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        body_format = it.fragment().charFormat();
    if (!colour.isEmpty())
        QCOMPARE(body_format.foreground().color().name(), colour);
    else
        QVERIFY(body_format.foreground().color().name() != QString("#2e7d32"));
    QCOMPARE(log->textCursor().position(), log->document()->characterCount() - 1);
}

QTEST_MAIN(TestLogPanel)
#include "tst_log_panel.moc"
