// Log entries: markup, escaping, time prefix and one paragraph per entry.
#include "app/ip_config_tool.h"
#include "app/log_panel.h"

#include <QApplication>
#include <QFontInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

class TestLogPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void markup_data();
    void markup();
    void shown_entry_data();
    void shown_entry();
    void burst_keeps_newest_in_view();
    void same_as_markup_data();
    void same_as_markup();
    void paragraph_separator_stays_one_entry();
    void drawn_as_with_shaping();
};

namespace {
// A block's format, and each of its fragments' text and format, as one comparable text.
QString dump(const QTextBlock &block)
{
    const auto properties = [](const QTextFormat &format) {
        QString out;
        const QMap<int, QVariant> map = format.properties();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const QVariant &value = it.value();
            out += QString::number(it.key()) + QLatin1Char('=')
                + (value.userType() == QMetaType::QBrush
                        ? qvariant_cast<QBrush>(value).color().name()
                        : value.toString())
                + QLatin1Char(';');
        }
        return out;
    };
    QString out
        = properties(block.blockFormat()) + QLatin1Char('|') + properties(block.charFormat());
    for (auto it = block.begin(); !it.atEnd(); ++it)
        out += QStringLiteral(" [") + it.fragment().text() + QLatin1Char('|')
            + properties(it.fragment().charFormat()) + QLatin1Char(']');
    return out;
}

QString hex_of(const QString &text)
{
    QString out;
    for (const QChar c : text)
        out += QString::number(c.unicode(), 16) + QLatin1Char(' ');
    return out;
}
} // namespace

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
    // The view follows the newest entry once the event loop has run (before any paint).
    QCoreApplication::processEvents();
    QCOMPARE(log->textCursor().position(), log->document()->characterCount() - 1);
}

void TestLogPanel::burst_keeps_newest_in_view()
{
    IPConfigTool w;
    w.resize(900, 600);
    w.show();
    auto *log = w.findChild<QTextEdit *>("log_box");
    QScrollBar *bar = log->verticalScrollBar();
    for (int round = 1; round <= 2; ++round) {
        const int before = log->document()->blockCount();
        for (int n = 1; n <= 300; ++n)
            w.log_ok(QStringLiteral("[NEW #%1] round %2").arg(n).arg(round));
        // Every entry is in the document at once, in order.
        QCOMPARE(log->document()->blockCount(), before + 300);
        QVERIFY(log->document()->lastBlock().text().endsWith(
            QStringLiteral("[NEW #300] round %1").arg(round)));
        QCOMPARE(log->document()->findBlockByNumber(before).text().mid(11),
            QStringLiteral("[NEW #1] round %1").arg(round));
        QCoreApplication::processEvents();
        QVERIFY(bar->value() > 0);
        QVERIFY(log->viewport()->rect().contains(log->cursorRect()));
        QCOMPARE(log->textCursor().position(), log->document()->characterCount() - 1);
    }
    // Nothing to undo: the log keeps no second copy of its entries.
    QVERIFY(!log->document()->isUndoAvailable());
}

void TestLogPanel::same_as_markup_data()
{
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("typical") << QStringList { "Scanning started...",
        "[NEW #1] 10.10.10.11  编号=SN0001  Model=BX-16", "  Config written", "[OK]" };
    QTest::newRow("white space") << QStringList { "", " ", "\n", "trail ", "trail\n",
        "a \t\r\n\v\fb", "\u00a0kept\u00a0\u00a0", "wide\u3000\u2003space", "x\u2028y", "\u0085z" };
    QTest::newRow("markup and entities") << QStringList { "<b>&", "&nbsp;", "&lt;", "</span>",
        "<span style='color:red'>x</span>", "a > b & c < d" };
    QTest::newRow("controls") << QStringList { QString(QChar(0)) + "nul", "\x01\x7f", "\ufeffbom",
        "zero\u200bwidth" };

    // Many short texts from an alphabet of the awkward characters, the same every run.
    const QString alphabet = QStringLiteral("aZ0   \t\n\r\v\f<>&;#='\"/\u00a0\u2028\u3000\u7f16");
    QRandomGenerator random(8082);
    QStringList mixed;
    for (int n = 0; n < 400; ++n) {
        QString text;
        for (int length = random.bounded(12); length > 0; --length)
            text += alphabet.at(random.bounded(alphabet.size()));
        mixed << text;
    }
    QTest::newRow("mixed") << mixed;
}

// Each entry shows exactly what its rich-text markup would: same paragraphs, fragments,
// colours and white space.
void TestLogPanel::same_as_markup()
{
    QFETCH(QStringList, texts);
    IPConfigTool w;
    QTextDocument *shown = w.findChild<QTextEdit *>("log_box")->document();
    for (const LogKind kind : { LogKind::Plain, LogKind::Success, LogKind::Error }) {
        for (const QString &text : texts) {
            const int before = shown->blockCount();
            if (kind == LogKind::Plain)
                w.log_msg(text);
            else if (kind == LogKind::Success)
                w.log_ok(text);
            else
                w.log_err(text);
            QCOMPARE(shown->blockCount(), before + 1);
            // The same entry as markup, after a paragraph as in the window's log.
            const QString time = shown->lastBlock().text().mid(1, 8);
            QTextDocument expected;
            QTextCursor cursor(&expected);
            cursor.insertHtml(log_entry_html(LogKind::Plain, time, QStringLiteral("before")));
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
            cursor.insertHtml(log_entry_html(kind, time, text));
            const QString got = dump(shown->lastBlock());
            const QString want = dump(expected.lastBlock());
            QVERIFY2(got == want,
                qPrintable(QStringLiteral("text %1:\n   shown  %2\n   markup %3")
                               .arg(hex_of(text), got, want)));
        }
    }
}

// The one place where the markup would split an entry: a paragraph separator in a unit's
// text shows as a space, and the entry stays one paragraph.
void TestLogPanel::paragraph_separator_stays_one_entry()
{
    IPConfigTool w;
    QTextDocument *log = w.findChild<QTextEdit *>("log_box")->document();
    const int before = log->blockCount();
    w.log_ok(QStringLiteral("编号=SN1\u2029Model=X"));
    QCOMPARE(log->blockCount(), before + 1);
    QCOMPARE(log->lastBlock().text().mid(11), QStringLiteral("编号=SN1 Model=X"));
}

// The log skips text shaping for speed; with its fixed-pitch font that must not change a
// pixel, kerning pairs, ligature candidates and the fallback font for "编号" included. Where
// the font resolves to a proportional stand-in (no "Consolas" and no monospace alias, as
// under Wine), the log keeps the shaping and draws as any text does.
void TestLogPanel::drawn_as_with_shaping()
{
    IPConfigTool w;
    w.resize(900, 600);
    w.show();
    auto *log = w.findChild<QTextEdit *>("log_box");
    for (int n = 1; n <= 40; ++n)
        w.log_ok(
            QStringLiteral("[NEW #%1] 10.10.10.%1  编号=SN%1  Model=AV To Wa fi ffl -> => != ...")
                .arg(n));
    w.log_err(QStringLiteral("Scan error: <b>bind</b> & failed"));
    QCoreApplication::processEvents();
    const bool fixed_pitch = QFontInfo(log->font()).fixedPitch();
    QCOMPARE(bool(log->font().styleStrategy() & QFont::PreferNoShaping), fixed_pitch);
    if (!fixed_pitch)
        QSKIP("the log's font resolved to a proportional stand-in here: it is shaped");
    const QImage fast = log->viewport()->grab().toImage();

    QFont shaped = log->font();
    shaped.setStyleStrategy(QFont::PreferDefault);
    log->setFont(shaped);
    QCoreApplication::processEvents();
    log->moveCursor(QTextCursor::End);
    log->ensureCursorVisible();
    QCoreApplication::processEvents();
    QVERIFY(fast == log->viewport()->grab().toImage());
}

QTEST_MAIN(TestLogPanel)
#include "tst_log_panel.moc"
