/*
 * Waits up to ms with one poll, then peeks a byte without blocking; only an ECONNRESET from that
 * peek reports Reset, and any other recv error still reports Readable.
 */
#include "protocol/socket_peek.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

SocketPeek peek_socket(qintptr descriptor, int ms)
{
    const int fd = static_cast<int>(descriptor);
    pollfd ready = { fd, POLLIN, 0 };
    if (::poll(&ready, 1, ms) <= 0)
        return SocketPeek::Quiet;
    char byte;
    if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == ECONNRESET)
        return SocketPeek::Reset;
    return SocketPeek::Readable;
}
