#pragma once

// Incremental reader of one reply frame, apart from any socket so that the exchange and
// the fuzzer drive the same code. It is told which bytes arrived and whether the peer
// closed, and says how many bytes it still wants; it never asks for more than the frame
// still lacks, so bytes that follow a frame stay unread.

#include "protocol/frame.h"

#include <QByteArray>

#include <optional>

class ReplyReader
{
public:
    // Bytes still missing from the part being read (header, then payload and CRC);
    // 0 once done.
    int wanted() const;
    // Takes at most wanted() bytes from data (the rest of the current part only) and
    // returns how many it took.
    int feed(const char *data, int size);
    int feed(const QByteArray &bytes) { return feed(bytes.constData(), bytes.size()); }
    // The peer closed the connection: whatever has arrived is final.
    void peer_closed();

    bool done() const { return _stage == Stage::Done; }
    // Once done: the payload (empty when the header announced none, shorter when the peer
    // closed early), or nothing when the header was cut short or its magic was wrong.
    std::optional<QByteArray> result() const { return _result; }

private:
    enum class Stage { Header, Body, Done };

    void _finish_header();

    Stage _stage = Stage::Header;
    QByteArray _header;
    QByteArray _body; // payload followed by the CRC
    int _body_size = 0; // length + CRC_SIZE
    int _length = 0;
    std::optional<QByteArray> _result;
};
