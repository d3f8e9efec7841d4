/* A 2-D grid of doubles into .NET and back: the host's array handle becomes a System.Double[,], .NET changes
 * one cell (Array.SetValue), and the array comes back as a new host array handle.
 *
 * An array handle's block holds the rank dimension sizes (int32, dimension 0 first), then the elements in
 * row-major order, the first one at the element descriptor's AlignData of the address after the sizes. */
#include "example_host.h"

enum { kRows = 3, kColumns = 4 };

static QLAssembly g_mscorlib = {u"mscorlib", NULL};

/* The first element of an array handle's block of the given rank. */
static double* cellsOf(UHandle array, IqlTypeDescriptor* element, int32_t rank) {
    void* cells = NULL;
    element->lpVtbl->AlignData(element, *array + sizeof(int32_t) * (size_t)rank, &cells);
    return cells;
}

/* One host value (data described by td) as a new .NET object id. */
static int32_t toDotNet(QLAppDomainSetup* dn, void* data, IqlTypeDescriptor* td, int32_t* id) {
    LStrHandle error = NULL;
    int32_t code = dn->DNConvertToDNType(data, td, NULL, NULL, id, &error);
    if (code != QL_SUCCESS) printFailure("DNConvertToDNType", code, &error);
    return code;
}

static void printGrid(const char* label, UHandle array, IqlTypeDescriptor* element) {
    const int32_t* sizes = (const int32_t*)*array;
    const double* cells = cellsOf(array, element, 2);
    printf("%s (%d x %d):\n", label, (int)sizes[0], (int)sizes[1]);
    for (int32_t r = 0; r < sizes[0]; ++r) {
        for (int32_t c = 0; c < sizes[1]; ++c)
            printf(" %6.2f", cells[r * sizes[1] + c]);
        printf("\n");
    }
}

int main(void) {
    QLAppDomainSetup* dn = startLibrary();
    if (!dn) return 1;
    int status = 1;
    LStrHandle error = NULL;

    /* Descriptors: a double, and a 2-D array of them in handle form (not a view). */
    IqlTypeDescriptor* f64 = QLRTTypeNew(QL_TYPE_FLOAT64, QLRT_ALIGN_NATURAL);
    IqlTypeDescriptor* i32 = QLRTTypeNew(QL_TYPE_I32, QLRT_ALIGN_NATURAL);
    IqlTypeDescriptor* grid = QLRTTypeNewArray(f64, 2, 0, 0, QLRT_ALIGN_NATURAL);

    /* The host's array: 3 x 4 doubles, cell (r, c) = r + c / 10. */
    const int32_t dims[2] = {kRows, kColumns};
    UHandle array = NULL;
    if (QLRTArrayNew(grid, dims, &array) != 0) goto done;
    double* cells = cellsOf(array, f64, 2);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kColumns; ++c)
            cells[r * kColumns + c] = r + c / 10.0;
    printGrid("host grid", array, f64);

    /* Into .NET: the data slot is the variable holding the handle. The host keeps its array. */
    int32_t netArray = 0;
    if (toDotNet(dn, &array, grid, &netArray) != QL_SUCCESS) goto done;

    /* netArray.SetValue((object)-1.0, 2, 3): an instance method of System.Array. */
    double value = -1.0;
    int32_t row = 2, column = 3;
    int32_t ids[4] = {0, 0, 0, 0};
    if (toDotNet(dn, &value, f64, &ids[1]) != QL_SUCCESS || toDotNet(dn, &row, i32, &ids[2]) != QL_SUCCESS ||
        toDotNet(dn, &column, i32, &ids[3]) != QL_SUCCESS)
        goto done;
    QLAssembly* assemblies[4] = {&g_mscorlib, &g_mscorlib, &g_mscorlib, &g_mscorlib};
    const char16_t* types[4] = {u"System.Void", u"System.Object", u"System.Int32", u"System.Int32"};
    int32_t flags[4] = {0, QL_PARAM_IN, QL_PARAM_IN, QL_PARAM_IN};
    int32_t code = dn->DNInvokeMethod(QL_INVOKE_INSTANCE, &g_mscorlib, u"System.Array", netArray, u"SetValue",
                                      4, assemblies, types, flags, ids, &error);
    for (int i = 1; i < 4; ++i)
        dn->DNCloseInstance(ids[i], 0);
    if (code != QL_SUCCESS) {
        printFailure("DNInvokeMethod SetValue", code, &error);
        goto done;
    }

    /* Back into a new host array handle; bFreeData 1 closes netArray, which then reads 0. */
    UHandle back = NULL;
    code = dn->DNConvertToQLType(&netArray, &back, grid, 1, &error);
    if (code != QL_SUCCESS) {
        printFailure("DNConvertToQLType", code, &error);
        goto done;
    }
    printGrid("back from .NET", back, f64);
    DSDisposeHandle(back); /* doubles own nothing; other elements: the descriptor's DisposeData */
    status = 0;

done:
    DSDisposeHandle(array);
    grid->lpVtbl->Release(grid);
    i32->lpVtbl->Release(i32);
    f64->lpVtbl->Release(f64);
    stopLibrary();
    return status;
}
