# The stand's entry, its DOS interrupt entries and the switch into the
# program and back.
#
# The boot sector enters at 0800:0000 with DL = the boot drive.  The
# stand's C++ code (g++ -m16) needs CS = DS = ES = SS and the upper half of
# ESP clear, as the DOS program's own code does.
#
# The program calls INT 21h (and INT 20h) on its own stack with its own
# segments.  The entry puts the caller's registers into stand_dos_frame,
# moves to a stack of the stand's, lets stand_dos_service carry out the
# call and puts the frame's registers back before IRET.  When the call
# ends the program, the entry goes back to where stand_run_program was
# called instead, on the stand's own stack.

    .code16
    .set STAND_STACK_BYTES, 0x800
    .set SERVICE_STACK_BYTES, 0x800
    .set RESIDENT_STACK_BYTES, 0x400
    .set FLAGS_CARRY, 0x0001
    .set FLAGS_ZERO, 0x0040
    .set FLAGS_REPORTED, FLAGS_CARRY | FLAGS_ZERO

# stand_dos_frame, see dos_frame.h
    .set FRAME_AX, 0
    .set FRAME_BX, 2
    .set FRAME_CX, 4
    .set FRAME_DX, 6
    .set FRAME_SI, 8
    .set FRAME_DI, 10
    .set FRAME_BP, 12
    .set FRAME_DS, 14
    .set FRAME_ES, 16
    .set FRAME_FLAGS, 18
    .set FRAME_BYTES, 20

    .section .bss
    .balign 16
stand_stack:
    .skip   STAND_STACK_BYTES
stand_stack_top:
service_stack:
    .skip   SERVICE_STACK_BYTES
service_stack_top:
resident_stack:
    .skip   RESIDENT_STACK_BYTES
resident_stack_top:
    .globl stand_dos_frame
stand_dos_frame:
    .skip   FRAME_BYTES
program_return_esp:                 # the stand's ESP inside stand_run_program
    .skip   4
caller_ss:
    .skip   2
caller_sp:
    .skip   2
service_active:
    .skip   2
resident_saved_ss:
    .skip   2
resident_saved_esp:
    .skip   4
    .globl stand_tick_saved_vector, stand_irq7_found_vector
    .globl stand_spurious_armed, stand_spurious_raised, stand_spurious_ended_irq0
stand_tick_saved_vector:
    .skip   4
stand_irq7_found_vector:
    .skip   4
stand_spurious_armed:
    .skip   2
stand_spurious_raised:
    .skip   2
stand_spurious_ended_irq0:
    .skip   2
# What BP:SI points at for a critical error: in DOS a disk's parameter
# block or a device's header; the handlers under test do not read it.
critical_error_header:
    .skip   32

    .section .text.stand_entry, "ax"
    .globl _start
_start:
    movw    %cs, %ax
    cli
    movw    %ax, %ss
    movl    $stand_stack_top, %esp
    sti
    movw    %ax, %ds
    movw    %ax, %es
    cld
    movw    $stand_bss_start, %di
    movw    $stand_bss_end, %cx
    subw    %di, %cx
    xorb    %al, %al
    rep stosb
    movzbl  %dl, %eax
    pushl   %eax                    # stand_main(boot drive)
    calll   stand_main
1:  cli                             # stand_main ends QEMU; it never returns
    hlt
    jmp     1b

    .text

# uint8_t stand_run_program(uint16_t cs, uint16_t ip, uint16_t ss, uint16_t sp,
#                           uint16_t psp)
# Enters the program as DOS does: DS = ES = the PSP, AX = 0 (both drive
# letters of the FCBs valid), interrupts enabled.  Returns the return
# code once the program has ended through INT 21h or INT 20h.
    .globl stand_run_program
stand_run_program:
    pushal                          # the arguments from 36(%esp)
    movl    %esp, program_return_esp
    movw    36(%esp), %ax           # cs
    movw    40(%esp), %bx           # ip
    movw    44(%esp), %cx           # ss
    movw    48(%esp), %dx           # sp
    movw    52(%esp), %si           # psp
    cli
    movw    %cx, %ss
    movzwl  %dx, %esp
    pushw   %ax                     # the far return address that enters it
    pushw   %bx
    movw    %si, %ds
    movw    %si, %es
    xorl    %eax, %eax
    xorl    %ebx, %ebx
    xorl    %ecx, %ecx
    xorl    %edx, %edx
    xorl    %esi, %esi
    xorl    %edi, %edi
    xorl    %ebp, %ebp
    sti
    lretw

