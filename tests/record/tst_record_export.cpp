// Files that leave the tool: CSV by RFC 4180 with formulas disarmed, and JSON.
#include "record/record_export.h"
#include "record_rows.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestRecordExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void csv_cell_data();
    void csv_cell();
    void csv_file();
    void json_shape();
    void json_empty();
    void row_texts();
};

namespace {
// An RFC 4180 reader, written apart from the writer: quoted fields may hold commas,
// doubled quotes and line breaks; records end in CRLF.
QVector<QStringList> parse_csv(const QString &text, QString *why)
{
    QVector<QStringList> records;
    QStringList record;
    QString field;
    // True between an opening quote and its closing quote; commas and line breaks are then field
    // text.
    bool quoted = false;
    // A quote opens a quoted field only at field start; later, outside quotes, it is an error.
    bool field_started = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote inside quotes gives one literal quote, and ++i skips its twin.
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                // A closing quote; what follows until a comma or CRLF is unquoted text.
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"') && !field_started) {
            quoted = true;
            field_started = true;
        } else if (c == QLatin1Char(',')) {
            record.append(field);
            field.clear();
            field_started = false;
        } else if (c == QLatin1Char('\r')) {
            // Outside quotes, CR must be followed by LF, which ends the record. For example,
            // "\"a,b\",c\r\n" gives ["a,b", "c"].
            if (i + 1 >= text.size() || text[i + 1] != QLatin1Char('\n')) {
                *why = QStringLiteral("bare CR outside quotes at %1").arg(i);
                return {};
            }
            ++i;
            // The last field is kept even if empty: "a,\r\n" gives ["a", ""].
            record.append(field);
            records.append(record);
            record.clear();
            field.clear();
            field_started = false;
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('"')) {
            *why = QStringLiteral("bare LF or stray quote outside quotes at %1").arg(i);
            return {};
        } else {
            field += c;
            field_started = true;
        }
    }
    // Text must end just after a CRLF. Empty text gives no records and no reason.
    if (quoted || field_started || !record.isEmpty()) {
        *why = QStringLiteral("the last record does not end in CRLF");
        return {};
    }
    return records;
}
} // namespace

void TestRecordExport::csv_cell_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cell");
    QTest::newRow("plain") << "SN-00001"
                           << "SN-00001";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    QTest::newRow("CRLF") << "one\r\ntwo"
                          << "\"one\r\ntwo\"";
    QTest::newRow("LF") << "one\ntwo"
                        << "\"one\ntwo\"";
    // Leading =, +, -, @ and tab get an apostrophe; no quoting, as nothing needs it.
    QTest::newRow("leading =") << "=1+2"
                               << "'=1+2";
    QTest::newRow("leading +") << "+12"
                               << "'+12";
    QTest::newRow("leading -") << "-12"
                               << "'-12";
    QTest::newRow("leading @") << "@SUM(A1)"
                               << "'@SUM(A1)";
    QTest::newRow("leading tab") << "\t=1"
                                 << "'\t=1";
    // The apostrophe goes first, then the CR forces quoting of the guarded cell.
    QTest::newRow("leading CR") << "\r=1"
                                << "\"'\r=1\"";
    // Guarded, then inner quotes doubled and the whole wrapped because of the comma.
    QTest::newRow("formula with quotes and comma") << "=HYPERLINK(\"http://x\",\"y\")"
                                                   << "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"";
    // Only the first character is checked.
    QTest::newRow("= inside") << "a=b-c"
                              << "a=b-c";
    QTest::newRow("Chinese") << "编号"
                             << "编号";
    // Spaces are neither trimmed nor a reason to quote.
    QTest::newRow("leading space kept") << " x "
                                        << " x ";
}

void TestRecordExport::csv_cell()
{
    QFETCH(QString, text);
    QFETCH(QString, cell);
    // The leading :: reaches the free csv_cell, which this slot's name hides.
    QCOMPARE(::csv_cell(text), cell);
}

