// The managed side of the grid benchmarks: every element of a rows x columns Int32[,] written with
// Array.SetValue and read with Array.GetValue, boxed as any conversion through object must box it. Both the
// index-array overload (as a converter of any rank calls it) and the two-index overload are measured.
using System;

public static class ConvertManaged {
    public static Array MakeGrid(int rows, int columns) {
        return new int[rows, columns];
    }

    public static void SetAllByIndexArray(Array grid) {
        int rows = grid.GetLength(0), columns = grid.GetLength(1);
        int[] index = new int[2];
        for (int i = 0; i < rows; ++i) {
            index[0] = i;
            for (int j = 0; j < columns; ++j) {
                index[1] = j;
                grid.SetValue((object)(i + j), index);
            }
        }
    }

    public static long GetAllByIndexArray(Array grid) {
        int rows = grid.GetLength(0), columns = grid.GetLength(1);
        int[] index = new int[2];
        long sum = 0;
        for (int i = 0; i < rows; ++i) {
            index[0] = i;
            for (int j = 0; j < columns; ++j) {
                index[1] = j;
                sum += (int)grid.GetValue(index);
            }
        }
        return sum;
    }

    public static void SetAllByTwoIndices(Array grid) {
        int rows = grid.GetLength(0), columns = grid.GetLength(1);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j)
                grid.SetValue((object)(i + j), i, j);
    }

    public static long GetAllByTwoIndices(Array grid) {
        int rows = grid.GetLength(0), columns = grid.GetLength(1);
        long sum = 0;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j)
                sum += (int)grid.GetValue(i, j);
        return sum;
    }
}