# The program has ended: back onto the stand's stack, out of
# stand_run_program with the return code.
program_ended:
    cli
    movw    %cs, %ax
    movw    %ax, %ds
    movw    %ax, %es
    movw    %ax, %ss
    movl    program_return_esp, %esp
    movw    $0, service_active
    sti
    cld
    movzbl  stand_dos_frame + FRAME_AX, %eax
    movl    %eax, 28(%esp)          # the pushed EAX
    popal
    retl

# INT 20h: the old way to end a program, with return code 0.
    .globl stand_int20_entry
stand_int20_entry:
    movw    $0x4C00, %ax
    # and on as INT 21h function 4Ch

# INT 21h.
    .globl stand_int21_entry
stand_int21_entry:
    pushw   %ds
    pushw   %ax
    pushw   %bp
    movw    %sp, %bp                # 0: BP, 2: AX, 4: DS, 6: IP, 8: CS, 10: FLAGS
    movw    %cs, %ax
    movw    %ax, %ds
    movw    %bx, stand_dos_frame + FRAME_BX
    movw    %cx, stand_dos_frame + FRAME_CX
    movw    %dx, stand_dos_frame + FRAME_DX
    movw    %si, stand_dos_frame + FRAME_SI
    movw    %di, stand_dos_frame + FRAME_DI
    movw    %es, stand_dos_frame + FRAME_ES
    movw    0(%bp), %ax
    movw    %ax, stand_dos_frame + FRAME_BP
    movw    2(%bp), %ax
    movw    %ax, stand_dos_frame + FRAME_AX
    movw    4(%bp), %ax
    movw    %ax, stand_dos_frame + FRAME_DS
    movw    10(%bp), %ax
    movw    %ax, stand_dos_frame + FRAME_FLAGS
    # A call from inside a call (the program's Ctrl-Break handler ending
    # the program from a key read) may only end the program: the outer
    # call's frame and stack are given up then.
    cmpw    $0, service_active
    je      1f
    movw    %cs, %ax
    movw    %ax, %ss
    movl    $service_stack_top, %esp
    movw    %ax, %es
    cld
    calll   stand_nested_service    # ends the program or the whole run
    jmp     program_ended
1:  movw    $1, service_active
    movw    %ss, caller_ss
    movw    %bp, caller_sp
    movw    %cs, %ax
    movw    %ax, %ss
    movl    $service_stack_top, %esp
    movw    %ax, %es
    sti                             # DOS serves its calls with interrupts on
    cld
    calll   stand_dos_service       # 0: back to the caller, 1: ended
    cli
    testb   %al, %al
    jnz     program_ended
    movw    caller_ss, %ss
    movzwl  caller_sp, %esp
    movw    %sp, %bp
    movw    stand_dos_frame + FRAME_AX, %ax
    movw    %ax, 2(%bp)
    movw    stand_dos_frame + FRAME_DS, %ax
    movw    %ax, 4(%bp)
    movw    stand_dos_frame + FRAME_BP, %ax
    movw    %ax, 0(%bp)
    movw    10(%bp), %ax            # the caller's flags, with CF and ZF as reported
    andw    $~FLAGS_REPORTED, %ax
    movw    stand_dos_frame + FRAME_FLAGS, %bx
    andw    $FLAGS_REPORTED, %bx
    orw     %bx, %ax
    movw    %ax, 10(%bp)
    movw    stand_dos_frame + FRAME_BX, %bx
    movw    stand_dos_frame + FRAME_CX, %cx
    movw    stand_dos_frame + FRAME_DX, %dx
    movw    stand_dos_frame + FRAME_SI, %si
    movw    stand_dos_frame + FRAME_DI, %di
    movw    stand_dos_frame + FRAME_ES, %es
    movw    $0, service_active
    popw    %bp
    popw    %ax
    popw    %ds
    iretw

# INT 24h, the critical-error handler: the stand's files never raise one;
# should anything call it, the answer is "fail the call".
    .globl stand_int24_entry
stand_int24_entry:
    movb    $3, %al
    iretw

# INT 23h before the program installs its own: DOS's default ends the
# program, with return code 0 here.
    .globl stand_int23_entry
stand_int23_entry:
    movw    $0x4C00, %ax
    int     $0x21

