#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "runtime/task.hpp"

namespace vantrel::runtime {

class Runtime;

// One end of an IPv4 TCP connection: the address as it lies in memory (network byte order)
// and the port as a number.
struct TcpEndpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

// The user owning the connected socket whose own end is `local` and whose other end is
// `remote`. A loopback server asks this about its client's socket (the client's end as `local`,
// its own as `remote`), because a port on 127.0.0.1 is open to every user of the machine.
//
// Only a connected socket (established or half closed) that is still open (it has an inode) has
// an owner: a socket its process has closed, and a time-wait entry, are listed as owned by root
// (uid 0), so taking them would let any user's connection pass as root's. Absent when there is no such socket.
//
// The first form asks the kernel for exactly that socket (socket diagnostics over netlink, at
// a cost that does not grow with the number of sockets of the machine); it reads the table
// "/proc/net/tcp" only when netlink is not available. The second reads a text in that table's
// format.
std::optional<uid_t> tcp_socket_owner(const TcpEndpoint& local, const TcpEndpoint& remote);
std::optional<uid_t> tcp_socket_owner(const TcpEndpoint& local, const TcpEndpoint& remote, std::string_view table);

// How a loopback server learns who owns a client's socket: the client's end, then its own end.
// Tests hand in another answer; the default is tcp_socket_owner.
using TcpOwnerLookup = std::function<std::optional<uid_t>(const TcpEndpoint& client, const TcpEndpoint& server)>;

// Whether the client of the accepted IPv4 TCP connection `fd` runs as this process's user. Every
// loopback endpoint of the program (the language server, the hook endpoint, the telemetry
// receiver, the model gateway) serves only the user's own processes and closes other
// connections unanswered. An owner that cannot be found counts as another user, and so does a
// connection that ended while it was looked up. Blocking; prefer the task below on I/O threads.
bool client_is_own_user(int fd, const TcpOwnerLookup& lookup = {});

// The same check, with the lookup run on one checker thread of the process: the calling task
// waits for it, its I/O thread serves other connections meanwhile. `fd` must stay open until
// the task ends (the checker thread does not touch it).
Task<bool> check_client_is_own_user(Runtime& runtime, int fd, TcpOwnerLookup lookup = {});

// The most accepted connections of one server that may wait for their check at once; an
// accept loop takes no further connection from the kernel's queue while as many wait.
inline constexpr std::size_t max_unchecked_connections = 64;

}  // namespace vantrel::runtime
