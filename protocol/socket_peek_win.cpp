// The Winsock twin of socket_peek_posix.cpp. Prepared for a Windows build; not built or
// tested on the machines this project is built on.
#include "protocol/socket_peek.h"

#include <winsock2.h>

SocketPeek peek_socket(qintptr descriptor, int ms)
{
    const SOCKET s = static_cast<SOCKET>(descriptor);
    WSAPOLLFD ready = {};
    ready.fd = s;
    ready.events = POLLRDNORM;
    if (::WSAPoll(&ready, 1, ms) <= 0)
        return SocketPeek::Quiet;
    // Winsock has no MSG_DONTWAIT; the poll has just said a read will not block.
    char byte;
    if (::recv(s, &byte, 1, MSG_PEEK) == SOCKET_ERROR && ::WSAGetLastError() == WSAECONNRESET)
        return SocketPeek::Reset;
    return SocketPeek::Readable;
}
