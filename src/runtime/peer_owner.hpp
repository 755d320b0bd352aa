#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace vantrel::runtime {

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

// How a loopback server learns who owns a client's socket: the client's end, then its own end.
// Tests hand in another answer; the default is the kernel's table.
using TcpOwnerLookup = std::function<std::optional<uid_t>(const TcpEndpoint& client, const TcpEndpoint& server)>;

// Whether the client of the accepted IPv4 TCP connection `fd` runs as this process's user. Every
// loopback endpoint of the program (the language server, the hook endpoint, the telemetry
// receiver, the model gateway) serves only the user's own processes and closes other
// connections unanswered. An owner that cannot be found counts as another user.
bool client_is_own_user(int fd, const TcpOwnerLookup& lookup = {});

}  // namespace vantrel::runtime
