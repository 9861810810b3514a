// The ports that the loopback servers' helpers choose for the servers they start.
#include "qiv/oss/httpclient/testing/servers.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// The ports of one server are distinct and no later choice takes one while they are held. Ports let
// go at once came out twice for one server in about one start of a thousand.
TEST(ReservedPort, PortsHeldTogetherAreDistinctAndNoFreePortTakesThem) {
  for (int round = 0; round < 20000; ++round) {
    httptest::ReservedPort ports[5];
    std::set<int> distinct;
    for (const httptest::ReservedPort& p : ports) distinct.insert(p.port);
    ASSERT_EQ(distinct.size(), 5u) << "round " << round;
    ASSERT_EQ(distinct.count(httptest::FreePort()), 0u) << "round " << round;
  }
}

// A port chosen by a bind to port 0 and let go (FreePort, the scripts' own choices) may be bound by
// its server only later: a hold must never take such a port meanwhile, so holds lie below the range
// the kernel hands out, which outgoing connections use too.
TEST(ReservedPort, HeldPortsLieBelowTheEphemeralPorts) {
  int low = 0, high = 0;
  FILE* range = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
  ASSERT_NE(range, nullptr);
  ASSERT_EQ(fscanf(range, "%d %d", &low, &high), 2);
  fclose(range);
  for (int round = 0; round < 1000; ++round) {
    httptest::ReservedPort held;
    ASSERT_GT(held.port, 0);
    ASSERT_LT(held.port, low) << "round " << round;
  }
}

int Bound(int port, bool reuse) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (reuse) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// A server that binds with SO_REUSEADDR, as nginx, Apache and tinyproxy do, listens on a held port
// and keeps it once the hold ends; a bind without that option finds the port taken.
TEST(ReservedPort, TheServerListensOnAHeldPortAndOthersCannotBindIt) {
  httptest::ReservedPort held;
  EXPECT_EQ(Bound(held.port, false), -1);
  const int server = Bound(held.port, true);
  ASSERT_GE(server, 0);
  ASSERT_EQ(listen(server, 4), 0);
  EXPECT_TRUE(httptest::Answers(held.port));
  held.Release();
  EXPECT_TRUE(httptest::Answers(held.port));
  close(server);
  EXPECT_FALSE(httptest::Answers(held.port));
}

}  // namespace
