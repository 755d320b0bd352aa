#include "runtime/peer_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "runtime/asio.hpp"
#include "runtime/background_thread.hpp"
#include "runtime/runtime.hpp"

namespace vantrel::runtime {

namespace {

// NLMSG_OK, whose last comparison mixes the header's unsigned length with the signed count.
bool message_fits(const nlmsghdr* header, int left) {
  return left >= static_cast<int>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
         header->nlmsg_len <= static_cast<unsigned>(left);
}

template <typename Number>
std::optional<Number> parse_owner_number(std::string_view text, int base) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0100007F:1F90": the address as the kernel's 32-bit value (what lies in memory, printed in
// host order) and the port in hexadecimal.
std::optional<TcpEndpoint> parse_table_endpoint(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto address = parse_owner_number<std::uint32_t>(text.substr(0, colon), 16);
  auto port = parse_owner_number<std::uint16_t>(text.substr(colon + 1), 16);
  if (!address || !port) return std::nullopt;
  return TcpEndpoint{*address, *port};
}

bool same_endpoint(const TcpEndpoint& a, const TcpEndpoint& b) {
  return a.address == b.address && a.port == b.port;
}

// Whether a socket in this state (the "st" column, TCP_* numbers) is a connection that its
// process may still hold: established, or half closed by either side (a client that shut down
// writing after its request is still a client). Only such an entry with an inode names an
// owner: a socket whose process closed it is listed with uid 0 and inode 0.
bool connected_state(int state) {
  switch (state) {
    case 1:   // ESTABLISHED
    case 4:   // FIN_WAIT1
    case 5:   // FIN_WAIT2
    case 8:   // CLOSE_WAIT
    case 9:   // LAST_ACK
    case 11:  // CLOSING
      return true;
    default:
      return false;
  }
}

// What the kernel's socket diagnostics said: no answer at all (netlink missing), or the owner
// of the one connected, open socket with that address pair (absent when there is none).
struct DiagAnswer {
  bool available = false;
  std::optional<uid_t> owner;
};

// A netlink socket for socket diagnostics, one per thread that asks, opened on first use.
class DiagSocket {
 public:
  DiagSocket() = default;
  DiagSocket(const DiagSocket&) = delete;
  DiagSocket& operator=(const DiagSocket&) = delete;
  ~DiagSocket() { reset(); }

  int get() {
    if (fd_ >= 0) return fd_;
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd_ < 0) return -1;
    // The kernel answers at once; a lost answer must not hold the checking thread.
    timeval limit{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd_;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint32_t next_sequence() { return ++sequence_; }

 private:
  int fd_ = -1;
  std::uint32_t sequence_ = 0;
};

bool diag_id_matches(const inet_diag_sockid& id, const TcpEndpoint& local, const TcpEndpoint& remote) {
  return id.idiag_src[0] == local.address && ntohs(id.idiag_sport) == local.port && id.idiag_dst[0] == remote.address &&
         ntohs(id.idiag_dport) == remote.port;
}

// Asks the kernel for the one TCP socket whose own end is `local` and whose other end is
// `remote` (a lookup by address pair, not a walk over the table).
DiagAnswer diag_socket_owner(const TcpEndpoint& local, const TcpEndpoint& remote) {
  static thread_local DiagSocket diag;
  const int fd = diag.get();
  if (fd < 0) return {};
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  const std::uint32_t sequence = diag.next_sequence();
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = sequence;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  message.request.id.idiag_sport = htons(local.port);
  message.request.id.idiag_dport = htons(remote.port);
  message.request.id.idiag_src[0] = local.address;
  message.request.id.idiag_dst[0] = remote.address;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof message)) {
    diag.reset();
    return {};
  }
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    ssize_t length = ::recv(fd, buffer, sizeof buffer, 0);
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) {
      // No answer in time: the socket may hold a late one, so start afresh next time, and
      // count this connection as unknown.
      diag.reset();
      return {true, std::nullopt};
    }
    int left = static_cast<int>(length);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); message_fits(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_seq != sequence) continue;  // a late answer to an earlier question
      if (header->nlmsg_type == NLMSG_ERROR) {
        // ENOENT: no such socket. Anything else: the kernel cannot answer this kind of question.
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        const bool understood = header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT;
        return {understood, std::nullopt};
      }
      if (header->nlmsg_type == NLMSG_DONE) return {true, std::nullopt};
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      if (socket->idiag_family != AF_INET || !diag_id_matches(socket->id, local, remote) ||
          !connected_state(socket->idiag_state) || socket->idiag_inode == 0) {
        return {true, std::nullopt};
      }
      return {true, static_cast<uid_t>(socket->idiag_uid)};
    }
  }
}

