#pragma once

// The addresses of a batch and the texts the batch panel shows about them. Pure functions.

#include <QString>
#include <QVector>

#include <optional>

// The dotted fields of a batch base address; nothing when there are fewer than four or
// one is not an integer (read as parse_dotted_integers reads them).
std::optional<QVector<qint64>> batch_base_fields(const QString &base);

// Target number i (from 0): the first four fields of the base with the fourth raised by i,
// in decimal joined by dots. Not limited to 255: base .250 with i = 6 gives ".256".
QString batch_target_ip(const QVector<qint64> &base_fields, int i);

// The last fourth-octet value of a batch of count units.
qint64 batch_last_octet(const QVector<qint64> &base_fields, int count);

// "IP range: {base} ~ ...{last}  ({count} devices)", or empty when the base gives no range.
QString batch_preview_text(const QString &base, int count);

// The question before a batch starts: "Batch assign IP to {count} device(s)?\n\nIP range:
// {base} ~ ...{last}\nSubnet: {subnet}.x\n\nNOTE: Power on ONE device at a time!"; empty
// when the base gives no range. The window's confirmation box and the headless program's
// prompt alike.
QString batch_confirmation_text(const QString &base, int count, const QString &subnet);

// "Batch complete: {ok} OK, {fail} FAIL"
QString batch_complete_text(int ok, int fail);
