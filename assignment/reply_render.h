#pragma once

// How a unit's reply payload is shown in the log: a bytes literal, b'...', in which every
// byte value reads unambiguously. Pure functions; no widgets.

#include <QByteArray>
#include <QString>

#include <optional>

// b'...' with \\ and the quote escaped, \t \n \r, other bytes outside 0x20..0x7E as \xNN
// (lower case); enclosed in double quotes (and ' left bare) when the payload holds a ' and
// no ". "None" when there was no reply.
QString render_reply(const std::optional<QByteArray> &reply);

// The same form for at most the first REPLY_HEAD_SIZE bytes; "None" when there was no
// reply or the payload is empty.
constexpr int REPLY_HEAD_SIZE = 4;
QString render_reply_head(const std::optional<QByteArray> &reply);
