#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel::lsp {

// One end of an IPv4 TCP connection: the address as it lies in memory (network byte order)
// and the port as a number.
struct TcpEndpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

// The user owning the socket whose own end is `local` and whose other end is `remote`, from
// the kernel's table of IPv4 TCP sockets ("/proc/net/tcp" or a text in its format). A loopback
// server asks this about its client's socket (the client's end as `local`, its own as
// `remote`), because a port on 127.0.0.1 is open to every user of the machine.
std::optional<uid_t> tcp_socket_owner(const TcpEndpoint& local, const TcpEndpoint& remote);
std::optional<uid_t> tcp_socket_owner(const TcpEndpoint& local, const TcpEndpoint& remote, std::string_view table);

}  // namespace vantrel::lsp
