// Writer of the "SYMT" symbol table that an image's zip store carries for
// each program: from the program's ELF symbol table, the sized objects and
// functions inside its loaded address range, one per first byte, trimmed so
// that none overlaps the next. The format is read by runtime/symtab.h.
#ifndef DROPMOAT_IMAGE_BUILD_SYMTAB_WRITER_H_
#define DROPMOAT_IMAGE_BUILD_SYMTAB_WRITER_H_

#include <string>

// Builds the table from the bytes of an ELF64 little-endian program that
// still has its .symtab. Error messages name the offset and what was
// expected there; callers prefix the file's name.
bool MakeSymtab(const std::string& elf, std::string* table, std::string* err);

#endif
