#include "call_signals.h"

#include <atomic>
#include <cassert>
#include <exception>
#include <string>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "query/eval/deadline.h"

namespace py = pybind11;

namespace kestravel::python {
namespace {

using Clock = std::chrono::steady_clock;

// The interpreter's main thread; in a child made by fork(), the thread that
// forked, as Python makes it the child's main thread.
std::atomic<unsigned long> MAIN_THREAD{0};

// The module's wakeup pipe, made on the first call of the main thread (-1:
// none yet), and whether it is Python's wakeup fd (as last verified). Main
// thread with the interpreter lock only, and the fork handler in the child,
// which forgets the parent's pipe without closing it: the child's wakeup fd
// is still that pipe until its first call puts one of its own in.
int PIPE_READ = -1;
int PIPE_WRITE = -1;
int INHERITED_PIPE_WRITE = -1;
bool OWN_WAKEUP_FD = false;
Clock::time_point NEXT_VERIFY{};
// signal.set_wakeup_fd, and the keyword arguments warn_on_full_buffer=False;
// kept for the life of the process.
PyObject* SET_WAKEUP_FD = nullptr;
PyObject* QUIET = nullptr;

// Set on the main thread while a probe runs the handlers.
thread_local bool RUNNING_HANDLERS = false;

void after_fork_in_child() {
  MAIN_THREAD.store(PyThread_get_thread_ident());
  if (PIPE_WRITE >= 0) INHERITED_PIPE_WRITE = PIPE_WRITE;
  PIPE_READ = -1;
  PIPE_WRITE = -1;
  OWN_WAKEUP_FD = false;
  NEXT_VERIFY = {};
}

bool make_pipe() {
  if (PIPE_READ >= 0) return true;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  PIPE_READ = fds[0];
  PIPE_WRITE = fds[1];
  return true;
}

// Empties the pipe, handing the bytes on to `forward` when it is a file
// descriptor; true when any came.
bool read_pipe(int forward) {
  bool came = false;
  unsigned char bytes[64];
  while (true) {
    const ssize_t n = read(PIPE_READ, bytes, sizeof bytes);
    if (n <= 0) return came;
    came = true;
    if (forward >= 0) (void)!write(forward, bytes, static_cast<size_t>(n));
  }
}

// signal.set_wakeup_fd(fd), with warn_on_full_buffer=False when `quiet`:
// the fd it replaced, or -2 when it failed (nothing stays raised).
int set_wakeup_fd(int fd, bool quiet) {
  py::object replaced = py::reinterpret_steal<py::object>(
      PyObject_Call(SET_WAKEUP_FD, py::make_tuple(fd).ptr(), quiet ? QUIET : nullptr));
  const long old = replaced ? PyLong_AsLong(replaced.ptr()) : -2;
  if (PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return -2;
  }
  return static_cast<int>(old);
}

// At most once every kVerifyWakeupFd, with the interpreter lock: makes the
// pipe Python's wakeup fd, unless the program has one of its own (an event
// loop's), which stays; the calls then run the handlers on a timer. The
// asking costs system calls (Python checks the fd it is given), hence the
// pace; a signal that came in the moment the program's fd was out is
// handed on to it.
void verify_wakeup_fd(Clock::time_point now) {
  if (now < NEXT_VERIFY) return;
  NEXT_VERIFY = now + kVerifyWakeupFd;
  OWN_WAKEUP_FD = false;
  if (!make_pipe()) return;
  // The bytes of earlier signals go (the call about to start looks for
  // signals before it runs): a program's fd gets only those that come while
  // it is out.
  read_pipe(-1);
  const int replaced = set_wakeup_fd(PIPE_WRITE, true);
  if (replaced == -2) return;
  OWN_WAKEUP_FD = replaced == -1 || replaced == PIPE_WRITE || replaced == INHERITED_PIPE_WRITE;
  if (OWN_WAKEUP_FD) return;
  if (set_wakeup_fd(replaced, false) == PIPE_WRITE) read_pipe(replaced);
}

// Runs work(context); what it throws, as a value.
std::exception_ptr run_catching(void (*work)(void*), void* context) {
  try {
    work(context);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// The exception being raised, taken out of the interpreter (which then has
// none), and put back. Interpreter lock held.
PyObject* take_raised() {
#if PY_VERSION_HEX >= 0x030C0000
  return PyErr_GetRaisedException();
#else
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
#endif
}

void put_raised(PyObject* raised) {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(raised);
#else
  PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(raised))), raised, PyException_GetTraceback(raised));
#endif
}

void note_on(PyObject* raised, const std::string& note) {
  PyObject* done = PyObject_CallMethod(raised, "add_note", "s", note.c_str());
  if (done == nullptr) {
    PyErr_Clear();
  } else {
    Py_DECREF(done);
  }
}

// The probe of one call on the main thread. While the pipe is Python's
// wakeup fd it reads the pipe every kSignalLook and runs the handlers when
// a byte came; otherwise it runs them every kHandlerTimer.
class CallSignals final : public StopProbe {
 public:
  // Interpreter lock held.
  CallSignals() : owner_(pthread_self()) {
    const Clock::time_point now = Clock::now();
    verify_wakeup_fd(now);
    by_pipe_ = OWN_WAKEUP_FD;
    next_look_ = now + (by_pipe_ ? kSignalLook : kHandlerTimer);
    next_run_ = now + kHandlerTimer;
  }
  ~CallSignals() { assert(raised_ == nullptr); }
  CallSignals(const CallSignals&) = delete;
  CallSignals& operator=(const CallSignals&) = delete;

