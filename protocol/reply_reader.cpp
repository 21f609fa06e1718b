#include "protocol/reply_reader.h"

int ReplyReader::wanted() const
{
    switch (_stage) {
    case Stage::Header:
        return FrameHeader::SIZE - _header.size();
    case Stage::Body:
        return _body_size - _body.size();
    case Stage::Done:
        break;
    }
    return 0;
}

int ReplyReader::feed(const char *data, int size)
{
    const int n = qMin(size, wanted());
    if (n <= 0)
        return 0;
    if (_stage == Stage::Header) {
        _header.append(data, n);
        if (_header.size() == FrameHeader::SIZE)
            _finish_header();
    } else {
        _body.append(data, n);
        if (_body.size() == _body_size) {
            // The CRC is read only to finish the frame; it is not checked.
            _result = _body.left(_length);
            _stage = Stage::Done;
        }
    }
    return n;
}

void ReplyReader::peer_closed()
{
    if (_stage == Stage::Body)
        _result = _body.left(_length);
    _stage = Stage::Done; // closed during the header: no reply
}

void ReplyReader::_finish_header()
{
    const FrameHeader header = FrameHeader::from_bytes(_header.constData());
    if (header.magic != TCP_PROTOCOL_HEADER) {
        _stage = Stage::Done; // no reply, and nothing more is read
        return;
    }
    // Version, command, timestamp and sequence are not examined: a reply to a
    // different command is still taken.
    _length = header.length;
    _body_size = _length + FrameHeader::CRC_SIZE;
    _body.reserve(_body_size);
    _stage = Stage::Body;
}
