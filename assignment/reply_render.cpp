/*
 * Turns a reply payload into the escaped bytes literal used in the log, either in full or cut to
 * its first REPLY_HEAD_SIZE bytes.
 */
#include "assignment/reply_render.h"

QString render_reply(const std::optional<QByteArray> &reply)
{
    if (!reply)
        return QStringLiteral("None");
    const QByteArray &bytes = *reply;
    // A ' with no " in the payload switches to double quotes, so "it's" renders as b"it's" with
    // nothing escaped; otherwise ' is used and any ' inside is escaped.
    const char quote = bytes.contains('\'') && !bytes.contains('"') ? '"' : '\'';
    static const char hex_digits[] = "0123456789abcdef";

    QString out;
    // In the worst case every byte takes four characters (\xNN), plus the b and the two quotes.
    out.reserve(bytes.size() * 4 + 3);
    out += QLatin1Char('b');
    out += QLatin1Char(quote);
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == quote || ch == '\\') {
            out += QLatin1Char('\\');
            out += QLatin1Char(ch);
        } else if (ch == '\t') {
            out += QLatin1String("\\t");
        } else if (ch == '\n') {
            out += QLatin1String("\\n");
        } else if (ch == '\r') {
            out += QLatin1String("\\r");
        } else if (byte < 0x20 || byte > 0x7E) {
            out += QLatin1String("\\x");
            out += QLatin1Char(hex_digits[byte >> 4]);
            out += QLatin1Char(hex_digits[byte & 0x0F]);
        } else {
            out += QLatin1Char(ch);
        }
    }
    out += QLatin1Char(quote);
    return out;
}

QString render_reply_head(const std::optional<QByteArray> &reply)
{
    if (!reply || reply->isEmpty())
        return QStringLiteral("None");
    // Cutting the bytes before rendering keeps escapes whole: four bytes give at most four
    // escapes.
    return render_reply(reply->left(REPLY_HEAD_SIZE));
}
