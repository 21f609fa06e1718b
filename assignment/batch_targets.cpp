/*
 * Turns a typed base address into integer fields and builds from them each target address plus the
 * preview, confirmation and completion texts; both range texts take their end from
 * batch_last_octet.
 */
#include "assignment/batch_targets.h"

#include "assignment/ip_text.h"

#include <QStringList>

std::optional<QVector<qint64>> batch_base_fields(const QString &base)
{
    std::optional<QVector<qint64>> fields = parse_dotted_integers(base);
    // Fields beyond the fourth are accepted; every later step reads only the first four.
    if (!fields || fields->size() < 4)
        return std::nullopt;
    return fields;
}

QString batch_target_ip(const QVector<qint64> &base_fields, int i)
{
    QStringList parts;
    for (int k = 0; k < 4; ++k)
        parts << QString::number(k == 3 ? base_fields[k] + i : base_fields[k]);
    return parts.join(QLatin1Char('.'));
}

qint64 batch_last_octet(const QVector<qint64> &base_fields, int count)
{
    // Inclusive end: base .20 with count 5 covers .20 to .24.
    return base_fields[3] + count - 1;
}

QString batch_preview_text(const QString &base, int count)
{
    const std::optional<QVector<qint64>> fields = batch_base_fields(base);
    if (!fields)
        return QString();
    // Concatenated, not arg()-chained: the base is typed text and may hold '%'.
    return QStringLiteral("IP range: ") + base + QStringLiteral(" ~ ...")
        + QString::number(batch_last_octet(*fields, count)) + QStringLiteral("  (")
        + QString::number(count) + QStringLiteral(" devices)");
}

QString batch_confirmation_text(const QString &base, int count, const QString &subnet)
{
    const std::optional<QVector<qint64>> fields = batch_base_fields(base);
    if (!fields)
        return QString();
    return QStringLiteral("Batch assign IP to ") + QString::number(count)
        + QStringLiteral(" device(s)?\n\nIP range: ") + base + QStringLiteral(" ~ ...")
        + QString::number(batch_last_octet(*fields, count)) + QStringLiteral("\nSubnet: ") + subnet
        + QStringLiteral(".x\n\nNOTE: Power on ONE device at a time!");
}

QString batch_complete_text(int ok, int fail)
{
    return QStringLiteral("Batch complete: %1 OK, %2 FAIL").arg(ok).arg(fail);
}
