/* One stub shape for every host function: keep every argument register and the stack as the caller left
   them, bind the record, then jump to the host function, which returns straight to the caller. */
        .text
        .p2align 4
        .type ql_host_stub_common, @function
ql_host_stub_common:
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

/* Record i sits at ql_host_bindings + 48 * i (address, module, 32-byte name). */
        .macro QL_STUB name, index
        .globl ql_host_\name
        .hidden ql_host_\name
        .type ql_host_\name, @function
        .p2align 4
ql_host_\name:
        leaq ql_host_bindings+48*\index(%rip), %r11
        jmp ql_host_stub_common
        .size ql_host_\name, .-ql_host_\name
        .endm
        QL_STUB EventCallbackVICall, 0
        QL_STUB MilliSecs, 1
        QL_STUB GetQLVariantTDForDotNet, 2
        QL_STUB DNGetClassInstanceFromCookie, 3
        QL_STUB DSDisposeHandle, 4
        QL_STUB PathToCString, 5
        QL_STUB FIsAPath, 6
        QL_STUB DSDisposePtr, 7
        QL_STUB MoveBlock, 8
        QL_STUB DSNewHandle, 9
        QL_STUB FEmptyPath, 10
        QL_STUB FTextToPath, 11
        QL_STUB FDestroyPath, 12
        QL_STUB DNAllocCookieForObject, 13
        QL_STUB InitQlVarToDNTypeAndGetContents, 14
        QL_STUB DNReleaseCookie, 15
        QL_STUB QlVariantDestroy, 16
        QL_STUB DSNewHClr, 17
        QL_STUB DSSetHSzClr, 18
        QL_STUB DSSetHandleSize, 19
        QL_STUB Min, 20

        .section .note.GNU-stack,"",@progbits