std::optional<uid_t> table_file_socket_owner(const TcpEndpoint& local, const TcpEndpoint& remote) {
  std::ifstream file("/proc/net/tcp");
  if (!file) return std::nullopt;
  std::stringstream table;
  table << file.rdbuf();
  return tcp_socket_owner(local, remote, table.str());
}

}  // namespace

std::optional<uid_t> tcp_socket_owner(const TcpEndpoint& local, const TcpEndpoint& remote, std::string_view table) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the column headings
  while (std::getline(lines, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, local_text, remote_text, state, queues, timer, retransmits, uid_text, timeout, inode_text;
    if (!(fields >> slot >> local_text >> remote_text >> state >> queues >> timer >> retransmits >> uid_text >>
          timeout >> inode_text)) {
      continue;
    }
    auto own = parse_table_endpoint(local_text);
    auto other = parse_table_endpoint(remote_text);
    if (!own || !other || !same_endpoint(*own, local) || !same_endpoint(*other, remote)) continue;
    // A closed or time-wait entry of the same address pair may come first: keep looking.
    const auto state_number = parse_owner_number<int>(state, 16);
    if (!state_number || !connected_state(*state_number)) continue;
    const auto inode = parse_owner_number<std::uint64_t>(inode_text, 10);
    if (!inode || *inode == 0) continue;
    return parse_owner_number<uid_t>(uid_text, 10);
  }
  return std::nullopt;
}

std::optional<uid_t> tcp_socket_owner(const TcpEndpoint& local, const TcpEndpoint& remote) {
  DiagAnswer answer = diag_socket_owner(local, remote);
  if (answer.available) return answer.owner;
  return table_file_socket_owner(local, remote);
}

namespace {

struct ConnectionEnds {
  TcpEndpoint client;
  TcpEndpoint own;
};

std::optional<ConnectionEnds> connection_ends(int fd) {
  sockaddr_in client{};
  sockaddr_in own{};
  socklen_t length = sizeof client;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&client), &length) != 0 || length != sizeof client) return {};
  length = sizeof own;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0 || length != sizeof own) return {};
  if (client.sin_family != AF_INET || own.sin_family != AF_INET) return {};
  return ConnectionEnds{{client.sin_addr.s_addr, ntohs(client.sin_port)}, {own.sin_addr.s_addr, ntohs(own.sin_port)}};
}

std::optional<uid_t> look_up_owner(const ConnectionEnds& ends, const TcpOwnerLookup& lookup) {
  return lookup ? lookup(ends.client, ends.own) : tcp_socket_owner(ends.client, ends.own);
}

// The owner was found for the connection `ends`: it counts only while `fd` is still that
// connection. A client that is reset meanwhile frees its address pair for another socket,
// which must not vouch for it.
bool still_connected(int fd, const ConnectionEnds& ends) {
  std::optional<ConnectionEnds> now = connection_ends(fd);
  return now && same_endpoint(now->client, ends.client) && same_endpoint(now->own, ends.own);
}

// One thread of the process runs the owner lookups of every loopback server, one at a time.
BackgroundThread& owner_check_thread() {
  static BackgroundThread thread;
  return thread;
}

}  // namespace

bool client_is_own_user(int fd, const TcpOwnerLookup& lookup) {
  std::optional<ConnectionEnds> ends = connection_ends(fd);
  if (!ends) return false;
  std::optional<uid_t> owner = look_up_owner(*ends, lookup);
  return owner && *owner == ::getuid() && still_connected(fd, *ends);
}

Task<bool> check_client_is_own_user(Runtime& runtime, int fd, TcpOwnerLookup lookup) {
  namespace asio = boost::asio;
  std::optional<ConnectionEnds> ends = connection_ends(fd);
  if (!ends) co_return false;
  std::optional<uid_t> owner;
  asio::io_context& io = RuntimeAccess::io_context(runtime);
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](auto resume) {
        // The guard keeps the I/O threads running until the waiting task has resumed.
        auto waiting = std::make_shared<decltype(resume)>(std::move(resume));
        owner_check_thread().post([&, waiting, guard = asio::make_work_guard(io)]() mutable {
          owner = look_up_owner(*ends, lookup);
          auto executor = asio::get_associated_executor(*waiting, io.get_executor());
          asio::post(executor, std::move(*waiting));
          guard.reset();
        });
      },
      asio::use_awaitable);
  if (!owner || *owner != ::getuid()) co_return false;
  co_return still_connected(fd, *ends);
}

}  // namespace vantrel::runtime
