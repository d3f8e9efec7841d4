#ifndef QL_PLATFORM_ENTRY_STUB_LAYOUT_H
#define QL_PLATFORM_ENTRY_STUB_LAYOUT_H
/* The shape of one table of bound entry stubs, shared by the assembler and C++: how many slots a table has
   room for, and where each stub finds its data words. Preprocessor only, since the assembler includes it. */

#define QL_ENTRY_STUB_SLOTS 40
/* Bytes from one stub to the next. */
#define QL_ENTRY_STUB_SIZE 32

/* The data area after the stubs: the bound object, then per slot the entry function and the call shape. */
#define QL_ENTRY_STUB_DATA_BOUND 0
#define QL_ENTRY_STUB_DATA_SLOTS 8
#define QL_ENTRY_STUB_DATA_SLOT_SIZE 16

#endif
