#pragma once
// A socket opened close-on-exec. Asio opens its sockets without SOCK_CLOEXEC, so a program the client
// starts (the alert command) would inherit the feed's connection and hold it open after the client quits.
// Opened with the flag, there is no moment at which another thread's spawn could take it along.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/system/error_code.hpp>

namespace tw {

// Opens the closed `socket` for `protocol`, as `socket.open(protocol, ec)` does, but close-on-exec.
template <class Socket, class Protocol>
void open_cloexec(Socket& socket, const Protocol& protocol, boost::system::error_code& ec) {
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) {
        ec.assign(errno, boost::system::system_category());
        return;
    }
    socket.assign(protocol, fd, ec);
    if (ec) ::close(fd);
}

}  // namespace tw
