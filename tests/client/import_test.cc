// dropmoat import: the line reader as a table, then the real client reading
// lists into a socket the test binds.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "client/import.h"
#include "tests/client/client_run.h"

namespace {

struct LineCase {
  const char* line;
  ListLine kind;
  const char* token;
  int len;  // request bytes when kEntry
  const char* why;
};

TEST(ParseListLine, Table) {
  const LineCase cases[] = {
      // Nothing to send.
      {"", ListLine::kBlank, "", 0, ""},
      {"   \t ", ListLine::kBlank, "", 0, ""},
      {"# a comment", ListLine::kBlank, "", 0, ""},
      {"; another", ListLine::kBlank, "", 0, ""},
      {"  # indented", ListLine::kBlank, "", 0, ""},
      // Entries, with what lists put around them.
      {"192.0.2.1", ListLine::kEntry, "192.0.2.1", 4, ""},
      {"192.0.2.1\r", ListLine::kEntry, "192.0.2.1", 4, ""},
      {"  192.0.2.1  ", ListLine::kEntry, "192.0.2.1", 4, ""},
      {"192.0.2.1 ; SBL123", ListLine::kEntry, "192.0.2.1", 4, ""},
      {"192.0.2.1;SBL123", ListLine::kEntry, "192.0.2.1", 4, ""},
      {"192.0.2.1\t# why", ListLine::kEntry, "192.0.2.1", 4, ""},
      {"2001:db8::1 # six", ListLine::kEntry, "2001:db8::1", 16, ""},
      // Networks, as blocklists of networks write them.
      {"198.51.100.0/24 ; SBL9", ListLine::kEntry, "198.51.100.0/24", 5, ""},
      {"2001:db8::/32", ListLine::kEntry, "2001:db8::/32", 17, ""},
      {"192.0.2.1/32", ListLine::kEntry, "192.0.2.1/32", 4, ""},
      {"192.0.2.0/33", ListLine::kBad, "192.0.2.0/33", 0, "not an IPv4 address"},
      // Refused, with the reason.
      {"192.0.2.256", ListLine::kBad, "192.0.2.256", 0, "not an IPv4 address"},
      {"example.com", ListLine::kBad, "example.com", 0, "not an IPv4 address"},
      {"2001:db8:::1", ListLine::kBad, "2001:db8:::1", 0, "not an IPv6 address"},
      {"192.0.2.1 192.0.2.2", ListLine::kBad, "192.0.2.1", 0,
       "text after the address that is no comment (';' or '#')"},
      {"192.0.2.1-192.0.2.9", ListLine::kBad, "192.0.2.1-192.0.2.9", 0, "not an IPv4 address"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    Request req = {};
    std::string token, why;
    ListLine kind = ParseListLine(c.line, &req, &token, &why);
    EXPECT_EQ(static_cast<int>(c.kind), static_cast<int>(kind));
    EXPECT_EQ(c.token, token);
    if (kind == ListLine::kEntry) {
      EXPECT_EQ(static_cast<size_t>(c.len), req.len);
    }
    if (kind == ListLine::kBad) {
      EXPECT_EQ(c.why, why);
    }
  }
  // A NUL inside the line never lets the text before it pass for the entry.
  Request req;
  std::string token, why;
  EXPECT_EQ(ListLine::kBad, ParseListLine(std::string("192.0.2.1\0x", 11), &req, &token, &why));
}

class Import : public Client {
 protected:
  std::string List(const std::string& text) {
    std::string path = dir_ + "/list";
    std::ofstream(path) << text;
    return path;
  }
};

// Good lines are sent in order, bad ones named with their numbers; the
// status says that some were refused, the summary counts all.
TEST_F(Import, SendsEveryEntryAndNamesEveryBadLine) {
  std::string list = List(
      "# a list\n192.0.2.1\n\n198.51.100.7 ; why\nnonsense\n2001:db8::1\n1.2.3.4 5.6.7.8\n"
      "203.0.113.9");  // no newline at the end
  ClientRun r = RunClient({"-S", sock_, "import", list});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("c0000201\nc6336407\n20010db8000000000000000000000001\ncb007109\n", Received());
  EXPECT_EQ("dropmoat: import: " + list + ":5: \"nonsense\": not an IPv4 address\n" +
                "dropmoat: import: " + list + ":7: \"1.2.3.4\": text after the address that is " +
                "no comment (';' or '#')\n",
            r.err);
  EXPECT_EQ("import: 4 sent, 2 refused, 8 lines read from " + list + "\n", r.out);
}

// -T gives every ban of the list its lifetime, in the form that carries it;
// "-" reads standard input; a clean list ends with status 0.
TEST_F(Import, LifetimeAndStandardInput) {
  std::string list = List("192.0.2.1\n2001:db8::1\n198.51.100.0/24\n2001:db8::/32\n");
  std::string cmd = std::string(DROPMOAT_CLIENT) + " -S " + sock_ + " import -T 3600 - <" + list +
                    " >/dev/null";
  EXPECT_EQ(0, system(cmd.c_str()));
  EXPECT_EQ("c000020100000e10\n20010db800000000000000000000000100000e10\n"
            "c63364001800000e10\n20010db80000000000000000000000002000000e10\n",
            Received());
  for (const char* bad : {"0", "-1", "4294967296", "1x", ""}) {
    SCOPED_TRACE(bad);
    ClientRun b = RunClient({"-S", sock_, "import", "-T", bad, list});
    EXPECT_EQ(64, b.status);
    EXPECT_NE(std::string::npos, b.err.find("-T needs seconds from 1 to 4294967295")) << b.err;
  }
  EXPECT_EQ("", Received());
}

TEST_F(Import, FileErrorsAndUsage) {
  ClientRun missing = RunClient({"-S", sock_, "import", dir_ + "/none"});
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ("dropmoat: import: cannot open \"" + dir_ + "/none\": No such file or directory\n",
            missing.err);
  ClientRun dir = RunClient({"-S", sock_, "import", dir_});
  EXPECT_EQ(1, dir.status);
  EXPECT_NE(std::string::npos, dir.err.find("reading " + dir_ + " failed after line 0")) << dir.err;
  for (auto args : {std::vector<std::string>{"import"},
                    std::vector<std::string>{"import", "a", "b"}}) {
    args.insert(args.begin(), {"-S", sock_});
    ClientRun u = RunClient(args);
    EXPECT_EQ(64, u.status);
  }
  // A line past the longest one read is refused whole, and the next line
  // is read as a line of its own.
  std::string list = List("192.0.2.1" + std::string(kImportLineMax, ' ') + "x\n192.0.2.2\n");
  ClientRun r = RunClient({"-S", sock_, "import", list});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("c0000202\n", Received());
  EXPECT_NE(std::string::npos, r.err.find(":1: \"192.0.2.1\": line longer than 4096 bytes"))
      << r.err;
}

// On a terminal (script gives the client one) a progress line is kept up
// to date in place and cleared before the summary; elsewhere there is none
// (the tests above compare standard error whole).
TEST_F(Import, ProgressOnATerminalOnly) {
  if (system("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
  std::string list = List("192.0.2.1\nnonsense\n");
  std::string cmd = "script -qec '" + std::string(DROPMOAT_CLIENT) + " -S " + sock_ +
                    " import " + list + "' /dev/null >" + dir_ + "/tty";
  ASSERT_NE(-1, system(cmd.c_str()));
  std::ifstream in(dir_ + "/tty");
  std::string tty((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, tty.find("\rdropmoat: import: line 1, 1 sent, 0 refused")) << tty;
  EXPECT_NE(std::string::npos, tty.find("\r\033[Kdropmoat: import: " + list + ":2:")) << tty;
  EXPECT_NE(std::string::npos, tty.find("\r\033[Kimport: 1 sent, 1 refused")) << tty;
  EXPECT_EQ("c0000201\n", Received());
}

// Far more entries than the socket's queue holds, read slowly: the client
// waits for room, so every one arrives, in order.
TEST_F(Import, WaitsForRoomAndLosesNothing) {
  const int kCount = 3000;
  std::string text;
  for (int i = 0; i < kCount; ++i) {
    text += "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1\n";
  }
  std::string list = List(text);
  std::atomic<bool> done{false};
  std::vector<uint32_t> got;
  std::thread reader([&] {
    struct timeval tv = {0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    unsigned char buf[32];
    while (static_cast<int>(got.size()) < kCount) {
      ssize_t n = recv(fd_, buf, sizeof(buf), 0);
      if (n == 4) {
        got.push_back(uint32_t{buf[0]} << 24 | uint32_t{buf[1]} << 16 | uint32_t{buf[2]} << 8 |
                      buf[3]);
      } else if (n < 0 && done) {
        break;
      }
      if (got.size() % 500 == 0) usleep(20000);  // a reader that falls behind now and then
    }
  });
  ClientRun r = RunClient({"-S", sock_, "import", list});
  done = true;
  reader.join();
  EXPECT_EQ(0, r.status) << r.err;
  ASSERT_EQ(static_cast<size_t>(kCount), got.size());
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(uint32_t{10} << 24 | static_cast<uint32_t>(i / 256) << 16 |
                  static_cast<uint32_t>(i % 256) << 8 | 1,
              got[i])
        << i;
  }
}

}  // namespace
