/* Bound entry points without a generic closure. A table is a copy of the template below in a page of its
   own: stub i reads its data words (the bound object, entry i's function and the call shape that suits that
   function's argument count) at a fixed distance from itself, so the copy needs no patching. The call shapes
   put the bound object in front of the host's arguments and reach the entry function; they stay here, where
   the unwinder knows them. Every argument is a pointer or a 32-bit integer: one register or one stack word. */
#include "EntryStubLayout.h"

#if !defined(__x86_64__)
#error "entry stubs exist only for x86-64"
#endif

        .text

/* ---- The template, copied once per table; never run where it lies -------------------------------------- */
        .p2align 6
        .globl ql_entry_template_begin
        .hidden ql_entry_template_begin
ql_entry_template_begin:
        .set .Lql_slot, 0
        .rept QL_ENTRY_STUB_SLOTS
        .balign QL_ENTRY_STUB_SIZE
        movq .Lql_data+QL_ENTRY_STUB_DATA_BOUND(%rip), %r10
        movq .Lql_data+QL_ENTRY_STUB_DATA_SLOTS+QL_ENTRY_STUB_DATA_SLOT_SIZE*.Lql_slot(%rip), %r11
        jmp *.Lql_data+QL_ENTRY_STUB_DATA_SLOTS+QL_ENTRY_STUB_DATA_SLOT_SIZE*.Lql_slot+8(%rip)
        .set .Lql_slot, .Lql_slot+1
        .endr
        /* Where the data begins; the assembler refuses to move back to it if a stub outgrew its size. */
        .org ql_entry_template_begin + QL_ENTRY_STUB_SIZE * QL_ENTRY_STUB_SLOTS
        .globl ql_entry_template_data
        .hidden ql_entry_template_data
ql_entry_template_data:
.Lql_data:
        .zero QL_ENTRY_STUB_DATA_SLOTS+QL_ENTRY_STUB_DATA_SLOT_SIZE*QL_ENTRY_STUB_SLOTS
        .globl ql_entry_template_end
        .hidden ql_entry_template_end
ql_entry_template_end:

/* ---- Call shapes: bound object in %r10, entry function in %r11 ------------------------------------------ */

/* Up to five host arguments: all of them and the bound object fit the six argument registers, so shift them
   by one and let the entry function return straight to the host. */
        .p2align 4
        .globl ql_entry_call_registers
        .hidden ql_entry_call_registers
        .type ql_entry_call_registers, @function
ql_entry_call_registers:
        .cfi_startproc
        movq %r8, %r9
        movq %rcx, %r8
        movq %rdx, %rcx
        movq %rsi, %rdx
        movq %rdi, %rsi
        movq %r10, %rdi
        jmp *%r11
        .cfi_endproc
        .size ql_entry_call_registers, .-ql_entry_call_registers

/* Six host arguments and `n` more on the stack: the sixth moves to the stack in front of the others, so the
   arguments are copied into a frame of this shape's own and the entry function is called from it. */
        .macro QL_CALL_WITH_STACK n
        .p2align 4
        .globl ql_entry_call_stack\n
        .hidden ql_entry_call_stack\n
        .type ql_entry_call_stack\n, @function
ql_entry_call_stack\n:
        .cfi_startproc
        pushq %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq %rsp, %rbp
        .cfi_def_cfa_register %rbp
        subq $((\n+2)/2*16), %rsp
        movq %r9, 0(%rsp)
        .set .Lql_word, 0
        .rept \n
        movq 16+8*.Lql_word(%rbp), %rax
        movq %rax, 8+8*.Lql_word(%rsp)
        .set .Lql_word, .Lql_word+1
        .endr
        movq %r8, %r9
        movq %rcx, %r8
        movq %rdx, %rcx
        movq %rsi, %rdx
        movq %rdi, %rsi
        movq %r10, %rdi
        call *%r11
        leave
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size ql_entry_call_stack\n, .-ql_entry_call_stack\n
        .endm

        QL_CALL_WITH_STACK 0
        QL_CALL_WITH_STACK 1
        QL_CALL_WITH_STACK 2
        QL_CALL_WITH_STACK 3
        QL_CALL_WITH_STACK 4
        QL_CALL_WITH_STACK 5

        .section .note.GNU-stack,"",@progbits
