# Calls into DOS, the BIOS and saved interrupt vectors.
#
# All routines here are called from C++ (g++ -m16: 32-bit calls, cdecl
# arguments on the stack, EBX/ESI/EDI/EBP preserved) and keep every
# register they do not report through, 32-bit halves included, since a
# real-mode service is only promised to keep the 16-bit ones.

    .code16
    .text

# A RealModeRegisters block, see real_mode_call.h.
    .set REG_AX, 0
    .set REG_BX, 2
    .set REG_CX, 4
    .set REG_DX, 6
    .set REG_SI, 8
    .set REG_DI, 10
    .set REG_BP, 12
    .set REG_ES, 14
    .set REG_FLAGS, 16

# void name(RealModeRegisters* block): INT vector with the block's registers.
.macro SOFTWARE_INTERRUPT name, vector
    .globl \name
\name:
    pushal                          # 32 bytes: the argument at 36(%esp)
    pushw   %es                     # the argument at 38(%esp)
    movl    38(%esp), %esi
    pushl   %esi                    # the block's address, across the call
    movw    REG_ES(%esi), %es
    movw    REG_AX(%esi), %ax
    movw    REG_BX(%esi), %bx
    movw    REG_CX(%esi), %cx
    movw    REG_DX(%esi), %dx
    movw    REG_DI(%esi), %di
    movw    REG_BP(%esi), %bp
    movw    REG_SI(%esi), %si
    int     $\vector
    pushfw
    pushw   %si
    movw    %cs, %si                # DS is CS in this program; a service
    movw    %si, %ds                # that changed it is not trusted with it
    movl    4(%esp), %esi
    movw    %ax, REG_AX(%esi)
    movw    %bx, REG_BX(%esi)
    movw    %cx, REG_CX(%esi)
    movw    %dx, REG_DX(%esi)
    popw    REG_SI(%esi)
    movw    %di, REG_DI(%esi)
    movw    %bp, REG_BP(%esi)
    movw    %es, REG_ES(%esi)
    popw    REG_FLAGS(%esi)
    addl    $4, %esp
    popw    %es
    popal
    cld
    retl
.endm

    SOFTWARE_INTERRUPT dos_call_interrupt_21, 0x21
    SOFTWARE_INTERRUPT bios_call_interrupt_10, 0x10
    SOFTWARE_INTERRUPT bios_call_interrupt_15, 0x15

# void hw_call_vector(FarPointer handler)
#
# Calls a saved interrupt vector the way INT does: FLAGS go on the stack,
# interrupts are disabled, and a far call enters the handler, whose IRET
# takes FLAGS back off.  Used by the timer-tick handler to chain to whoever
# had INT 1Ch before it.
    .globl hw_call_vector
hw_call_vector:
    pushal                          # the argument at 36(%esp)
    pushw   %ds
    pushw   %es
    pushw   %fs
    pushw   %gs                     # the argument at 44(%esp)
    pushfw                          # the argument at 46(%esp)
    cli
    lcallw  *46(%esp)               # offset word, then segment word
    popw    %gs
    popw    %fs
    popw    %es
    popw    %ds
    popal
    cld
    retl
