#pragma once

// Reading the addresses the operator types. Pure functions; no widgets.

#include <QString>
#include <QVector>

#include <array>
#include <optional>

// The dot-separated fields of text, each read as a decimal integer: white space around a
// field, leading zeros and one leading sign are accepted. Nothing when any field is not
// an integer. The number of fields is not checked.
std::optional<QVector<qint64>> parse_dotted_integers(const QString &text);

// An IPv4 address typed by the operator: exactly four fields read as above, each 0 to 255.
// Otherwise nothing, and *error (when given) says what is wrong.
std::optional<std::array<quint8, 4>> parse_ipv4_address(
    const QString &text, QString *error = nullptr);
