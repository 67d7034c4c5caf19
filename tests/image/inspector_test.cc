// The inspector's header scan at the 8192-byte limit, over an outer header
// whose statement is pushed towards the limit by comment lines.
#include <gtest/gtest.h>

#include <string>

#include "image/build/dos_header.h"
#include "image/build/elf_headers.h"
#include "image/inspect/inspector.h"
#include "image/build/launcher.h"
#include "image/build/statement.h"

namespace {

// Comment lines of exactly `size` bytes (at least 2).
std::string Comments(size_t size) {
  std::string comments;
  while (comments.size() + 80 < size) comments += "#" + std::string(78, '-') + "\n";
  comments += "#" + std::string(size - comments.size() - 2, '-') + "\n";
  return comments;
}

// An image start whose x86-64 statement closes its quote at quote_at.
std::string HeaderWithQuoteAt(size_t quote_at) {
  std::string hdr = MakeStatementHeader(0x404000, 0x3000, 1, 0);
  OuterLauncherLayout lay;
  lay.x86_64_statement = EncodeHeaderStatement(reinterpret_cast<const uint8_t*>(hdr.data()));
  lay.macho = {0x4000, 528};
  lay.loader_x86_64 = {0x20000, 100};
  LauncherScript s;
  std::string err;
  EXPECT_TRUE(MakeOuterLauncher(lay, &s, &err)) << err;
  std::string head = MakeDosHeader(true, 0x10000) + MakeBootArea() + MakeHereDocEnd(true);
  // The script's own first line is empty; comment lines go before it.
  size_t quote_in_script = s.statement_offsets[0] + lay.x86_64_statement.size() - 5;
  size_t pad = quote_at - head.size() - quote_in_script;
  std::string file = head + Comments(pad) + s.text;
  EXPECT_EQ(file[quote_at], '\'');
  file.resize(0x30000, '\0');
  return file;
}

bool HasProblem(const std::string& file, const std::string& text) {
  zavinfo::Inspector in("img", file);
  in.Run();
  for (const std::string& p : in.problems())
    if (p.find(text) != std::string::npos) return true;
  return false;
}

TEST(InspectorScan, ClosingQuoteAt8188IsTheLastOneRead) {
  EXPECT_FALSE(HasProblem(HeaderWithQuoteAt(8188), "closing quote"));
  EXPECT_FALSE(HasProblem(HeaderWithQuoteAt(8188), "expected an x86-64 header statement"));
  EXPECT_TRUE(HasProblem(HeaderWithQuoteAt(8189), "img: 0x"));
  EXPECT_TRUE(HasProblem(HeaderWithQuoteAt(8189), "expected its closing quote at or before 0x1ffc"));
}

TEST(InspectorScan, StatementBeyondTheLimitIsNeverFound) {
  EXPECT_TRUE(HasProblem(HeaderWithQuoteAt(9000), "expected wholly inside the first 8192 bytes"));
  EXPECT_TRUE(HasProblem(HeaderWithQuoteAt(9000), "expected an x86-64 header statement"));
}

// An image whose inner header (at 64 KiB) has its statement's closing quote
// at inner offset quote_at.
std::string InnerWithQuoteAt(size_t quote_at) {
  std::string hdr = MakeStatementHeader(0x404000, 0x3000, 1, kEfZavModern);
  InnerLauncherLayout lay;
  lay.statement = EncodeHeaderStatement(reinterpret_cast<const uint8_t*>(hdr.data()));
  lay.loader_copy = {4032, 12288};
  lay.macho = {3464, 528};
  LauncherScript s;
  std::string err;
  EXPECT_TRUE(MakeInnerLauncher(lay, &s, &err)) << err;
  std::string head = MakeDosHeader(false, 0xC78) + MakeBootArea() + MakeHereDocEnd(false);
  size_t quote_in_script = s.statement_offsets[0] + lay.statement.size() - 5;
  EXPECT_LE(head.size() + quote_in_script + 2, quote_at) << "the script alone reaches past it";
  if (head.size() + quote_in_script + 2 > quote_at) return "";
  std::string inner = head + Comments(quote_at - head.size() - quote_in_script) + s.text;
  EXPECT_EQ(inner[quote_at], '\'');
  std::string file = HeaderWithQuoteAt(3000).substr(0, zavinfo::kInnerBase) + inner;
  file.resize(0x30000, '\0');
  return file;
}

// Saved as a file of its own, the inner header is scanned like any image.
TEST(InspectorScan, InnerStatementWithinTheInnerHeadersFirst8192Bytes) {
  const char kBeyond[] = "expected wholly inside the first 8192 bytes of the inner header";
  EXPECT_FALSE(HasProblem(InnerWithQuoteAt(5000), kBeyond));
  EXPECT_FALSE(HasProblem(InnerWithQuoteAt(8188), kBeyond));
  EXPECT_TRUE(HasProblem(InnerWithQuoteAt(8189), kBeyond));
  EXPECT_TRUE(HasProblem(InnerWithQuoteAt(8189), "img: 0x"));
}

}  // namespace
