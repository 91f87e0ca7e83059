# Probes for the DOS test program: raise an interrupt from a foreign
# context and record what comes back, and a stand-in for a resident
# program's timer-tick handler.

    .code16

    .section .bss
    .balign 16
probe_stack:
    .skip   512
probe_stack_top:
    .balign 4
probe_saved_esp:
    .skip   4
probe_saved_ss:
    .skip   2

# Register values the interrupted context had after the interrupt, in the
# order of struct ProbeRegisters (probe.h).
    .globl  probe_after
probe_after:
    .skip   4 * 8 + 2 * 5

    .globl  chain_calls
chain_calls:
    .skip   2

    .text

# The context an interrupt finds: a stack in another segment than DS (the
# same memory, 10h paragraphs on), the upper half of ESP set, every
# general register and segment register holding a value of its own.
.macro PROBE name, vector
    .globl  \name
\name:
    pushal
    pushw   %ds
    pushw   %es
    pushw   %fs
    pushw   %gs
    pushfw
    cli
    movl    %esp, probe_saved_esp
    movw    %ss, probe_saved_ss
    movw    %ds, %ax
    addw    $0x10, %ax
    movw    %ax, %ss
    movl    $(0x5A5A0000 + probe_stack_top - 0x100), %esp
    movw    %ax, %ds
    movw    $0x1234, %ax
    movw    %ax, %es
    movw    $0x2345, %ax
    movw    %ax, %fs
    movw    $0x3456, %ax
    movw    %ax, %gs
    movl    $0x11111111, %eax
    movl    $0x22222222, %ebx
    movl    $0x33333333, %ecx
    movl    $0x44444444, %edx
    movl    $0x55555555, %esi
    movl    $0x66666666, %edi
    movl    $0x77777777, %ebp
    int     $\vector
    movl    %eax, %cs:probe_after + 0
    movl    %ebx, %cs:probe_after + 4
    movl    %ecx, %cs:probe_after + 8
    movl    %edx, %cs:probe_after + 12
    movl    %esi, %cs:probe_after + 16
    movl    %edi, %cs:probe_after + 20
    movl    %ebp, %cs:probe_after + 24
    movl    %esp, %cs:probe_after + 28
    movw    %ss, %cs:probe_after + 32
    movw    %ds, %cs:probe_after + 34
    movw    %es, %cs:probe_after + 36
    movw    %fs, %cs:probe_after + 38
    movw    %gs, %cs:probe_after + 40
    movw    %cs, %ax
    movw    %ax, %ds
    movw    probe_saved_ss, %ss
    movl    probe_saved_esp, %esp
    popfw
    popw    %gs
    popw    %fs
    popw    %es
    popw    %ds
    popal
    retl
.endm

    PROBE   probe_interrupt_09, 0x09
    PROBE   probe_interrupt_0b, 0x0B
    PROBE   probe_interrupt_1c, 0x1C
    PROBE   probe_interrupt_23, 0x23
    PROBE   probe_interrupt_24, 0x24

# A resident program's INT 1Ch handler: counts its calls and returns.
    .globl  chain_target
chain_target:
    incw    %cs:chain_calls
    iretw
