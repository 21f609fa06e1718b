// The reply reader fed a peer's bytes in chunks of 1 to 32, the peer closing at the end.
// Input: byte 0 = n (mod 16) chunk sizes in the next n bytes (each 1 + b % 32, used in
// turn; none: one byte at a time), then the stream. The reader must take only what it
// asks for and end with exactly what a reading of the whole stream at once gives.
#include "protocol/frame.h"
#include "protocol/reply_reader.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {
constexpr int MAX_SIZE_BYTES = 16;
constexpr int MAX_CHUNK = 32;

// What the frame reading rules give for a whole stream, and how much of it they read.
std::optional<QByteArray> reference(const QByteArray &s, int *read)
{
    if (s.size() < FrameHeader::SIZE) {
        *read = s.size();
        return std::nullopt;
    }
    *read = FrameHeader::SIZE;
    const FrameHeader header = FrameHeader::from_bytes(s.constData());
    if (header.magic != TCP_PROTOCOL_HEADER)
        return std::nullopt;
    const int length = header.length;
    const QByteArray body = s.mid(FrameHeader::SIZE, length + FrameHeader::CRC_SIZE);
    *read += body.size();
    return body.left(length);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t n_sizes = qMin<size_t>(data[0] % MAX_SIZE_BYTES, size - 1);
    const uint8_t *sizes = data + 1;
    const QByteArray stream = QByteArray::fromRawData(
        reinterpret_cast<const char *>(data + 1 + n_sizes), static_cast<int>(size - 1 - n_sizes));

    ReplyReader reader;
    int pos = 0;
    for (size_t turn = 0; !reader.done() && pos < stream.size(); ++turn) {
        const int chunk = n_sizes ? 1 + sizes[turn % n_sizes] % MAX_CHUNK : 1;
        const int wanted = reader.wanted();
        // A heap copy of exactly the chunk, so ASan sees any read past it.
        const std::vector<char> piece(
            stream.constData() + pos, stream.constData() + qMin(pos + chunk, stream.size()));
        const int size_offered = static_cast<int>(piece.size());
        const int taken = reader.feed(piece.data(), size_offered);
        if (wanted <= 0 || taken != qMin(size_offered, wanted))
            abort();
        pos += taken;
    }
    if (!reader.done())
        reader.peer_closed();

    int expected_read = 0;
    const std::optional<QByteArray> expected = reference(stream, &expected_read);
    if (!reader.done() || reader.wanted() != 0 || pos != expected_read
        || reader.result() != expected)
        abort();
    return 0;
}
