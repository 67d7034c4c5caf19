/* Lays the zav file out byte for byte: the hand-written headers of
   head.S first, the two entry points at file offset 844, the rest of the
   code, and from file offset 8192 the read-only data up to the end of the
   file. The file itself is the memory image from 0x7f000000 on
   (objcopy -O binary), so file offset = address - 0x7f000000. */

OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(zav_unix_entry)

SECTIONS
{
  . = 0x7f000000;
  zav_image_start = .;

  .text : {
    KEEP(*(.zav.head))
    ASSERT(ABSOLUTE(.) == 0x7f000000 + 844, "the headers must end at file offset 844");
    KEEP(*(.zav.entry))
    *(.text .text.*)
  }
  zav_text_end = .;
  zav_text_size = zav_text_end - zav_image_start;

  . = 0x7f002000;
  .rodata : {
    zav_rodata_start = .;
    *(.rodata .rodata.*)
  }
  zav_image_end = .;
  zav_rodata_size = zav_image_end - zav_rodata_start;

  /* The loader has no writable static data; these only catch mistakes. */
  .data : { *(.data .data.* .data.rel.ro* .got .got.plt .init_array* .fini_array* .tm_clone_table) }
  .bss : { *(.bss .bss.* COMMON) }

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
    *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash)
    *(.rela.*)
  }
}

ASSERT(zav_text_end <= 0x7f002000, "code does not fit below file offset 8192");
ASSERT(SIZEOF(.data) == 0, "the loader must not have writable data");
ASSERT(SIZEOF(.bss) == 0, "the loader must not have zero-filled data");
