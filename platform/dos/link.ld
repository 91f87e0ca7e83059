/*
 * Layout of a VANTOR DOS executable.
 *
 * The file is a 32-byte MZ header followed by the load image.  The header
 * is written here, its fields computed from the layout below, and carries
 * no relocations: the initial CS and SS are 0, which DOS turns into the
 * load segment, and nothing else in the image holds a segment number.
 *
 * The load image starts with the program's own segment: code, read-only
 * data, data, bss and the stack, addressed from offset 0 with
 * CS = DS = ES = SS.  Everything that g++ -m16 code dereferences must lie
 * here, below 64 KiB, because real mode limits every offset to 16 bits.
 * bss and the stack are part of the file (as zeros) because the firmware
 * blocks follow them in the file.
 *
 * After the program's segment come the firmware blocks, each input section
 * .rodata.vantor_payload.N on a paragraph boundary.  A symbol there has as
 * its value the block's linear offset in the load image, so the block sits
 * at (load segment + offset / 16):0 and every byte of a block of at most
 * 65,535 bytes is reached with a 16-bit offset from that segment.
 */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

MZ_HEADER_BYTES = 32;     /* two paragraphs */
PROGRAM_STACK_BYTES = 0x2000;

SECTIONS
{
  .mz_header 0 : AT(0)
  {
    SHORT(0x5A4D)                               /* "MZ" */
    SHORT(dos_file_bytes % 512)                 /* bytes in the last 512-byte page */
    SHORT((dos_file_bytes + 511) / 512)         /* pages in the file, the last one partial */
    SHORT(0)                                    /* relocation entries */
    SHORT(MZ_HEADER_BYTES / 16)                 /* header size in paragraphs */
    SHORT(0)                                    /* paragraphs needed beyond the file */
    SHORT(0xFFFF)                               /* paragraphs wanted beyond the file */
    SHORT(0)                                    /* initial SS, relative to the load segment */
    SHORT(dos_stack_top)                        /* initial SP */
    SHORT(0)                                    /* checksum, unused */
    SHORT(_start)                               /* initial IP */
    SHORT(0)                                    /* initial CS, relative to the load segment */
    SHORT(0x1C)                                 /* offset of the (empty) relocation table */
    SHORT(0)                                    /* overlay number */
    LONG(0)                                     /* pad to 32 bytes */
  }

  /* ---- the program's 64 KiB segment ---- */

  .text 0 : AT(MZ_HEADER_BYTES)
  {
    *(.text.dos_entry)
    *(.text .text.*)
  } =0x00

  .rodata : AT(MZ_HEADER_BYTES + ADDR(.rodata))
  {
    /* Everything of .rodata except the firmware blocks, which go to
       their own segments below: plain, merged strings and constants,
       and the COMDAT sections of inline data (mangled names). */
    *(.rodata)
    *(.rodata.str* .rodata.cst* .rodata._*)
  } =0x00

  .data : AT(MZ_HEADER_BYTES + ADDR(.data))
  {
    *(.data .data.*)
  } =0x00

  /* The program has no static constructors or destructors: the start-up
     code runs none, so any that appeared would silently not run. */
  .static_init : AT(MZ_HEADER_BYTES + ADDR(.static_init))
  {
    *(.init_array* .ctors* .fini_array* .dtors* .init .fini)
  }
  ASSERT(SIZEOF(.static_init) == 0, "the DOS program must not have static constructors or destructors")

  .bss ALIGN(16) : AT(MZ_HEADER_BYTES + ADDR(.bss))
  {
    dos_bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    dos_bss_end = .;
  }

  /* The stack ends in a written word, so that bss and the stack are
     part of the file even when no firmware block follows them: the
     header's size counts them. */
  .stack : AT(MZ_HEADER_BYTES + ADDR(.stack))
  {
    . += PROGRAM_STACK_BYTES - 4;
    LONG(0)
    dos_stack_top = .;
  }
  dos_program_end = .;
  ASSERT(dos_program_end <= 0x10000, "code, data, bss and stack exceed the program's 64 KiB segment")

  /* ---- the firmware blocks, each in its own paragraph-aligned segment ---- */

  .payload ALIGN(16) : AT(MZ_HEADER_BYTES + ADDR(.payload))
  {
    *(.rodata.vantor_payload.*)
    /* Ends the file on a paragraph so the last block can be read up to
       its end without running past the load image. */
    . = ALIGN(16);
  } =0x00

  dos_image_bytes = .;
  dos_file_bytes = MZ_HEADER_BYTES + dos_image_bytes;
  ASSERT(dos_image_bytes <= 0x90000, "the load image does not fit in conventional memory")

  /DISCARD/ :
  {
    *(.comment) *(.note .note.*) *(.eh_frame*) *(.gnu.attributes)
  }
}
