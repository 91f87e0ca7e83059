# Start-up of the DOS executable.
#
# DOS enters at the header's CS:IP with SS:SP from the header (SS is the
# program's segment, like CS) and DS = ES = the program segment prefix.  The
# compiled C++ code needs one segment for everything: it addresses locals
# through SS and pointers to them through DS, so DS, ES and SS all become
# CS before any of it runs.  It also uses 32-bit addressing with ESP, so
# the upper half of ESP must be 0.

# The errorlevel of a run on a processor older than the 386.
    .set DOS_PROCESSOR_EXIT_CODE, 254

    .code16
    .section .text.dos_entry, "ax"
    .globl _start
_start:
    # The processor check comes first, in instructions an 8086 runs as
    # written: everything after it uses 32-bit operands (66h prefixes),
    # which an 8086, 8088, V20 or 80186 runs as other instructions and a
    # 286 refuses as invalid opcodes.  FLAGS bits 12 to 15 tell them
    # apart: an 8086-class CPU always reads them as 1s; a 286 in real
    # mode always reads bits 12 to 14 (IOPL, NT) as 0s; a 386 keeps what
    # POPF put there.  FLAGS is put back as found on every path.
    pushfw
    popw    %ax
    movw    %ax, %cx                # FLAGS as found
    andw    $0x0FFF, %ax            # try bits 12 to 15 clear
    pushw   %ax
    popfw
    pushfw
    popw    %ax
    andw    $0xF000, %ax
    cmpw    $0xF000, %ax
    je      .Lprocessor_too_old     # they stayed set: 8086 class
    movw    %cx, %ax
    orw     $0x7000, %ax            # try IOPL 3 and NT set
    pushw   %ax
    popfw
    pushfw
    popw    %ax
    pushw   %cx
    popfw                           # FLAGS as found
    testw   $0x7000, %ax
    jnz     dos_processor_checked   # they stayed set: a 386 or later
    # A 286: they stayed clear.
.Lprocessor_too_old:
    pushw   %cx
    popfw
    pushw   %cs
    popw    %ds
    movw    $dos_processor_message, %dx
    movb    $0x09, %ah              # DOS: write the text up to "$"
    int     $0x21
    movw    $(0x4C00 + DOS_PROCESSOR_EXIT_CODE), %ax
    int     $0x21

    # From here on the processor is a 386 or later.
    .globl dos_processor_checked
dos_processor_checked:
    movw    %es, %bx                # the PSP, until it is stored
    movw    %cs, %ax
    cli
    movw    %ax, %ss
    movl    $dos_stack_top, %esp    # top of the program's segment, upper half 0
    sti
    movw    %ax, %ds
    movw    %ax, %es
    cld

    # bss is not part of the file: DOS gives its paragraphs (the header's
    # minimum allocation) with whatever they held before.
    movw    $dos_bss_start, %di
    movw    $dos_bss_end, %cx
    subw    %di, %cx
    xorb    %al, %al
    rep stosb

    # The firmware blocks lie in front of the program's segment, from the
    # load segment on, which DOS puts right after the 256-byte PSP.  (Not
    # CS less the blocks' paragraphs: vantor-fw repack changes how many
    # there are without touching the code.)
    leaw    0x10(%bx), %ax
    movw    %ax, dos_load_segment
    movw    %cs, %ax
    movw    %ax, dos_program_segment
    movw    %bx, dos_psp_segment

    # Copy the command tail: its length at PSP:80h, its text from PSP:81h,
    # ended by a carriage return.  At most 127 bytes fit in the PSP.
    movw    $dos_command_tail, %di  # ES:DI in the program's segment
    movw    %bx, %ds
    movb    0x80, %cl
    xorb    %ch, %ch
    cmpw    $127, %cx
    jbe     1f
    movw    $127, %cx
1:  movw    %cx, %dx
    movw    $0x81, %si
    rep movsb
    movw    %ax, %ds
    movb    %dl, dos_command_tail_length

    calll   dos_start_program

    # dos_start_program does not return; should it ever, end the program
    # with an errorlevel that says so rather than run into whatever follows.
    movw    $0x4CFF, %ax
    int     $0x21

    .section .rodata
    .globl dos_processor_message
dos_processor_message:
    .ascii  "VANTOR needs an 80386 or later processor; this PC has an older one.\r\n$"
