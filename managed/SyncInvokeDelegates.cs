// The delegate types through which reflection calls reach a control's UI thread: what
// ISynchronizeInvoke.Invoke receives, bound to the reflection member that makes the call.
namespace Orvanta.Quorlan110
{
    internal delegate object GetValueDelegate(object @object, object[] index);

    internal delegate void SetValueDelegate(object @object, object value, object[] index);

    internal delegate object InvokeDelegate(object @object, object[] parameters);
}
