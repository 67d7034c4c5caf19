/* Lays the zav-aarch64 file out byte for byte: the hand-written headers of
   head.S, the entry point, the rest of the code and the read-only data,
   all in one segment. The file is the memory image from the link address
   on (objcopy -O binary), and the code reaches everything relative to
   itself, so the same bytes run at any base; the build links it a second
   time at another address and compares. */

OUTPUT_FORMAT("elf64-littleaarch64")
OUTPUT_ARCH(aarch64)
ENTRY(zav_entry)

SECTIONS
{
  . = DEFINED(zav_link_base) ? zav_link_base : 0;
  zav_image_start = .;

  .text : {
    KEEP(*(.zav.head))
    KEEP(*(.zav.entry))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  zav_image_end = .;
  zav_image_size = zav_image_end - zav_image_start;
  zav_entry_offset = zav_entry - zav_image_start;

  /* Nothing writable and nothing to relocate; these only catch mistakes. */
  .data : { *(.data .data.* .data.rel.ro* .init_array* .fini_array* .tm_clone_table) }
  .bss : { *(.bss .bss.* COMMON) }
  .got : { *(.got .got.plt .igot .igot.plt) }
  .rela : { *(.rela.* .rela) }

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
    *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash)
  }
}

ASSERT(SIZEOF(.data) == 0, "the loader must not have writable data");
ASSERT(SIZEOF(.bss) == 0, "the loader must not have zero-filled data");
ASSERT(SIZEOF(.got) == 0, "the loader must reach its data relative to its code");
ASSERT(SIZEOF(.rela) == 0, "the loader must not need relocations");
