/* STPROBE.EXE: its MZ header is part of its one section. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
SECTIONS
{
  .text 0 : { *(.text.probe) }
  /DISCARD/ : { *(.text) *(.data) *(.bss) *(.note .note.*) }
}
