/*
 * Layout of a VANTOR DOS executable.
 *
 * The file is a 32-byte MZ header followed by the load image.  The header
 * is written here, its fields computed from the layout below, and carries
 * no relocations: the initial CS and SS are offsets from the load segment,
 * which DOS adds to them, and nothing else in the image holds a segment
 * number.
 *
 * The load image starts with the firmware blocks, each input section
 * .rodata.vantor_payload.N on a paragraph boundary.  A symbol there has as
 * its value the block's linear offset in the load image, so the block sits
 * at (load segment + offset / 16):0 and every byte of a block of at most
 * 65,535 bytes is reached with a 16-bit offset from that segment.
 *
 * The program's own segment follows on a paragraph boundary: code,
 * read-only data, data, then bss and the stack, addressed from offset 0
 * with CS = DS = ES = SS.  Everything that g++ -m16 code dereferences must
 * lie here, below 64 KiB, because real mode limits every offset to 16 bits.
 * bss and the stack come last, so they are not part of the file: the
 * header's minimum allocation asks DOS for their paragraphs beyond it, and
 * the start-up code clears bss.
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
    SHORT(dos_unstored_paragraphs)              /* paragraphs needed beyond the file: bss, stack */
    SHORT(0xFFFF)                               /* paragraphs wanted beyond the file */
    SHORT(dos_program_paragraph)                /* initial SS, relative to the load segment */
    SHORT(dos_stack_top)                        /* initial SP */
    SHORT(0)                                    /* checksum, unused */
    SHORT(_start)                               /* initial IP */
    SHORT(dos_program_paragraph)                /* initial CS, relative to the load segment */
    SHORT(0x1C)                                 /* offset of the (empty) relocation table */
    SHORT(0)                                    /* overlay number */
    LONG(0)                                     /* pad to 32 bytes */
  }

  /* ---- the firmware blocks, each in its own paragraph-aligned segment ---- */

  .payload 0 : AT(MZ_HEADER_BYTES)
  {
    *(.rodata.vantor_payload.*)
    /* The program's segment starts on the next paragraph. */
    . = ALIGN(16);
  } =0x00

  /* Where the program's segment lies in the load image, in paragraphs.  The
     start-up code subtracts it from CS to find the load segment. */
  dos_program_image_offset = SIZEOF(.payload);
  dos_program_paragraph = dos_program_image_offset / 16;
  PROGRAM_LMA = MZ_HEADER_BYTES + dos_program_image_offset;

  /* ---- the program's 64 KiB segment ---- */

  .text 0 : AT(PROGRAM_LMA)
  {
    *(.text.dos_entry)
    *(.text .text.*)
  } =0x00

  .rodata : AT(PROGRAM_LMA + ADDR(.rodata))
  {
    /* Everything of .rodata except the firmware blocks, which went to
       their own segments above: plain, merged strings and constants,
       and the COMDAT sections of inline data (mangled names). */
    *(.rodata)
    *(.rodata.str* .rodata.cst* .rodata._*)
  } =0x00

  .data : AT(PROGRAM_LMA + ADDR(.data))
  {
    *(.data .data.*)
    /* The file ends with this section, on a paragraph: the padding is
       written, so the header's size is the file's. */
    . = ALIGN(16);
  } =0x00

  /* The program has no static constructors or destructors: the start-up
     code runs none, so any that appeared would silently not run. */
  .static_init : AT(PROGRAM_LMA + ADDR(.static_init))
  {
    *(.init_array* .ctors* .fini_array* .dtors* .init .fini)
  }
  ASSERT(SIZEOF(.static_init) == 0, "the DOS program must not have static constructors or destructors")

  dos_stored_end = .;
  ASSERT(dos_stored_end % 16 == 0, "the stored part of the program ends on a paragraph")
  dos_image_bytes = dos_program_image_offset + dos_stored_end;
  dos_file_bytes = MZ_HEADER_BYTES + dos_image_bytes;

  .bss dos_stored_end (NOLOAD) :
  {
    dos_bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    dos_bss_end = .;
  }

  .stack dos_bss_end (NOLOAD) :
  {
    . += PROGRAM_STACK_BYTES;
    dos_stack_top = .;
  }
  dos_program_end = .;
  dos_unstored_paragraphs = (dos_program_end - dos_stored_end) / 16;
  ASSERT(dos_program_end <= 0x10000, "code, data, bss and stack exceed the program's 64 KiB segment")
  ASSERT(dos_image_bytes + (dos_program_end - dos_stored_end) <= 0x90000,
         "the program does not fit in conventional memory")

  /DISCARD/ :
  {
    *(.comment) *(.note .note.*) *(.eh_frame*) *(.gnu.attributes)
  }
}
