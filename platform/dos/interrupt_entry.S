# Entry routines of the program's interrupt handlers.
#
# An interrupt can arrive while DOS or the BIOS runs on a stack of its own,
# with any DS and ES.  The C++ handlers need SS = DS = ES = the program's
# segment and the upper half of ESP clear, so each entry routine saves the registers
# and the interrupted SS:ESP, moves to a private stack in the program's
# segment, calls its handler and puts everything back before IRET.  Only
# DS, AX and the interrupt frame touch the interrupted stack.
#
# Each handler has a stack of its own, so that one handler being entered
# while another runs (the timer tick chains to foreign code, which may
# enable interrupts) cannot overwrite a stack in use.  A entry routine that finds
# itself already running returns at once instead of switching onto its own
# stack a second time.

    .code16

.macro ENTRY_STUB entry, handler, stack_bytes, answer=0
    .if \answer
    # The handler's last answer for AL, and the one given should the entry
    # routine ever find itself already running.
    .section .data
\entry\()_answer:
    .byte   \answer
    # AH as the interrupt brought it: the handler's argument.
\entry\()_ah:
    .byte   0
    .endif
    .section .bss
    .balign 4
\entry\()_saved_esp:
    .skip   4
\entry\()_saved_ss:
    .skip   2
\entry\()_active:
    .skip   2
    .balign 16
\entry\()_stack:
    .skip   \stack_bytes
\entry\()_stack_top:

    .text
    .globl \entry
\entry:
    .if \answer
    movb    %ah, %cs:\entry\()_ah
    .endif
    pushw   %ds
    pushw   %ax
    movw    %cs, %ax
    movw    %ax, %ds
    cmpw    $0, \entry\()_active
    jne     9f
    movw    $1, \entry\()_active
    movw    %ss, \entry\()_saved_ss
    movl    %esp, \entry\()_saved_esp
    movw    %ax, %ss                # interrupts stay off up to the next
    movl    $\entry\()_stack_top, %esp   # instruction anyway, and IF is clear
    pushal
    pushw   %es
    pushw   %fs
    pushw   %gs
    movw    %ax, %es
    cld
    .if \answer
    movzbl  \entry\()_ah, %eax
    pushl   %eax
    calll   \handler
    addl    $4, %esp
    movb    %al, \entry\()_answer
    .else
    calll   \handler
    .endif
    popw    %gs
    popw    %fs
    popw    %es
    popal
    movw    \entry\()_saved_ss, %ss
    movl    \entry\()_saved_esp, %esp
    movw    $0, \entry\()_active
9:  popw    %ax
    .if \answer
    movb    \entry\()_answer, %al     # DS is still the program's here
    .endif
    popw    %ds
    iretw
.endm

# The UART's entry, taken once for every byte sent, so it does no more than
# it must.  When it interrupts the program itself (SS is the program's
# segment, as it is all through the download's streaming loops, with the
# upper half of ESP clear), the handler runs on the stack it found, and
# only what compiled code may change is saved: EAX, ECX and EDX (EBX, ESI,
# EDI and EBP are the callee's to keep), ES and DS, and DF is cleared.
# Interrupting anyone else (DOS, the BIOS, a resident program), it moves to
# its own stack first, as the other entries do.
    .section .bss
    .balign 4
dos_uart_entry_saved_esp:
    .skip   4
dos_uart_entry_saved_ss:
    .skip   2
dos_uart_entry_active:
    .skip   2
    .balign 16
dos_uart_entry_stack:
    .skip   1024
dos_uart_entry_stack_top:

# With AX = DS = SS = the program's segment: uart_interrupt with what
# compiled code may change saved around it.
.macro UART_HANDLER_CALL
    pushl   %ecx
    pushl   %edx
    pushw   %es
    movw    %ax, %es
    cld
    calll   uart_interrupt
    popw    %es
    popl    %edx
    popl    %ecx
.endm

    .text
    .globl dos_uart_entry
dos_uart_entry:
    pushw   %ds
    pushl   %eax
    movw    %ss, %ax
    cmpw    %cs:dos_program_segment, %ax
    jne     1f
    movw    %ax, %ds                # SS is the program's segment here
    UART_HANDLER_CALL
    popl    %eax
    popw    %ds
    iretw

    # Someone else's stack.
1:  movw    %cs, %ax
    movw    %ax, %ds
    cmpw    $0, dos_uart_entry_active
    jne     9f
    movw    $1, dos_uart_entry_active
    movw    %ss, dos_uart_entry_saved_ss
    movl    %esp, dos_uart_entry_saved_esp
    movw    %cs, %ax
    movw    %ax, %ss                # interrupts stay off up to the next
    movl    $dos_uart_entry_stack_top, %esp   # instruction anyway, and IF is clear
    UART_HANDLER_CALL
    movw    dos_uart_entry_saved_ss, %ss
    movl    dos_uart_entry_saved_esp, %esp
    movw    $0, dos_uart_entry_active
9:  popl    %eax
    popw    %ds
    iretw

# The other handlers of src/serial/handlers.h, declared extern "C" there.
    ENTRY_STUB dos_tick_entry, tick_interrupt, 2048
    ENTRY_STUB dos_keyboard_entry, keyboard_interrupt, 1024

# INT 24h, DOS's critical error, while the keyboard is locked.  The handler
# gets AH, the answers the call allows, and its result is the answer DOS
# expects in AL (AH and every other register go back as they came); 3,
# Fail, until it has given one.  DOS calls it on its
# own stack, inside DOS: the private stack and DS set up here are what the
# C++ code needs.
    ENTRY_STUB dos_critical_error_entry, critical_error_interrupt, 512, 3

# INT 23h, which DOS issues during a console call when it has seen Ctrl-C
# or Ctrl-Break.  dos_break_dispatch runs the program's break handler and
# ends the program itself when that asks for it, so returning here always
# means "go on": IRET makes DOS carry on with the interrupted call.
    ENTRY_STUB dos_break_entry, dos_break_dispatch, 2048
