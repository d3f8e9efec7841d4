// How a watched task ended, as TaskWatch.Completed hands it to its subscribers.
using System;
using System.Reflection;
using System.Threading.Tasks;

namespace Orvanta.Quorlan110
{
    public sealed class TaskCompletedEventArgs : EventArgs
    {
        // What an async method without a result, and Task.Delay, hand back is a Task<VoidTaskResult>
        // inside: that is no result.
        const string kNoResultType = "System.Threading.Tasks.VoidTaskResult";

        readonly TaskStatus m_status;
        readonly object m_result;
        readonly Exception m_exception;

        TaskCompletedEventArgs(TaskStatus status, object result, Exception exception)
        {
            m_status = status;
            m_result = result;
            m_exception = exception;
        }

        // RanToCompletion, Faulted or Canceled.
        public TaskStatus Status
        {
            get { return m_status; }
        }

        // The value of a Task<T> that ran to completion, boxed for a value type; null otherwise.
        public object Result
        {
            get { return m_result; }
        }

        // Why the task did not run to completion: its exception (the only one, or the AggregateException
        // when it threw several), or a TaskCanceledException when it was canceled; null when it ran to
        // completion.
        public Exception Exception
        {
            get { return m_exception; }
        }

        // The full text of Exception (type, message, inner exceptions, stack trace); null when it ran to
        // completion.
        public string ErrorText
        {
            get { return m_exception == null ? null : m_exception.ToString(); }
        }

        // The outcome of a task that has ended.
        internal static TaskCompletedEventArgs Of(Task task)
        {
            switch (task.Status)
            {
            case TaskStatus.RanToCompletion:
                return new TaskCompletedEventArgs(TaskStatus.RanToCompletion, ResultOf(task), null);
            case TaskStatus.Canceled:
                return new TaskCompletedEventArgs(TaskStatus.Canceled, null, new TaskCanceledException(task));
            default:
                return new TaskCompletedEventArgs(TaskStatus.Faulted, null, FaultOf(task));
            }
        }

        static Exception FaultOf(Task task)
        {
            AggregateException all = task.Exception;
            if (all == null) return new InvalidOperationException("The task faulted without an exception.");
            AggregateException flat = all.Flatten();
            return flat.InnerExceptions.Count == 1 ? flat.InnerExceptions[0] : all;
        }

        static object ResultOf(Task task)
        {
            for (Type type = task.GetType(); type != null && type != typeof(Task); type = type.BaseType)
            {
                if (!type.IsGenericType || type.GetGenericTypeDefinition() != typeof(Task<>)) continue;
                if (type.GetGenericArguments()[0].FullName == kNoResultType) return null;
                PropertyInfo result = type.GetProperty("Result");
                return result.GetValue(task, null);
            }
            return null;
        }
    }
}