void TestRecordExport::csv_file()
{
    const QVector<RecordRow> rows
        = { sample_batch_row(1), sample_single_row(), sample_not_found_row(2) };
    const QByteArray bytes = record_csv(rows);
    // The three bytes of the UTF-8 byte order mark.
    QVERIFY2(bytes.startsWith("\xEF\xBB\xBF"), "UTF-8 byte order mark first");
    QVERIFY2(bytes.mid(3).startsWith("time,station,program,operation,batch_id,target_number,"
                                     "mac,serial_number,model,firmware,ip_before,ip_target,"
                                     "result,detail,verification,label\r\n"),
        bytes.left(200).constData());
    // The mark is cut off before decoding, so the header's first name is plain.
    const QString text = QString::fromUtf8(bytes.mid(3));
    QString why;
    const QVector<QStringList> records = parse_csv(text, &why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // A header record plus one per row.
    QCOMPARE(records.size(), rows.size() + 1);
    QCOMPARE(records[0], record_field_names());
    for (int r = 0; r < rows.size(); ++r) {
        QStringList expected;
        // The reader undoes quoting but not the guard, so the expected text carries the apostrophe
        // wherever the first character is one of the six guarded ones.
        for (const QString &field : record_field_texts(rows[r]))
            expected.append(field.isEmpty() || !QStringLiteral("=+-@\t\r").contains(field[0])
                    ? field
                    : QLatin1Char('\'') + field);
        QCOMPARE(records[r + 1], expected);
    }
    // records[2] is the single row (rows[1]), whose target number is empty.
    QCOMPARE(records[2][RECORD_TARGET_NUMBER_FIELD], QString()); // single change: empty
    // Column 7 is the serial number, guarded because it starts with '='.
    QCOMPARE(records[2][7], QStringLiteral("'=HYPERLINK(\"http://x\")"));
}

void TestRecordExport::json_shape()
{
    const QVector<RecordRow> rows
        = { sample_batch_row(7), sample_single_row(), sample_not_found_row(8) };
    const QByteArray bytes = record_json(rows);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QVERIFY(doc.isArray());
    const QJsonArray array = doc.array();
    QCOMPARE(array.size(), rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        const QJsonObject object = array[r].toObject();
        QCOMPARE(object.size(), RECORD_FIELD_COUNT);
        const QStringList texts = record_field_texts(rows[r]);
        for (int i = 0; i < RECORD_FIELD_COUNT; ++i) {
            const QJsonValue value = object.value(QLatin1String(RECORD_FIELDS[i]));
            // target_number is a number or null, never a string, and is checked below.
            if (i == RECORD_TARGET_NUMBER_FIELD)
                continue;
            QVERIFY2(value.isString(), RECORD_FIELDS[i]);
            QCOMPARE(value.toString(), texts[i]);
        }
    }
    QCOMPARE(array[0].toObject().value("target_number"), QJsonValue(7));
    QVERIFY2(array[1].toObject().value("target_number").isNull(), "a single change: null");
    QCOMPARE(array[2].toObject().value("mac").toString(), QString());
    // Guarding belongs to CSV only.
    QVERIFY2(!bytes.contains("'="), "no spreadsheet guard in JSON");

    // The keys of each object come in the fields' order.
    int from = -1;
    // Each key is searched from just after the previous one, so a missing key (-1) or one out of
    // order fails at > from, across all three objects.
    for (int r = 0; r < rows.size(); ++r) {
        for (const char *name : RECORD_FIELDS) {
            const int at = bytes.indexOf(QByteArray(QByteArray("\"") + name + "\":"), from + 1);
            QVERIFY2(at > from, name);
            from = at;
        }
    }
}

void TestRecordExport::json_empty()
{
    // No rows still gives a JSON array, just empty.
    const QJsonDocument doc = QJsonDocument::fromJson(record_json({}));
    QVERIFY(doc.isArray());
    QCOMPARE(doc.array().size(), 0);
}

void TestRecordExport::row_texts()
{
    const RecordRow row = new_record_row(
        QLatin1String(RECORD_PROGRAM_WINDOW), QLatin1String(RECORD_OPERATION_SINGLE));
    // UTC time with milliseconds and a Z.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
            .match(row.time)
            .hasMatch(),
        qPrintable(row.time));
    QCOMPARE(row.station, QSysInfo::machineHostName());
    QCOMPARE(record_time(QDateTime(QDate(2026, 12, 16), QTime(23, 5, 1, 123), Qt::UTC)),
        QStringLiteral("2026-12-16T23:05:01.123Z"));
    // At UTC+1 (3600 s), 00:05:01 on the 17th is 23:05:01 on the 16th in UTC.
    QCOMPARE(
        record_time(QDateTime(QDate(2026, 12, 17), QTime(0, 5, 1, 0), Qt::OffsetFromUTC, 3600)),
        QStringLiteral("2026-12-16T23:05:01.000Z"));
    QVERIFY(new_batch_id() != new_batch_id());
}

// No widgets here, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestRecordExport)
#include "tst_record_export.moc"
