# Start-up of the DOS executable.
#
# DOS enters at the header's CS:IP with SS:SP from the header (SS is the
# load segment, like CS) and DS = ES = the program segment prefix.  The
# compiled C++ code needs one segment for everything: it addresses locals
# through SS and pointers to them through DS, so DS, ES and SS all become
# CS before any of it runs.  It also uses 32-bit addressing with ESP, so
# the upper half of ESP must be 0.

    .code16
    .section .text.dos_entry, "ax"
    .globl _start
_start:
    movw    %es, %bx                # the PSP, until it is stored
    movw    %cs, %ax
    cli
    movw    %ax, %ss
    movl    $dos_stack_top, %esp    # top of the program's segment, upper half 0
    sti
    movw    %ax, %ds
    movw    %ax, %es
    cld

    # bss is zeros in the file already; clear it anyway, so that nothing
    # depends on how the file was written.
    movw    $dos_bss_start, %di
    movw    $dos_bss_end, %cx
    subw    %di, %cx
    xorb    %al, %al
    rep stosb

    movw    %cs, %ax
    movw    %ax, dos_load_segment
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
