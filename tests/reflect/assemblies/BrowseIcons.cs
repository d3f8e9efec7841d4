// Controls with toolbox images: one whose bitmap lies beside it as a resource, one that names it by
// attribute, and one without any image.
using System.Drawing;
using System.Windows.Forms;

namespace Icons
{
    public class Painted : Control {}
    [ToolboxBitmap(typeof(Painted), "Painted.bmp")] public class Attributed : Control {}
    public class Plain : Control {}
}
