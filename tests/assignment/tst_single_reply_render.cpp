// How reply payloads are rendered in the single change's failure messages.
#include "assignment/reply_render.h"

#include <QtTest>

using Reply = std::optional<QByteArray>;
// Lets std::optional<QByteArray> serve as a QTest column type and be read back with QFETCH.
Q_DECLARE_METATYPE(Reply)

class TestSingleReplyRender : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void render_reply_data();
    void render_reply();
    void render_reply_head_data();
    void render_reply_head();
};

// The rows pin the format: "None" for no reply, otherwise b'…'. Bytes 0x20 to 0x7e are kept and a
// backslash is doubled, while tab, newline and return appear as \t \n \r. Any other byte becomes
// \x with two lower-case hex digits.
void TestSingleReplyRender::render_reply_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no reply") << Reply() << "None";
    QTest::newRow("empty payload") << Reply(QByteArray()) << "b''";
    QTest::newRow("success byte") << Reply(QByteArray(1, '\0')) << "b'\\x00'";
    QTest::newRow("refusal byte") << Reply(QByteArray(1, '\x01')) << "b'\\x01'";
    QTest::newRow("printable ends") << Reply(QByteArray(" AZaz09~")) << "b' AZaz09~'";
    QTest::newRow("backslash") << Reply(QByteArray("a\\b")) << "b'a\\\\b'";
    QTest::newRow("tab lf cr") << Reply(QByteArray("\t\n\r")) << "b'\\t\\n\\r'";
    QTest::newRow("other controls") << Reply(QByteArray("\x0b\x0c\x1f", 3)) << "b'\\x0b\\x0c\\x1f'";
    QTest::newRow("high bytes lower-case hex")
        << Reply(QByteArray("\x7f\x80\xab\xff", 4)) << "b'\\x7f\\x80\\xab\\xff'";
    // Single quotes are used unless the payload has a ' and no ", in which case double quotes are
    // used; with both kinds present it keeps single quotes and writes \' inside.
    QTest::newRow("single quote only") << Reply(QByteArray("it's")) << "b\"it's\"";
    QTest::newRow("single quote and backslash") << Reply(QByteArray("'\\")) << "b\"'\\\\\"";
    QTest::newRow("double quote only") << Reply(QByteArray("say \"hi\"")) << "b'say \"hi\"'";
    QTest::newRow("both quotes") << Reply(QByteArray("a\"b'c")) << "b'a\"b\\'c'";
    QTest::newRow("markup stays text") << Reply(QByteArray("<b>&")) << "b'<b>&'";
    QTest::newRow("zero inside text") << Reply(QByteArray("ok\0go", 5)) << "b'ok\\x00go'";
}

void TestSingleReplyRender::render_reply()
{
    QFETCH(Reply, reply);
    QFETCH(QString, expected);
    // The :: selects the free function, which the slot of the same name would otherwise hide.
    QCOMPARE(::render_reply(reply), expected);
}

// Only the first four bytes are shown, and an empty payload gives None here, unlike render_reply's
// b''; 42 zero bytes therefore show as four \x00.
void TestSingleReplyRender::render_reply_head_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no reply") << Reply() << "None";
    QTest::newRow("empty payload") << Reply(QByteArray()) << "None";
    QTest::newRow("shorter than four") << Reply(QByteArray("\x00\x01", 2)) << "b'\\x00\\x01'";
    QTest::newRow("42 zero bytes") << Reply(QByteArray(42, '\0')) << "b'\\x00\\x00\\x00\\x00'";
    QTest::newRow("exactly four") << Reply(QByteArray("\x02"
                                                      "abc",
        4)) << "b'\\x02abc'";
    // The quote is chosen from the bytes shown, not from the whole payload.
    QTest::newRow("quote beyond the head") << Reply(QByteArray("abcd'")) << "b'abcd'";
    // The head "a'cd" has a ' and no ", so double quotes are used even though the full payload
    // also holds a ".
    QTest::newRow("quote within the head") << Reply(QByteArray("a'cd\"")) << "b\"a'cd\"";
}

void TestSingleReplyRender::render_reply_head()
{
    QFETCH(Reply, reply);
    QFETCH(QString, expected);
    QCOMPARE(::render_reply_head(reply), expected);
}

QTEST_APPLESS_MAIN(TestSingleReplyRender)
#include "tst_single_reply_render.moc"
