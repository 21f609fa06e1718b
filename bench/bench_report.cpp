/*
 * Helpers shared by the benchmark programs: statistics over timing samples, a reading of the
 * process's private memory from procfs, millisecond and MiB text, one tab-separated result row on
 * stdout, and a check for the private test network. None of the functions keep state between
 * calls.
 */
#include "bench/bench_report.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

double median_of(QVector<double> values)
{
    // An empty sample gives 0 instead of indexing an empty vector; values is a copy, so sorting
    // leaves the caller's vector alone, e.g. {3, 1, 4, 2} sorts to 1 2 3 4 and gives (2 + 3) / 2 =
    // 2.5.
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double max_of(const QVector<double> &values)
{
    return values.isEmpty() ? 0 : *std::max_element(values.cbegin(), values.cend());
}

qint64 private_memory_kib(qint64 *dirty_kib)
{
    QFile file(QStringLiteral("/proc/self/smaps_rollup"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    qint64 total = 0;
    bool seen = false;
    // Lines such as "Private_Dirty:      1234 kB".
    for (const QByteArray &line : file.readAll().split('\n')) {
        const bool dirty = line.startsWith("Private_Dirty:");
        if (!dirty && !line.startsWith("Private_Clean:"))
            continue;
        // simplified() collapses the run of spaces, so "Private_Dirty: 1234 kB" splits into three
        // fields and fields[1] is 1234.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2) {
            total += fields[1].toLongLong();
            if (dirty && dirty_kib)
                *dirty_kib = fields[1].toLongLong();
            seen = true;
        }
    }
    // -1 also when the file opens but holds neither line.
    return seen ? total : -1;
}

QString ms_text(double ms)
{
    return QString::number(ms, 'f', 2) + QStringLiteral(" ms");
}

QString mib_text(qint64 kib)
{
    return QString::number(double(kib) / 1024.0, 'f', 1) + QStringLiteral(" MiB");
}

void report_row(const QString &what, const QString &figure, const QString &goal, const QString &how)
{
    // Tabs and line feeds would break the row apart.
    const auto clean = [](QString text) -> QString {
        return text.replace(QLatin1Char('\t'), QLatin1Char(' '))
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
    };
    QTextStream out(stdout);
    out << "ROW\t" << clean(what) << '\t' << clean(figure) << '\t' << clean(goal) << '\t'
        << clean(how) << '\n';
    out.flush();
}

bool in_private_segment()
{
    const QNetworkInterface v0 = QNetworkInterface::interfaceFromName(QStringLiteral("v0"));
    // No interface named v0 gives false, and so does one whose addresses lack exactly 10.10.10.1.
    if (!v0.isValid())
        return false;
    for (const QNetworkAddressEntry &entry : v0.addressEntries()) {
        if (entry.ip() == QHostAddress(QStringLiteral("10.10.10.1")))
            return true;
    }
    return false;
}
