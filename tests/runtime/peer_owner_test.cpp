#include "runtime/peer_owner.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel::runtime {
namespace {

// 127.0.0.1 as the kernel prints it on a little-endian machine such as x86-64.
constexpr std::uint32_t loopback = 0x0100007F;

TEST(TcpSocketOwner, ReadsTheOwnerOfTheMatchingSocket) {
  std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
      "   1: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 2 1\n"
      "   2: 0100007F:C351 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n";
  EXPECT_EQ(tcp_socket_owner({loopback, 0xC350}, {loopback, 0x1F90}, table), 1001u);
  EXPECT_EQ(tcp_socket_owner({loopback, 0xC351}, {loopback, 0x1F90}, table), 0u);
  EXPECT_EQ(tcp_socket_owner({loopback, 0xC352}, {loopback, 0x1F90}, table), std::nullopt);
  EXPECT_EQ(tcp_socket_owner({loopback, 0x1F90}, {loopback, 0xC350}, table), std::nullopt);
}

// A client that has closed its socket leaves entries listed as root's (uid 0, inode 0): in
// time-wait (06), in fin-wait (04, 05) or closing (0B). Only a connected socket that is still
// open (inode not 0) names its owner, wherever it stands among the entries of its address pair;
// a client that has only shut down writing after its request is still open and still a client.
TEST(TcpSocketOwner, TakesOnlyAConnectedOpenSocket) {
  const std::string head =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  const auto row = [](const char* state, const char* uid, const char* inode) {
    return fmt::format(
        "   1: 0100007F:C350 0100007F:1F90 {} 00000000:00000000 00:00000000 00000000 {:>5} 0 {} 1 0000000000000000\n",
        state, uid, inode);
  };
  struct Case {
    std::string name;
    std::string rows;
    std::optional<uid_t> owner;
  };
  const std::vector<Case> cases = {
      {"established, open", row("01", "1001", "77"), 1001u},
      {"time-wait, root", row("06", "0", "0"), std::nullopt},
      {"fin-wait-1, closed by its process", row("04", "0", "0"), std::nullopt},
      {"fin-wait-2, closed by its process", row("05", "0", "0"), std::nullopt},
      {"closing", row("0B", "0", "0"), std::nullopt},
      {"close-wait, still open", row("08", "1001", "78"), 1001u},
      {"fin-wait-2, shut down for writing but open", row("05", "1001", "80"), 1001u},
      {"listening, open", row("0A", "1001", "81"), std::nullopt},
      {"established but orphaned (no inode)", row("01", "0", "0"), std::nullopt},
      {"time-wait before the open socket", row("06", "0", "0") + row("01", "1001", "79"), 1001u},
      {"open socket before a time-wait", row("01", "1001", "79") + row("06", "0", "0"), 1001u},
      {"truncated line", "   1: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tcp_socket_owner({loopback, 0xC350}, {loopback, 0x1F90}, head + c.rows), c.owner) << c.name;
  }
}

TEST(TcpSocketOwner, FindsThisProcessAsTheOwnerOfItsOwnConnection) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  sockaddr_in client_address{};
  length = sizeof client_address;
  ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&client_address), &length), 0);

  TcpEndpoint own{client_address.sin_addr.s_addr, ntohs(client_address.sin_port)};
  TcpEndpoint server{address.sin_addr.s_addr, ntohs(address.sin_port)};
  EXPECT_EQ(tcp_socket_owner(own, server), ::getuid());
  int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  // Another port of the same address is another socket.
  EXPECT_EQ(tcp_socket_owner({own.address, static_cast<std::uint16_t>(own.port + 1)}, server), std::nullopt);
  // A client that shuts down writing after its request (`nc -q`, a request-then-EOF client) is
  // still open, and still its user's.
  ASSERT_EQ(::shutdown(client, SHUT_WR), 0);
  EXPECT_EQ(tcp_socket_owner(own, server), ::getuid());
  // Once the client has closed its socket, its entry (fin-wait, owned by root) names nobody.
  ::close(client);
  EXPECT_EQ(tcp_socket_owner(own, server), std::nullopt);
  ::close(accepted);
  ::close(listener);
}

}  // namespace
}  // namespace vantrel::runtime
