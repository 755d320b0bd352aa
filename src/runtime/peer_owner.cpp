#include "runtime/peer_owner.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace vantrel::runtime {

namespace {

template <typename Number>
std::optional<Number> parse_number(std::string_view text, int base) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0100007F:1F90": the address as the kernel's 32-bit value (what lies in memory, printed in
// host order) and the port in hexadecimal.
std::optional<TcpEndpoint> parse_endpoint(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto address = parse_number<std::uint32_t>(text.substr(0, colon), 16);
  auto port = parse_number<std::uint16_t>(text.substr(colon + 1), 16);
  if (!address || !port) return std::nullopt;
  return TcpEndpoint{*address, *port};
}

bool same(const TcpEndpoint& a, const TcpEndpoint& b) {
  return a.address == b.address && a.port == b.port;
}

}  // namespace

std::optional<uid_t> tcp_socket_owner(const TcpEndpoint& local, const TcpEndpoint& remote, std::string_view table) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the column headings
  while (std::getline(lines, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    std::istringstream fields(line);
    std::string slot, local_text, remote_text, state, queues, timer, retransmits, uid_text;
    if (!(fields >> slot >> local_text >> remote_text >> state >> queues >> timer >> retransmits >> uid_text)) continue;
    auto own = parse_endpoint(local_text);
    auto other = parse_endpoint(remote_text);
    if (!own || !other || !same(*own, local) || !same(*other, remote)) continue;
    return parse_number<uid_t>(uid_text, 10);
  }
  return std::nullopt;
}

std::optional<uid_t> tcp_socket_owner(const TcpEndpoint& local, const TcpEndpoint& remote) {
  std::ifstream file("/proc/net/tcp");
  if (!file) return std::nullopt;
  std::stringstream table;
  table << file.rdbuf();
  return tcp_socket_owner(local, remote, table.str());
}

namespace {

std::optional<TcpEndpoint> endpoint_of(const sockaddr_in& address) {
  if (address.sin_family != AF_INET) return std::nullopt;
  return TcpEndpoint{address.sin_addr.s_addr, ntohs(address.sin_port)};
}

}  // namespace

bool client_is_own_user(int fd, const TcpOwnerLookup& lookup) {
  sockaddr_in client{};
  sockaddr_in own{};
  socklen_t length = sizeof client;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&client), &length) != 0 || length != sizeof client) return false;
  length = sizeof own;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0 || length != sizeof own) return false;
  std::optional<TcpEndpoint> client_end = endpoint_of(client);
  std::optional<TcpEndpoint> own_end = endpoint_of(own);
  if (!client_end || !own_end) return false;
  std::optional<uid_t> owner = lookup ? lookup(*client_end, *own_end) : tcp_socket_owner(*client_end, *own_end);
  return owner && *owner == ::getuid();
}

}  // namespace vantrel::runtime
