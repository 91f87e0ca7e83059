# The stand's boot sector.
#
# The BIOS loads it at 0000:7C00 and enters it with DL = the boot drive.
# It reads the stand (the sectors that follow it) to 0800:0000 with the
# BIOS's LBA read (INT 13h, function 42h) and enters it with DL kept.  When
# the read fails it says so on COM1, the stand's report line, and ends QEMU
# through the ISA debug-exit port.

    .code16
    .set LOADER_SEGMENT, 0x0800
    .set LOADER_SECTORS, 56         # stand_disk.h: STAND_LOADER_SECTORS
    .set COM1, 0x3F8
    .set UART_LSR, 5
    .set UART_LSR_THRE, 0x20
    .set DEBUG_EXIT_PORT, 0xF4
    .set FAILURE_EXIT, 0x7F         # stand_disk.h: STAND_FAILURE_EXIT

    .section .text.boot, "ax"
    .globl boot_entry
boot_entry:
    cli
    xorw    %ax, %ax
    movw    %ax, %ds
    movw    %ax, %ss
    movw    $0x7C00, %sp
    sti
    cld
    ljmpw   $0, $1f                 # CS:IP as 0000:7Cxx, whatever the BIOS used
1:
    movw    $disk_address_packet, %si
    movb    $0x42, %ah
    int     $0x13
    jc      read_failed
    ljmpw   $LOADER_SEGMENT, $0

read_failed:
    movw    $failure_text, %si
2:  lodsb
    testb   %al, %al
    jz      3f
    movb    %al, %bl
    movw    $COM1 + UART_LSR, %dx
4:  inb     %dx, %al
    testb   $UART_LSR_THRE, %al
    jz      4b
    movw    $COM1, %dx
    movb    %bl, %al
    outb    %al, %dx
    jmp     2b
3:  movb    $FAILURE_EXIT, %al
    outb    %al, $DEBUG_EXIT_PORT
5:  hlt
    jmp     5b

failure_text:
    .asciz  "stand failure: the boot sector could not read the stand from the disk\n"

    .balign 4
disk_address_packet:
    .byte   16, 0                   # packet size, reserved
    .word   LOADER_SECTORS
    .word   0, LOADER_SEGMENT       # buffer offset, segment
    .quad   1                       # first sector

    .org    510
    .byte   0x55, 0xAA
