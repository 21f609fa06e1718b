#pragma once

// The one call the exchange needs below Qt: whether a connected TCP socket's peer reset
// it, looked at before Qt reads (Qt reports a reset as an orderly close). One file per
// platform implements it.

#include <QtGlobal>

enum class SocketPeek {
    Quiet, // nothing arrived within the wait
    Readable, // bytes or an orderly close are waiting
    Reset, // the peer reset the connection
};

// Waits at most ms for the descriptor to become readable, then peeks one byte without
// taking it.
SocketPeek peek_socket(qintptr descriptor, int ms);
