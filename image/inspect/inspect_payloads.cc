// The payloads: the gzip members that the outer script extracts, and the
// zip store at the end of the file.
#include "image/inspect/inspector.h"

#include <zlib.h>

#include <algorithm>

#include "runtime/zipstore.h"

namespace zavinfo {

// Unpacks and checks what the image carries behind its headers: the gzip members whose places the
// outer script names, and the zip store after them. Members turns the script's numbers into a
// sorted list in members_ and inflates each one, while Store walks the central directory and has
// CheckStoreEntry extract each entry. Members has to run before Store, which expects the first
// local header right where the last member ends and skips that check when the list is empty. Both
// add what they find to regions_. The limit on extracted bytes carries over between entries in
// extract_budget_ and extract_over_.
void Inspector::Members(uint64_t start, uint64_t end) {
  // skip=N count=N bs=1 2>/dev/null | gzip -dc >"$t.$$" (a loader) or
  // >"$t.c.$$" (the loader source).
  struct Target {
    const char* role;
    const char* file;
  };
  const Target targets[] = {{"loader", "$t.$$"}, {"loader source", "$t.c.$$"}};
  for (const Target& tg : targets) {
    // The closing quote is part of the searched text, so each target matches just its own output
    // file.
    std::string after = std::string("bs=1 2>/dev/null | gzip -dc >\"") + tg.file + "\"";
    std::vector<ScriptNumber> n = Numbers(start, end, "", after, 11);
    // Numbers returns skip and count alternately, hence the step of two. With bs=1 both are plain
    // byte counts, so they serve directly as offset and size.
    for (size_t i = 0; i + 1 < n.size(); i += 2) {
      Member m{n[i].value, n[i + 1].value, tg.role, ""};
      bool seen = false;
      // The script may name the same bytes more than once; an equal offset and size is kept as one
      // member, with the role it was first found under.
      for (auto& o : members_) seen = seen || (o.offset == m.offset && o.size == m.size);
      if (!seen) members_.push_back(m);
    }
  }
  // The check that members adjoin and the test of the first member at the end both rely on file
  // order.
  std::sort(members_.begin(), members_.end(),
            [](const Member& a, const Member& b) { return a.offset < b.offset; });
  Line("== gzip members named by the outer launcher script");
  uint64_t prev_end = 0;
  for (size_t k = 0; k < members_.size(); ++k) {
    Member& m = members_[k];
    std::string w = "gzip member " + std::to_string(k + 1) + " at " + HexString(m.offset) + " (" +
                    std::to_string(m.offset) + ")";
    // A gzip member has at least a 10-byte header and an 8-byte trailer.
    if (!Inside(m.offset, m.size) || m.size < 18) {
      Broken(m.offset, w + ": expected " + std::to_string(m.size) + " bytes inside the file");
      continue;
    }
    // Zero means that no member has passed the range check yet. After one at 0x1000 of 0x234
    // bytes, the next is expected at 0x1234.
    if (prev_end != 0)
      ExpectEq(m.offset, prev_end, m.offset,
               w + ": offset (expected right after the previous member)");
    prev_end = m.offset + m.size;
    static const uint8_t head[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 3};
    Expect(b_.compare(m.offset, 10, std::string(reinterpret_cast<const char*>(head), 10)) == 0,
           m.offset, w + ": expected the header 1f 8b 08 00 00000000 02 03");
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip wrapper and verify its CRC-32 and
    // length.
    inflateInit2(&z, 16 + MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(&b_[m.offset]);
    // The input ends with this member's count, so a damaged stream cannot read on into the next
    // member.
    z.avail_in = static_cast<uInt>(m.size);
    int rc = Z_OK;
    char buf[65536];
    // A loader is some KiB: far more output is no payload of an image.
    bool too_big = false;
    while (rc == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_NO_FLUSH);
      m.data.append(buf, sizeof buf - z.avail_out);
      // No input left while the buffer still has room means that the stream is cut short. rc stays
      // Z_OK, and the test for Z_STREAM_END below reports it.
      if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
      // Tested after each buffer, so the data passes the limit by at most 64 KiB before the loop
      // stops.
      too_big = m.data.size() > kMaxInputBytes;
      if (too_big) break;
    }
    uint64_t used = z.total_in;
    inflateEnd(&z);
    if (too_big) {
      Broken(m.offset,
             w + ": expected at most " + std::to_string(kMaxInputBytes) + " bytes decompressed");
      m.data.clear();
      continue;
    }
    if (rc != Z_STREAM_END) {
      Broken(m.offset,
             w + ": expected a complete gzip member of " + std::to_string(m.size) + " bytes");
      continue;
    }
    // inflate stops at the end of the first gzip stream. If the script counts 5000 bytes and the
    // stream ends after 4990, the ten extra bytes show up here.
    ExpectEq(used, m.size, m.offset, w + ": bytes of the member (the script's count)");
    std::string what = m.role;
    ElfHeader loader;
    // The architecture is read from the decompressed ELF header. Data without the ELF magic keeps
    // the plain role "loader", which does not satisfy the check of member 1 below.
    if (m.role == "loader" && DecodeElfHeader(m.data, 0, &loader) && HasElfMagic(m.data, 0))
      what = loader.machine == kEmX86_64 ? "x86-64 loader" : "aarch64 loader";
    m.role = what;
    Line("   " + std::to_string(k + 1) + ": " + HexString(m.offset) + " (" +
         std::to_string(m.offset) + "), " + std::to_string(m.size) + " bytes, " +
         std::to_string(m.data.size()) + " decompressed: " + what);
    Add(&regions_, m.offset, m.size, "gzip member " + std::to_string(k + 1) + ": " + what,
        "launcher");
    // The length is tested first so that the read at byte 320 stays inside the data.
    if (what == "x86-64 loader")
      Expect(m.data.size() >= 832 && GetLe(m.data, 320, 4) == 0xFEEDFACF, m.offset,
             w + ": expected the x86-64 loader's Mach-O header at byte 320");
  }
  Expect(!members_.empty() && members_[0].role == "x86-64 loader", start,
         "outer launcher script: expected gzip member 1 to be the x86-64 loader");
}

// One entry as the run time reads it: the local header under the same
// name, and data that extracts to the recorded size and CRC-32.
void Inspector::CheckStoreEntry(const ZipStore& z, const ZipEntry& e, const std::string& name) {
  std::string w = "zip store: entry \"" + Printable(name) + "\"";
  // A local header has 30 fixed bytes with the name length at byte 26, and the name follows them.
  uint64_t local_namelen = U(e.header_offset + 26, 2);
  Expect(local_namelen == name.size() && b_.compare(e.header_offset + 30, name.size(), name) == 0,
         e.header_offset, w + ": expected the same name in its local header");
  // A deflated entry grows at most about 1032 times.
  if (e.usize / 1032 > e.csize + 1) {
    // The test divides instead of multiplying, so huge sizes cannot overflow it. For 10 stored
    // bytes it rejects from 12 * 1032 = 12384 bytes up, before any buffer of that size is
    // allocated.
    Broken(e.header_offset, w + ": expected at most 1032 times its " + std::to_string(e.csize) +
                                " stored bytes once extracted, found " + std::to_string(e.usize));
    return;
  }
  // What is extracted is bounded in all, however many entries claim however
  // much; once over, no more entries are extracted.
  if (extract_over_ || e.usize > extract_budget_) {
    // Reported for the first entry over the limit and silent for the ones after it.
    if (!extract_over_)
      Broken(e.header_offset, w + ": expected the entries to extract to at most " +
                                  std::to_string(kMaxInputBytes) +
                                  " bytes in all; this one and the rest are not extracted");
    extract_over_ = true;
    return;
  }
  // Cannot wrap, as larger entries have returned above. The size is charged even if the extraction
  // then fails.
  extract_budget_ -= e.usize;
  std::string data(e.usize, '\0');
  Expect(ZipReadEntry(z, e, data.data(), data.size()), e.data_offset,
         w + ": expected data that extracts to " + std::to_string(e.usize) + " bytes with CRC-32 " +
             HexString(e.crc32));
}

void Inspector::Store() {
  ZipStore z{};
  if (!ZipFindStore(reinterpret_cast<const unsigned char*>(b_.data()), b_.size(), &z)) {
    Broken(b_.size(),
           "zip store: expected a valid end-of-central-directory record near the end of the file");
    return;
  }
  // Starting from the central directory's offset makes the local area empty when there are no
  // entries; each entry can then lower it.
  uint64_t first = z.cdir_offset, cursor = 0, n = 0, dirs = 0, stored = 0, csize = 0, usize = 0;
  std::string first_name, last_name;
  ZipEntry e{};
  int rc;
  while ((rc = ZipNextEntry(z, &cursor, &e)) == 1) {
    first = std::min(first, e.header_offset);
    std::string name(e.name, e.namelen);
    if (n == 0) first_name = name;
    last_name = name;
    // A directory is recognised by the trailing slash of its name. The empty test comes first
    // because back() needs at least one character.
    if (!name.empty() && name.back() == '/') ++dirs;
    if (e.method == 0) ++stored;
    csize += e.csize;
    usize += e.usize;
    ++n;
    CheckStoreEntry(z, e, name);
  }
  // Entries read before the malformed one stay in the totals, so n + 1 is the number of the
  // failing entry.
  if (rc < 0)
    Broken(z.cdir_offset,
           "zip store: central directory entry " + std::to_string(n + 1) + " is malformed");
  ExpectEq(n, z.count, z.end_offset,
           "zip store: entries in the central directory (the end record's count)");
  uint64_t end_size = b_.size() - z.end_offset;
  Line("== zip store: " + std::to_string(n) + " entries; local entries at " + HexString(first) +
       " (" + std::to_string(first) + "), central directory at " + HexString(z.cdir_offset) + ", " +
       std::to_string(z.cdir_size) + " bytes; end record at " + HexString(z.end_offset) +
       (z.zip64 ? " (zip64)" : ""));
  Line("   " + std::to_string(dirs) + " directories, " + std::to_string(stored) + " stored, " +
       std::to_string(n - stored) + " compressed; " + std::to_string(csize) +
       " bytes in the store, " + std::to_string(usize) + " extracted; first \"" + first_name +
       "\", last \"" + last_name + "\"");
  Add(&regions_, first, z.cdir_offset - first, "zip store: local entries", "run time");
  Add(&regions_, z.cdir_offset, z.cdir_size, "zip store: central directory", "run time");
  Add(&regions_, z.end_offset, end_size, "zip store: end-of-central-directory record", "run time");
  // An end record without a comment is 22 bytes long, so this also requires that nothing follows
  // it.
  ExpectEq(end_size, 22, z.end_offset,
           "zip store: bytes from the end record to the end of the file");
  ExpectEq(z.cdir_offset + z.cdir_size, z.end_offset, z.cdir_offset,
           "zip store: end of the central directory");
  if (!members_.empty())
    ExpectEq(first, members_.back().offset + members_.back().size, first,
             "zip store: first local header (expected right after the last gzip member)");
  Aarch64Symtab(z);
}

}  // namespace zavinfo
