#include "daemon/optparse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the scanner over a command line and dumps what it reports, one token
// per result: a letter with its argument as "W=10.0.0.1", "?x" for an
// illegal letter, ":W" for a missing argument, and "end@N" with the index of
// the first argument not consumed.
std::string Scan(std::vector<std::string> args) {
  args.insert(args.begin(), "dropmoatd");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  OptScan s = StartOpts();
  std::string out;
  for (int i = 0; i < 100; ++i) {
    int c = NextOpt(&s, argc, argv.data(), "C:L:S:P:M:G:W:dh");
    if (!out.empty()) out += ' ';
    if (c == kOptEnd) return out + "end@" + std::to_string(s.ind);
    if (c == kOptIllegal) {
      out += '?';
      out += static_cast<char>(s.letter);
    } else if (c == kOptMissing) {
      out += ':';
      out += static_cast<char>(s.letter);
      return out;  // GetOpts stops here
    } else {
      out += static_cast<char>(c);
      if (s.arg) out += "=" + std::string(s.arg);
    }
  }
  return out + " (no end)";
}

struct Row {
  std::vector<std::string> args;
  std::string want;
};

TEST(NextOpt, Table) {
  const Row rows[] = {
      {{}, "end@1"},
      {{"-d"}, "d end@2"},
      {{"-dh"}, "d h end@2"},
      {{"-d", "-h"}, "d h end@3"},
      {{"-W10.0.0.1"}, "W=10.0.0.1 end@2"},
      {{"-W", "10.0.0.1"}, "W=10.0.0.1 end@3"},
      {{"-dW10.0.0.1", "-d"}, "d W=10.0.0.1 d end@3"},
      {{"-dW", "x"}, "d W=x end@3"},
      {{"-W", "-d"}, "W=-d end@3"},       // the next argument, whatever it is
      {{"-W", ""}, "W= end@3"},
      {{"-L", "", "-d"}, "L= d end@4"},
      {{"-W"}, ":W"},
      {{"-dW"}, "d :W"},
      {{"x", "-d"}, "end@1"},              // options stop at the first operand
      {{"-d", "x", "-h"}, "d end@2"},
      {{"-", "-d"}, "end@1"},
      {{"", "-d"}, "end@1"},               // an empty argument is an operand
      {{"--", "-d"}, "end@2"},             // "--" is consumed
      {{"-d", "--", "--"}, "d end@3"},
      {{"-x"}, "?x end@2"},
      {{"-dxh"}, "d ?x h end@2"},
      {{"-:"}, "?: end@2"},
      {{"--help"}, "?- h ?e ?l ?p end@2"},
      {{"--strace"}, "?- ?s ?t ?r ?a ?c ?e end@2"},
      {{"-h", "-W", "x"}, "h W=x end@4"},
  };
  for (const Row& r : rows) {
    std::string line;
    for (const std::string& a : r.args) line += "[" + a + "]";
    EXPECT_EQ(Scan(r.args), r.want) << line;
  }
}

TEST(NextOpt, NonAsciiLetterIsIllegal) {
  EXPECT_EQ(Scan({"-\xe9"}), "?\xe9 end@2");
}

}  // namespace
