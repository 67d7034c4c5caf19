// Runs the real client against datagram sockets that the test binds itself,
// so what it sent (or did not send) can be read back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/client/client_run.h"

namespace {

TEST_F(Client, SendsOneRequestPerAddressInNetworkOrder) {
  ClientRun r = RunClient({"-S", sock_, "1.2.3.4", "198.18.0.1", "010.0.0.255"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ("01020304\nc6120001\n0a0000ff\n", Received());
}

// A bad address anywhere in the list: status 1, and nothing at all is sent.
TEST_F(Client, RefusesAnythingButADottedQuadAndSendsNothing) {
  for (const char* bad : {"1.2.3.4.5", "1.2", "16909060", "1.2.3.256", "1.2.3.4/33",
                          "1.2.3.4/", "1.2.3.4/-8", "1.2.3.4/8/8", "1.2.3.4/ 8", "1.2.3.4/0x8",
                          "1.2.3/24", "/24"}) {
    SCOPED_TRACE(bad);
    ClientRun r = RunClient({"-S", sock_, "198.18.0.1", bad});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string("dropmoat: not an IPv4 address: \"") + bad + "\"\n", r.err);
    EXPECT_EQ("", Received());
  }
  ClientRun help = RunClient({"-h"});
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.out.find("dotted-quad form a.b.c.d")) << help.out;
}

// A text with a colon is sent as the 16 bytes inet_pton makes of it.
TEST_F(Client, SendsSixteenBytesForIpv6) {
  ClientRun r = RunClient({"-S", sock_, "2001:db8::1", "1.2.3.4", "::ffff:1.2.3.4", "::", "FE80::A"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "20010db8000000000000000000000001\n01020304\n00000000000000000000ffff01020304\n"
      "00000000000000000000000000000000\nfe80000000000000000000000000000a\n",
      Received());
  for (const char* bad : {"1::2::3", "2001:db8::/129", "2001:db8::/", "2001:db8::/64/64",
                          "fe80::1%lo", "fe80::1%lo/64", ":", "::1.2", "12345::", "::/1000"}) {
    SCOPED_TRACE(bad);
    ClientRun b = RunClient({"-S", sock_, "2001:db8::1", bad});
    EXPECT_EQ(1, b.status);
    EXPECT_EQ(std::string("dropmoat: not an IPv6 address: \"") + bad + "\"\n", b.err);
    EXPECT_EQ("", Received());
  }
}

// ADDR/LEN is a network: the address, then one byte of its length; a
// length of the address's whole width is the address alone. Bits below
// the prefix go as they came (the daemon clears them).
TEST_F(Client, SendsANetworkWithItsLength) {
  ClientRun r = RunClient({"-S", sock_, "198.51.100.0/24", "1.2.3.4/8", "0.0.0.0/0",
                           "1.2.3.4/32", "2001:db8::/64", "2001:db8::1/128", "::/0",
                           "::ffff:1.2.3.0/120", "1.2.3.4/008"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "c633640018\n0102030408\n0000000000\n01020304\n20010db800000000000000000000000040\n"
      "20010db8000000000000000000000001\n0000000000000000000000000000000000\n"
      "00000000000000000000ffff0102030078\n0102030408\n",
      Received());
}

// A daemon that does not read (stopped, stuck) never makes room in its
// queue: the client gives up after its send timeout with a status of its
// own instead of blocking for ever.
TEST_F(Client, GivesUpOnASocketNobodyReads) {
  std::vector<std::string> args = {"-S", sock_};
  for (int i = 0; i < 400; ++i) {
    args.push_back("198.18." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  }
  time_t start = time(nullptr);
  ClientRun r = RunClient(args);
  time_t took = time(nullptr) - start;
  EXPECT_EQ(5, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("dropmoat: dropmoatd is not reading its socket")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(" of 400 sent)")) << r.err;
  EXPECT_GE(took, 4);
  EXPECT_LE(took, 15);
  ClientRun help = RunClient({"-h"});
  EXPECT_NE(std::string::npos, help.out.find("5   the daemon is not reading its socket")) << help.out;
}

// Every message begins with "dropmoat: " and quotes the path it names; a
// usage error is followed by the usage text.
TEST_F(Client, SaysWhatIsWrongInItsOwnWords) {
  std::string usage = RunClient({"-h"}).out;
  const std::string list_args = "dropmoat: list takes no arguments but --json and --sort addr|hits\n";
  ASSERT_EQ(0, close(creat((dir_ + "/file").c_str(), 0644)));
  // A stream socket, and links that run in a circle.
  int stream = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_NE(-1, stream);
  struct sockaddr_un sa = {};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, (dir_ + "/stream").c_str());
  ASSERT_EQ(0, bind(stream, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)));
  ASSERT_EQ(0, listen(stream, 1));
  ASSERT_EQ(0, symlink((dir_ + "/loop2").c_str(), (dir_ + "/loop1").c_str()));
  ASSERT_EQ(0, symlink((dir_ + "/loop1").c_str(), (dir_ + "/loop2").c_str()));
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {{"--socket", "1.2.3.4"}, 64, "dropmoat: invalid option -- '-'\n" + usage},
      {{"-x", "1.2.3.4"}, 64, "dropmoat: invalid option -- 'x'\n" + usage},
      {{"-S"}, 64, "dropmoat: option requires an argument -- 'S'\n" + usage},
      {{"-S", "", "1.2.3.4"}, 64, "dropmoat: -S needs a socket path\n" + usage},
      {{"-S", sock_}, 64, "dropmoat: no address given\n" + usage},
      {{"-S", dir_, "1.2.3.4"}, 2, "dropmoat: \"" + dir_ + "\" is not a socket (see -S)\n"},
      {{"-S", dir_ + "/file", "1.2.3.4"}, 2,
       "dropmoat: \"" + dir_ + "/file\" is not a socket (see -S)\n"},
      {{"-S", dir_ + "/none", "1.2.3.4"}, 2,
       "dropmoat: no socket at \"" + dir_ + "/none\" (is dropmoatd running?)\n"},
      {{"-S", dir_ + "/file/sock", "1.2.3.4"}, 2,
       "dropmoat: no socket at \"" + dir_ + "/file/sock\" (is dropmoatd running?)\n"},
      {{"-S", dir_ + "/loop1", "1.2.3.4"}, 2,
       "dropmoat: no socket at \"" + dir_ + "/loop1\" (is dropmoatd running?)\n"},
      {{"-S", dir_ + "/stream", "1.2.3.4"}, 2,
       "dropmoat: \"" + dir_ + "/stream\" is not a datagram socket (see -S)\n"},
      {{"-S", dir_ + "/" + std::string(110, 'x'), "1.2.3.4"}, 64,
       "dropmoat: socket path \"" + dir_ + "/" + std::string(110, 'x') +
           "\" is longer than 107 bytes\n"},
      // The set commands read their arguments before any netlink.
      {{"list", "1.2.3.4"}, 64, list_args + usage},
      {{"list", "--json", "1.2.3.4"}, 64, list_args + usage},
      {{"list", "--sort"}, 64, list_args + usage},
      {{"list", "--sort", "bytes"}, 64, list_args + usage},
      {{"list", "--sort", "hits", "--sort"}, 64, list_args + usage},
      {{"list", "--json", "--sort", "hits", "1.2.3.4"}, 64, list_args + usage},
      {{"unban"}, 64, "dropmoat: unban: no address given\n" + usage},
      {{"unban", "1.2.3.4", "1.2.3", "::g"}, 1,
       "dropmoat: not an IPv4 address: \"1.2.3\"\ndropmoat: not an IPv6 address: \"::g\"\n"},
      // A word that is no command is no address either.
      {{"-S", sock_, "lists"}, 1, "dropmoat: not an IPv4 address: \"lists\"\n"},
  };
  for (const Row& row : rows) {
    std::string trace;
    for (const std::string& a : row.args) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    ClientRun r = RunClient(row.args);
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ(row.err, r.err);
  }
  EXPECT_EQ("", Received());
  close(stream);
  // A socket file that nobody has open any more.
  close(fd_);
  fd_ = -1;
  ClientRun r = RunClient({"-S", sock_, "1.2.3.4"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("dropmoat: nothing listens on \"" + sock_ + "\" (is dropmoatd running?)\n", r.err);
}

}  // namespace
