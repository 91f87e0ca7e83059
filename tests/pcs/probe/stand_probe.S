# STPROBE.EXE: a DOS program that leaves the machine changed on purpose,
# so that the tests can see the stand notice each kind of change.
#
# The first character of the command tail after its blank picks what it
# does, then it ends with return code 0:
#   N  nothing
#   V  takes vector 0Bh (IRQ 3) and leaves its own handler there
#   C  masks the cascade (master mask bit 2)
#   I  leaves COM2's IER at 03h
#   D  leaves DLAB set on COM2
#   U  calls INT 21h function 30h, which the stand does not provide
#
# The MZ header is written here: no relocations, CS:IP and SS:SP relative
# to the load image, which starts right after the header's 32 bytes.

    .code16
    .set HEADER_BYTES, 32
    .set COM2, 0x2F8
    .set UART_IER, 1
    .set UART_LCR, 3
    .set PIC_MASTER_MASK, 0x21

    .section .text.probe, "ax"
header:
    .word   0x5A4D
    .word   (file_end - header) % 512
    .word   (file_end - header + 511) / 512
    .word   0                           # relocations
    .word   HEADER_BYTES / 16
    .word   0x0040                      # 1 KiB beyond the file, for the stack
    .word   0xFFFF
    .word   0                           # SS
    .word   file_end - image + 0x400  # SP: 1 KiB of stack after the image
    .word   0
    .word   entry - image               # IP
    .word   0                           # CS
    .word   0x1C
    .word   0
    .long   0

image:
entry:
    movb    0x82, %bl                   # DS is the PSP: tail at 81h, after its blank
    movw    %cs, %ax
    movw    %ax, %ds
    cmpb    $'V', %bl
    je      take_vector
    cmpb    $'C', %bl
    je      mask_cascade
    cmpb    $'I', %bl
    je      leave_ier
    cmpb    $'D', %bl
    je      leave_dlab
    cmpb    $'U', %bl
    je      unsupported_call
    jmp     done

take_vector:
    movw    $0x250B, %ax                # DS:DX = our handler
    movw    $handler - image, %dx
    int     $0x21
    jmp     done

mask_cascade:
    inb     $PIC_MASTER_MASK, %al
    orb     $0x04, %al
    outb    %al, $PIC_MASTER_MASK
    jmp     done

leave_ier:
    movw    $COM2 + UART_IER, %dx
    movb    $0x03, %al
    outb    %al, %dx
    jmp     done

leave_dlab:
    movw    $COM2 + UART_LCR, %dx
    inb     %dx, %al
    orb     $0x80, %al
    outb    %al, %dx
    jmp     done

unsupported_call:
    movw    $0x3000, %ax
    int     $0x21

done:
    movw    $0x4C00, %ax
    int     $0x21

handler:
    iretw

    .balign 16
file_end:
