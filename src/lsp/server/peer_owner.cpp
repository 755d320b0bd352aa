/*
 * Finds the user behind a TCP connection by scanning the text of the kernel's socket table row by
 * row. The overload without a table reads the file and passes its text to the other, which does
 * the matching and so also works on a text supplied by the caller. Rows that do not parse are
 * skipped, and an unreadable file or a connection without a row gives no owner.
 */
#include "lsp/server/peer_owner.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace vantrel::lsp {

namespace {

template <typename Number>
std::optional<Number> parse_number(std::string_view text, int base) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be the number: from_chars stops at the first foreign character, so "1F90x"
  // fails on `end`, while "1F900" overflows a 16-bit port and fails on `error`.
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
    // The direction matters: when both ends are on this machine, the server's own socket has a row
    // with the same two ends swapped, and its owner is not the one asked for.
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

}  // namespace vantrel::lsp
