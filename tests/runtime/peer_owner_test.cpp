#include "runtime/peer_owner.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
  ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace vantrel::runtime
