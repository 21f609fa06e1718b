#pragma once

// A unit's command port as a test needs it: a QTcpServer on 127.0.0.1 that, once one
// whole request frame has arrived, answers with scripted bytes (at once or a byte at a
// time) and then closes or keeps the connection open. Lives on the test's thread.

#include "protocol/frame.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class ScriptedPeer : public QObject
{
public:
    QByteArray reply; // sent after the first complete request
    int dribble_ms = 0; // > 0: one byte per this many ms
    bool close_after = false; // close once the reply is out
    bool answer = true; // false: stay silent

    ScriptedPeer()
    {
        connect(&_server, &QTcpServer::newConnection, this, &ScriptedPeer::_on_connection);
        connect(&_dribble, &QTimer::timeout, this, &ScriptedPeer::_send_next_byte);
    }
    bool listen() { return _server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return _server.serverPort(); }
    QByteArray received() const { return _received; }
    bool peer_gone() const { return _gone; }

    bool request_complete() const
    {
        if (_received.size() < FrameHeader::SIZE)
            return false;
        const int length = FrameHeader::from_bytes(_received.constData()).length;
        return _received.size() >= FrameHeader::SIZE + length + FrameHeader::CRC_SIZE;
    }

private:
    void _on_connection()
    {
        _socket = _server.nextPendingConnection();
        connect(_socket, &QTcpSocket::readyRead, this, [this] {
            _received += _socket->readAll();
            if (answer && !_answered && request_complete()) {
                _answered = true;
                _start_reply();
            }
        });
        connect(_socket, &QTcpSocket::disconnected, this, [this] { _gone = true; });
    }
    void _start_reply()
    {
        if (dribble_ms > 0) {
            _dribble.start(dribble_ms);
            return;
        }
        _socket->write(reply);
        _finish();
    }
    void _send_next_byte()
    {
        if (_sent < reply.size())
            _socket->write(reply.mid(_sent++, 1));
        if (_sent == reply.size()) {
            _dribble.stop();
            _finish();
        }
    }
    void _finish()
    {
        if (close_after)
            _socket->disconnectFromHost(); // after the pending bytes are written
    }

    QTcpServer _server;
    QTcpSocket *_socket = nullptr; // owned by _server
    QTimer _dribble;
    QByteArray _received;
    int _sent = 0;
    bool _answered = false;
    bool _gone = false;
};
