#pragma once

// The record as files that leave the tool: CSV for spreadsheets, JSON for programs. Pure
// functions over rows; the caller writes the bytes (QSaveFile, so no half-written file).

#include "record/record_row.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// RFC 4180: UTF-8 with a byte order mark (spreadsheets take the file for another
// encoding without it), a header line of the field names, CRLF line ends.
QByteArray record_csv(const QVector<RecordRow> &rows);

// One CSV cell. Texts that come from units or the network are disarmed first: a cell
// beginning with = + - @, a tab or a carriage return gets a leading apostrophe, since a
// spreadsheet would run it as a formula. Then quoted when it holds a comma, a quote, CR or
// LF, with quotes doubled.
QString csv_cell(const QString &text);

// An array of objects with the field names as keys, in their order; target_number is a
// number, or null for a single change. UTF-8, indented, ending in a line feed.
QByteArray record_json(const QVector<RecordRow> &rows);