  const CancelFlag& flag() const { return flag_; }

  // The interpreter lock, let go for the call and taken back after it.
  void release_interpreter() {
    thread_ = PyEval_SaveThread();
    running_ = true;
  }
  void take_interpreter() {
    running_ = false;
    PyEval_RestoreThread(thread_);
    thread_ = nullptr;
  }

  bool stopped() const { return raised_ != nullptr; }
  // Interpreter lock held: raises what a handler raised during the call,
  // with the note of a completed call when it `completed` all the same.
  [[noreturn]] void raise_stopped(bool completed) {
    assert(raised_ != nullptr);
    PyObject* raised = std::exchange(raised_, nullptr);
    if (completed) note_on(raised, kCompletedNote);
    put_raised(raised);
    throw py::error_already_set();
  }

  bool poll() override {
    // Another thread (a worker of the call's, through query_stop_callback)
    // touches nothing here: it sees the flag this thread sets.
    if (!pthread_equal(pthread_self(), owner_)) return false;
    if (raised_ != nullptr) return true;
    if (!running_ || RUNNING_HANDLERS) return false;
    const Clock::time_point now = Clock::now();
    if (now < next_look_) return false;
    next_look_ = now + (by_pipe_ ? kSignalLook : kHandlerTimer);
    // The handlers run when a byte came, and every kHandlerTimer in any
    // case: the program may have put a wakeup fd of its own in since the
    // pipe's place was last verified.
    if (by_pipe_ && !read_pipe(-1) && now < next_run_) return false;
    next_run_ = now + kHandlerTimer;
    PyEval_RestoreThread(thread_);
    RUNNING_HANDLERS = true;
    if (PyErr_CheckSignals() != 0) raised_ = take_raised();
    RUNNING_HANDLERS = false;
    thread_ = PyEval_SaveThread();
    if (raised_ == nullptr) return false;
    flag_.store(true, std::memory_order_relaxed);
    return true;
  }

 private:
  const pthread_t owner_;
  bool by_pipe_ = false;
  bool running_ = false;  // between release_interpreter and take_interpreter
  PyThreadState* thread_ = nullptr;
  Clock::time_point next_look_;  // the next look for signals, not before
  Clock::time_point next_run_;   // the handlers run then at the latest
  CancelFlag flag_{false};
  PyObject* raised_ = nullptr;  // what a handler raised, owned
};

bool on_main_thread() { return PyThread_get_thread_ident() == MAIN_THREAD.load(std::memory_order_relaxed); }

}  // namespace

void init_call_signals() {
  py::module_ threading = py::module_::import("threading");
  MAIN_THREAD.store(threading.attr("main_thread")().attr("ident").cast<unsigned long>());
  SET_WAKEUP_FD = py::object(py::module_::import("signal").attr("set_wakeup_fd")).release().ptr();
  py::dict quiet;
  quiet["warn_on_full_buffer"] = false;
  QUIET = quiet.release().ptr();
  pthread_atfork(nullptr, nullptr, &after_fork_in_child);
}

void add_note(const py::error_already_set& error, const std::string& note) { note_on(error.value().ptr(), note); }

void run_watched(void (*work)(void*), void* context, const bool& completed) {
  if (RUNNING_HANDLERS) {
    PyErr_SetString(PyExc_RuntimeError, kCallFromHandler);
    throw py::error_already_set();
  }
  if (!on_main_thread()) {
    std::exception_ptr failure;
    {
      py::gil_scoped_release release;
      const CancelFlag never{false};
      CallCancelScope scope(never);
      failure = run_catching(work, context);
    }
    if (failure) std::rethrow_exception(failure);
    return;
  }
  CallSignals signals;
  // A signal that came before the call (during the conversion of its
  // arguments) is handled now: a handler that raises stops the call before
  // anything ran.
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  signals.release_interpreter();
  std::exception_ptr failure;
  {
    CallCancelScope scope(signals.flag(), &signals);
    failure = run_catching(work, context);
  }
  signals.take_interpreter();
  const bool kept = !failure && completed;
  if (signals.stopped()) signals.raise_stopped(kept);
  // A signal that came after the call's last look: too late to stop it.
  if (kept) {
    check_signals_after_completed_call();
  } else if (PyErr_CheckSignals() != 0) {
    throw py::error_already_set();
  }
  if (failure) std::rethrow_exception(failure);
}

void check_signals_after_completed_call() {
  if (PyErr_CheckSignals() == 0) return;
  PyObject* raised = take_raised();
  note_on(raised, kCompletedNote);
  put_raised(raised);
  throw py::error_already_set();
}

}  // namespace kestravel::python
