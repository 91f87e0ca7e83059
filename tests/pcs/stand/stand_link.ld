/*
 * The stand: a flat binary that the boot sector reads to 0800:0000 and
 * enters at offset 0, with CS = DS = ES = SS.  The disk holds its code and
 * data (at most the boot sector's 56 sectors); bss and the stacks follow
 * and are cleared by the entry.  Everything ends below 0800:8000, where
 * the program's environment and PSP begin (linear 10000h on).
 */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  .text 0 :
  {
    *(.text.stand_entry)
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .static_init : { *(.init_array* .ctors* .fini_array* .dtors* .init .fini) }
  ASSERT(SIZEOF(.static_init) == 0, "the stand must not have static constructors")
  stand_file_end = .;
  ASSERT(stand_file_end <= 56 * 512, "the stand exceeds the sectors the boot sector reads")

  .bss ALIGN(16) (NOLOAD) :
  {
    stand_bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    stand_bss_end = .;
  }
  ASSERT(stand_bss_end <= 0x8000, "the stand's memory reaches into the program's")

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame*) *(.gnu.attributes) }
}