# void stand_call_vector(uint32_t vector): calls a far pointer the way INT
# does (FLAGS pushed, interrupts off); used to raise INT 23h.
    .globl stand_call_vector
stand_call_vector:
    pushal                          # the argument at 36(%esp)
    pushw   %ds
    pushw   %es
    pushfw                          # the argument at 42(%esp)
    cli
    lcallw  *42(%esp)
    popw    %es
    popw    %ds
    popal
    cld
    retl

# IRQ 0, ahead of the BIOS's INT 08h: the spurious IRQ 7 trial.  An 8259
# whose request goes away before the acknowledge answers it with IRQ 7's
# vector and sets no in-service bit; when that happens during another
# IRQ's service (here IRQ 0's), an EOI sent for it ends that service.
    .globl stand_tick_entry
stand_tick_entry:
    pushw   %ds
    pushw   %es
    pushw   %ax
    movw    %cs, %ax
    movw    %ax, %ds
    cmpw    $0, stand_spurious_armed
    je      2f
    xorw    %ax, %ax
    movw    %ax, %es
    movw    %es:0x3C, %ax           # vector 0Fh: the program's handler yet?
    cmpw    %ax, stand_irq7_found_vector
    jne     1f
    movw    %es:0x3E, %ax
    cmpw    %ax, stand_irq7_found_vector + 2
    je      2f
1:  int     $0x0F
    incw    stand_spurious_raised
    movb    $0x0B, %al              # OCW3: read ISR
    outb    %al, $0x20
    inb     $0x20, %al
    movb    %al, %ah
    movb    $0x0A, %al              # back to IRR
    outb    %al, $0x20
    testb   $0x01, %ah
    jnz     2f
    incw    stand_spurious_ended_irq0
2:  popw    %ax
    popw    %es
    popw    %ds
    ljmpw   *%cs:stand_tick_saved_vector

# uint8_t stand_call_critical_error(uint32_t vector, uint16_t ax, uint16_t di)
    .globl stand_call_critical_error
stand_call_critical_error:
    pushal                          # the arguments from 36(%esp)
    pushw   %ds
    pushw   %es
    movw    44(%esp), %ax           # the pushed ax argument (36 + 4 + 4)
    movw    48(%esp), %di
    movw    $critical_error_header, %si
    movw    %cs, %bp
    pushfw
    cli
    lcallw  *42(%esp)               # vector: 36 + 4 (ds, es) + 2 (flags)
    cld
    movw    %cs, %bx
    movw    %bx, %ds
    popw    %es
    popw    %ds
    movzbl  %al, %eax
    movl    %eax, 28(%esp)
    popal
    retl

# The resident device's interrupt: stand_resident_interrupt on a stack of
# its own, then back with IRET.
    .globl stand_resident_entry
stand_resident_entry:
    pushw   %ds
    pushw   %ax
    movw    %cs, %ax
    movw    %ax, %ds
    movw    %ss, resident_saved_ss
    movl    %esp, resident_saved_esp
    movw    %ax, %ss
    movl    $resident_stack_top, %esp
    pushal
    pushw   %es
    pushw   %fs
    movw    %ax, %es
    cld
    calll   stand_resident_interrupt
    popw    %fs
    popw    %es
    popal
    movw    resident_saved_ss, %ss
    movl    resident_saved_esp, %esp
    popw    %ax
    popw    %ds
    iretw

# uint32_t stand_int13(uint16_t ax, uint16_t dx, uint16_t si):
# INT 13h with DS:SI in the stand's segment; returns AX, with bit 16 of
# the result set when the BIOS reported failure (carry).
    .globl stand_int13
stand_int13:
    pushal                          # the arguments from 36(%esp)
    movw    36(%esp), %ax
    movw    40(%esp), %dx
    movw    44(%esp), %si
    int     $0x13
    movw    %cs, %bx
    movw    %bx, %ds
    movzwl  %ax, %eax
    jnc     1f
    orl     $0x10000, %eax
1:  movl    %eax, 28(%esp)
    popal
    cld
    retl

# uint32_t stand_int16(uint16_t ax): INT 16h, the BIOS keyboard; returns
# AX, with bit 16 set when the BIOS left ZF set (function 01h: no key).
    .globl stand_int16
stand_int16:
    pushal
    movw    36(%esp), %ax
    int     $0x16
    movzwl  %ax, %eax
    jnz     1f
    orl     $0x10000, %eax
1:  movl    %eax, 28(%esp)
    popal
    retl
