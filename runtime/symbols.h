// The program's own symbol table, from its zip store.
#ifndef DROPMOAT_RUNTIME_SYMBOLS_H_
#define DROPMOAT_RUNTIME_SYMBOLS_H_

// The table of the program's processor (".symtab.amd64", else ".symtab"),
// loaded from the store on the first call and kept; nullptr when the program
// has no store, no such entry, or the entry cannot be read. Not
// async-signal-safe on the first call; a plain read afterwards.
const void* SymbolTable();

// The path of a file addr2line can read the program's symbols from: the
// program's file with ".elf" appended when that exists (the plain program
// built beside an image, with its debugging information), else the program's
// file itself. Absolute; computed once.
const char* SymbolFile();

#endif
