/* The boot sector: 512 bytes, addressed from 7C00h in segment 0. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(boot_entry)
SECTIONS
{
  .text 0x7C00 : { *(.text.boot) }
  ASSERT(SIZEOF(.text) == 512, "the boot sector is one 512-byte sector")
  /DISCARD/ : { *(.text) *(.data) *(.bss) *(.note .note.*) }
}
