/*
 * Reads typed dotted decimal text. One strict per-field reader serves both parse_dotted_integers,
 * which accepts any number of fields, and parse_ipv4_address, which requires four fields from 0 to
 * 255 and explains any failure.
 */
#include "assignment/ip_text.h"

#include <QStringList>

namespace {
// Decimal digits only after an optional sign; more than 18 digits could overflow qint64
// and is no address anyone types, so it does not count as an integer.
std::optional<qint64> parse_decimal_field(const QString &raw)
{
    const QString field = raw.trimmed();
    int i = 0;
    bool negative = false;
    // Only one sign is taken: in "+-5", the '-' is then met as a non-digit and the field fails.
    if (i < field.size() && (field[i] == QLatin1Char('+') || field[i] == QLatin1Char('-'))) {
        negative = field[i] == QLatin1Char('-');
        ++i;
    }
    const int digits = field.size() - i;
    // An empty field, or a lone sign, has no digits and fails. Eighteen nines still fit in qint64,
    // so the loop below cannot overflow.
    if (digits < 1 || digits > 18)
        return std::nullopt;
    qint64 value = 0;
    for (; i < field.size(); ++i) {
        const QChar c = field[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return negative ? -value : value;
}
} // namespace

std::optional<QVector<qint64>> parse_dotted_integers(const QString &text)
{
    QVector<qint64> values;
    // Empty fields are kept by the split, so "1..2", a trailing dot and empty text each fail.
    for (const QString &field : text.split(QLatin1Char('.'))) {
        const std::optional<qint64> value = parse_decimal_field(field);
        if (!value)
            return std::nullopt;
        values.append(*value);
    }
    return values;
}

std::optional<std::array<quint8, 4>> parse_ipv4_address(const QString &text, QString *error)
{
    const QStringList fields = text.split(QLatin1Char('.'));
    auto fail = [&](const QString &why) -> std::optional<std::array<quint8, 4>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // The field count is checked before any value, so "1.2.3" reports "got 3" even if a field is
    // also bad.
    if (fields.size() != 4)
        return fail(
            QStringLiteral("Invalid IP address '%1': expected 4 dot-separated numbers, got %2")
                .arg(text)
                .arg(fields.size()));
    std::array<quint8, 4> octets {};
    for (int i = 0; i < 4; ++i) {
        const std::optional<qint64> value = parse_decimal_field(fields[i]);
        if (!value)
            return fail(QStringLiteral("Invalid IP address '%1': '%2' is not a number")
                            .arg(text, fields[i]));
        // A sign passes the reader, so "+10" and "-0" are accepted as 10 and 0, while "-1" and
        // "256" fail here.
        if (*value < 0 || *value > 255)
            return fail(
                QStringLiteral("Invalid IP address '%1': octet %2 must be in the range 0 to 255")
                    .arg(text)
                    .arg(*value));
        octets[static_cast<size_t>(i)] = static_cast<quint8>(*value);
    }
    return octets;
}
