// Header statements: a 64-byte ELF64 file header written out as one line of
// the launcher script,
//
//     printf '<encoded bytes>' >&7
//
// Two unrelated readers decode the quoted text: the shell's printf utility
// (when the script assimilates the image) and the loader's header scan. They
// agree only on plain printable characters and on octal escapes, so the
// encoder keeps as plain characters only printable ASCII other than the
// backslash, the single quote and the percent sign (and a "-" as the
// first byte, which printf would take for an option), and never lets a
// plain octal digit follow an escape of fewer than three digits (either
// reader would swallow it into the escape).
//
// The bytes of the fields that depend on the layout (e_entry, e_phoff,
// e_shoff, e_flags, e_phnum) are always written as three-digit escapes, so
// the length of a statement depends only on the fixed fields (magic, class,
// machine, ...). That lets the builder place the script before it knows
// where the program header table will land.
#ifndef DROPMOAT_IMAGE_BUILD_STATEMENT_H_
#define DROPMOAT_IMAGE_BUILD_STATEMENT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kStatementHeaderSize = 64;

// The whole statement, "printf '" ... "' >&7", without a newline.
std::string EncodeHeaderStatement(const uint8_t header[kStatementHeaderSize]);

// What the loader's header scan writes out at most for one statement.
constexpr size_t kStatementScanOutput = 8192;

// Decodes one statement the way the loader's header scan does, from
// data[from] (the byte after "printf '") in the data [0, data_end) that was
// read: octal escapes of one to three digits taken modulo 256, a backslash
// before a non-octal byte stands for itself, everything else is plain. Stops
// after the closing quote (*closed), after kStatementScanOutput bytes, or
// when fewer than 4 bytes of data remain (the last 3 are never decoded).
// *end is one past the last byte consumed.
std::string ScanStatement(const std::string& data, size_t from, size_t data_end,
                          size_t* end, bool* closed);

// The same decoding over a whole quoted text (starting after "printf '"),
// without the scan's stop before the data's last 3 bytes. Sets *consumed to
// the number of bytes read including the closing quote (or the whole text
// when none was found).
std::vector<uint8_t> DecodeStatementText(const std::string& text, size_t* consumed);

// Checks that a quoted text (starting after "printf '") decodes alike in both
// readers: up to the closing quote it may hold only plain characters and
// backslashes followed by an octal digit. Returns an empty string when it
// does, else what is wrong and where (offset counted from the start of
// `text`).
std::string CheckStatementText(const std::string& text);

#endif
