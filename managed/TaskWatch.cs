// A task's completion as an ordinary .NET event, so that a host subscribes to it through the event entry
// and never blocks a thread of its own on the task.
//
// Completed is raised exactly once, on a thread-pool thread, never on the thread that subscribes or that
// calls Watch. A host subscribes only after Watch has returned the watch to it, so the event waits for its
// first subscriber: when the task has already ended by then, subscribing raises it (on the pool). A
// subscriber that comes after it was raised is not called.
using System;
using System.Diagnostics;
using System.Threading;
using System.Threading.Tasks;

namespace Orvanta.Quorlan110
{
    public sealed class TaskWatch : IDisposable
    {
        static readonly Action<Task, object> s_ended = (task, watch) => ((TaskWatch)watch).OnEnded();
        static readonly WaitCallback s_raise = state => ((TaskWatch)state).RaiseTaken();

        readonly object m_lock = new object();
        readonly Task m_task;
        // Cancelled by Dispose: takes the continuation off the task, which would otherwise keep this watch
        // (and its subscribers) alive for as long as the task lives.
        readonly CancellationTokenSource m_detach = new CancellationTokenSource();
        EventHandler<TaskCompletedEventArgs> m_completed;
        EventHandler<TaskCompletedEventArgs> m_taken; // the subscribers one raise calls
        bool m_ended;
        bool m_done; // raised, or disposed: it never fires again

        TaskWatch(Task task)
        {
            m_task = task;
        }

        // A watch of task, which may have ended already. Throws ArgumentNullException for null.
        public static TaskWatch Watch(Task task)
        {
            if (task == null) throw new ArgumentNullException("task");
            TaskWatch watch = new TaskWatch(task);
            task.ContinueWith(s_ended, watch, watch.m_detach.Token, TaskContinuationOptions.None,
                              TaskScheduler.Default);
            return watch;
        }

        public Task Task
        {
            get { return m_task; }
        }

        public event EventHandler<TaskCompletedEventArgs> Completed
        {
            add
            {
                lock (m_lock)
                {
                    if (m_done || value == null) return;
                    m_completed += value;
                    if (!m_ended || !Take()) return;
                }
                ThreadPool.UnsafeQueueUserWorkItem(s_raise, this);
            }
            remove
            {
                lock (m_lock)
                    m_completed -= value;
            }
        }

        // Drops every subscriber and takes the watch off its task; Completed is not raised after this.
        public void Dispose()
        {
            lock (m_lock)
            {
                m_done = true;
                m_completed = null;
            }
            m_detach.Cancel();
        }

        // The continuation: already on a pool thread.
        void OnEnded()
        {
            lock (m_lock)
            {
                m_ended = true;
                if (!Take()) return;
            }
            RaiseTaken();
        }

        // Under the lock: moves the subscribers to m_taken for one raise, when there are any and none was
        // made yet. Afterwards the watch holds no subscriber.
        bool Take()
        {
            if (m_done || m_completed == null) return false;
            m_done = true;
            m_taken = m_completed;
            m_completed = null;
            return true;
        }

        // Nothing may leave a pool thread: each subscriber's failure is traced and the others still run.
        void RaiseTaken()
        {
            EventHandler<TaskCompletedEventArgs> subscribers;
            lock (m_lock)
            {
                subscribers = m_taken;
                m_taken = null;
            }
            TaskCompletedEventArgs outcome;
            try
            {
                outcome = TaskCompletedEventArgs.Of(m_task);
            }
            catch (Exception failure)
            {
                Trace.WriteLine("TaskWatch: reading the task's outcome failed: " + failure);
                Trace.Flush();
                return;
            }
            foreach (Delegate subscriber in subscribers.GetInvocationList())
            {
                try
                {
                    ((EventHandler<TaskCompletedEventArgs>)subscriber)(this, outcome);
                }
                catch (Exception failure)
                {
                    Trace.WriteLine("TaskWatch: a Completed subscriber failed: " + failure);
                    Trace.Flush();
                }
            }
        }
    }
}
