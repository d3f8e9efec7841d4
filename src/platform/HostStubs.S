/* One stub shape for every host function: keep every argument register and the stack as the caller left
   them, bind the record, then jump to the host function, which returns straight to the caller. */
#include "HostFunctionList.h"

#if !defined(__x86_64__)
#error "host-function stubs exist only for x86-64"
#endif

        .text
        .p2align 4
        .type ql_host_stub_common, @function
ql_host_stub_common:
        /* A record bound in the announced module needs no search: jump straight on. %rax (the vector
           register count of a variadic call) is the one register borrowed, and given back, for the check. */
        pushq %rax
        movq ql_host_announced(%rip), %rax
        testq %rax, %rax
        jz .Lql_host_unannounced
        cmpq %rax, 8(%r11)
        popq %rax
        jne .Lql_host_bind
        cmpq $0, (%r11)
        je .Lql_host_bind
        jmp *(%r11)
.Lql_host_unannounced:
        popq %rax
.Lql_host_bind:
        pushq %rdi
        pushq %rsi
        pushq %rdx
        pushq %rcx
        pushq %r8
        pushq %r9
        pushq %rax
        pushq %r10
        subq $136, %rsp
        movdqu %xmm0, 0(%rsp)
        movdqu %xmm1, 16(%rsp)
        movdqu %xmm2, 32(%rsp)
        movdqu %xmm3, 48(%rsp)
        movdqu %xmm4, 64(%rsp)
        movdqu %xmm5, 80(%rsp)
        movdqu %xmm6, 96(%rsp)
        movdqu %xmm7, 112(%rsp)
        movq %r11, %rdi
        call ql_host_bind
        movq %rax, %r11
        movdqu 0(%rsp), %xmm0
        movdqu 16(%rsp), %xmm1
        movdqu 32(%rsp), %xmm2
        movdqu 48(%rsp), %xmm3
        movdqu 64(%rsp), %xmm4
        movdqu 80(%rsp), %xmm5
        movdqu 96(%rsp), %xmm6
        movdqu 112(%rsp), %xmm7
        addq $136, %rsp
        popq %r10
        popq %rax
        popq %r9
        popq %r8
        popq %rcx
        popq %rdx
        popq %rsi
        popq %rdi
        jmp *%r11
        .size ql_host_stub_common, .-ql_host_stub_common

/* Stub i hands over record i: the counter follows the list as the stubs are made. */
        .set .Lql_host_index, 0
        .macro QL_STUB name
        .globl ql_host_\name
        .hidden ql_host_\name
        .type ql_host_\name, @function
        .p2align 4
ql_host_\name:
        leaq ql_host_bindings+QL_HOST_BINDING_RECORD_SIZE*.Lql_host_index(%rip), %r11
        jmp ql_host_stub_common
        .size ql_host_\name, .-ql_host_\name
        .set .Lql_host_index, .Lql_host_index+1
        .endm

#define QL_MAKE_STUB(name) QL_STUB name;
        QL_HOST_FUNCTIONS(QL_MAKE_STUB)
#undef QL_MAKE_STUB

        .section .note.GNU-stack,"",@progbits
