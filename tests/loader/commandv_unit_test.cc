// GetEnv and the program lookup: literal names, the search list and its
// length limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/commandv.h"
#include "tests/loader/hosted_syscall.h"
#include "loader/sys.h"

namespace {

TEST(GetEnv, FirstExactNameWithValue) {
  const char* env[] = {"PATHX=no", "PATH", "PAT=no", "PATH=/first", "PATH=/second", nullptr};
  EXPECT_STREQ(GetEnv((char**)env, "PATH"), "/first");
  const char* empty[] = {"A=1", "PATH=", nullptr};
  EXPECT_STREQ(GetEnv((char**)empty, "PATH"), "");
  const char* none[] = {"A=1", nullptr};
  EXPECT_EQ(GetEnv((char**)none, "PATH"), nullptr);
}

struct LookupCase {
  const char* name;
  std::string program;
  const char* pathenv;  // null: PATH unset
  bool literal;
  std::vector<std::string> executables;
  const char* found;  // null: not found
  std::vector<std::string> tried;
};

TEST(Commandv, Lookup) {
  const std::string n1022(1022, 'n'), n1023(1023, 'n'), n1024(1024, 'n');
  const LookupCase cases[] = {
      {"empty name", "", "/bin", false, {}, nullptr, {}},
      {"empty name literal", "", "/bin", true, {}, nullptr, {}},
      {"slash anywhere", "a/b", "/bin", false, {}, "a/b", {}},
      {"literal bare name", "prog", "/bin", true, {}, "prog", {}},
      {"default list in order", "p", nullptr, false, {"/usr/bin/p"}, "/usr/bin/p",
       {"/bin/p", "/usr/local/bin/p", "/usr/bin/p"}},
      {"first hit wins", "p", "/a:/b", false, {"/a/p", "/b/p"}, "/a/p", {"/a/p"}},
      {"not found", "p", "/a:/b", false, {}, nullptr, {"/a/p", "/b/p"}},
      {"trailing slash kept single", "p", "/opt/bin/", false, {"/opt/bin/p"}, "/opt/bin/p",
       {"/opt/bin/p"}},
      {"empty PATH is one empty element", "p", "", false, {"p"}, "p", {"p"}},
      {"empty element in the middle", "p", "/a::/b", false, {"p"}, "p", {"/a/p", "p"}},
      {"trailing empty element", "p", "/a:", false, {}, nullptr, {"/a/p", "p"}},
      {"bare name not in cwd without empty element", "p", "/a", false, {"p"}, nullptr,
       {"/a/p"}},
      {"name of 1024 bytes", n1024, "", false, {n1024}, nullptr, {}},
      // 1023 bytes may be searched, but no element leaves room for it.
      {"name of 1023 bytes", n1023, ":", false, {n1023}, nullptr, {}},
      {"name of 1022 bytes in the empty element", n1022, "/x:", false, {n1022}, n1022.c_str(),
       {n1022}},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFake(kHostNetbsd);
    g_fake.executables.insert(c.executables.begin(), c.executables.end());
    PathSearcher ps{};
    ps.os = kHostNetbsd;
    const char* got = Commandv(&ps, c.program.c_str(), c.pathenv, c.literal);
    if (c.found) {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(std::string(got), c.found);
    } else {
      EXPECT_EQ(got, nullptr);
    }
    std::vector<std::string> tried;
    for (const FakeCall& call : g_fake.calls) {
      EXPECT_EQ(call.kind, FakeSys::kAccess);
      EXPECT_EQ(call.a[1], kXOk);
      tried.push_back(call.text);
    }
    EXPECT_EQ(tried, c.tried);
  }
}

TEST(Commandv, PathFoundLivesInTheSearcher) {
  ResetFake(kHostLinux);
  g_fake.executables = {"/usr/bin/prog"};
  PathSearcher ps{};
  ps.os = kHostLinux;
  const char* got = Commandv(&ps, "prog", "/bin:/usr/bin", false);
  EXPECT_EQ(got, ps.path);
  EXPECT_STREQ(ps.syspath, "/bin:/usr/bin");
  EXPECT_EQ(ps.namelen, 4u);
}

// An element too long for the buffer is skipped; the next one is tried.
TEST(SearchPath, SkipsElementsThatDoNotFit) {
  ResetFake(kHostLinux);
  std::string longdir = "/" + std::string(1018, 'd');  // 1019 + 1 + 4 + 1 > 1024
  std::string list = longdir + ":/ok";
  g_fake.executables = {"/ok/prog"};
  PathSearcher ps{};
  ps.os = kHostLinux;
  EXPECT_STREQ(Commandv(&ps, "prog", list.c_str(), false), "/ok/prog");
  ASSERT_EQ(g_fake.calls.size(), 1u);
}

}  // namespace
