/*
 * Turns a fatal signal into a minidump while the crashed thread does as little as it can. OnSignal
 * records that thread's registers in the shared State, posts start and sleeps on done; the handler
 * thread then parks the other threads through OnSuspend, writes the dump, releases them, runs the
 * callback and posts done. The signal handlers reach the State through g_state, so it is published
 * before the actions are set and withdrawn after they are restored. The phase in each thread slot
 * settles, by compare-and-swap, whether the stopped thread or the handler thread may go on with
 * that slot.
 */
#include "crash/exception_handler.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "crash/minidump_writer.h"

namespace crash {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kAltStackSize = 64 * 1024;

pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Owns only a stack that PrepareCurrentThread mapped. At thread exit the stack is disabled before
// it is unmapped, or a late signal would be delivered onto memory that is gone.
struct AltStack {
  void* memory = nullptr;
  ~AltStack() {
    if (!memory) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(memory, kAltStackSize);
  }
};
thread_local AltStack t_alt_stack;

// Stops the other threads while the dump is written.
int SuspendSignal() { return SIGRTMIN + 5; }

}  // namespace

struct ExceptionHandler::State {
  Options options;
  SystemFacts facts;
  CrashSnapshot snapshot;
  char minidump_id[40] = {};
  char dump_path[4096] = {};
  struct sigaction previous[kSignalCount] = {};
  struct sigaction previous_suspend = {};
  sem_t start;
  sem_t done;
  std::atomic<bool> quit{false};
  std::atomic<pid_t> handler_tid{0};
  std::atomic<bool> suspending{false};
  std::atomic<uint32_t> released{0};  // futex word the stopped threads wait on
  // Needs no atomic: it is written before done is posted and read after that wait ends.
  bool handled = false;
  std::thread thread;

  void HandlerThreadMain() {
    handler_tid.store(CurrentTid());
    for (;;) {
      while (sem_wait(&start) != 0 && errno == EINTR) {
      }
      // The destructor posts start as well, so quit has to be looked at first or shutdown would
      // write a dump.
      if (quit.load()) return;
      StopOtherThreads();
      bool written = false;
      int fd = open(dump_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        written = WriteMinidump(fd, snapshot, facts);
        fsync(fd);
        close(fd);
      }
      // The threads run again before the callback, which may need a lock that one of them holds,
      // such as the allocator's.
      ReleaseOtherThreads();
      handled = options.callback
                    ? options.callback(options.dump_dir.c_str(), minidump_id, options.context,
                                       written)
                    : false;
      sem_post(&done);
    }
  }

  // Lists every thread of the process after the crashed one (threads[0])
  // and has each copy its registers and wait until the dump is written. This
  // thread takes its own registers; a thread that does not answer in time
  // (it blocks the signal) is listed without them.
  void StopOtherThreads() {
    CrashSnapshot& s = snapshot;
    size_t count = 1;
    // Must be zero before the first suspend signal goes out, or a stopped thread would pass its
    // wait at once.
    released.store(0);
    suspending.store(true);
    int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      alignas(8) char buffer[4096];
      for (;;) {
        long n = syscall(SYS_getdents64, dir, buffer, sizeof(buffer));
        if (n <= 0) break;
        for (long at = 0; at < n;) {
          const auto* entry = reinterpret_cast<const struct Dirent64*>(buffer + at);
          at += entry->d_reclen;
          pid_t tid = 0;
          const char* p = entry->d_name;
          if (*p < '0' || *p > '9') continue;
          while (*p >= '0' && *p <= '9') tid = tid * 10 + (*p++ - '0');
          if (tid == s.threads[0].tid.load() || count >= kMaxThreads) continue;
          ThreadSnapshot& t = s.threads[count++];
          t.context = {};
          t.phase.store(ThreadSnapshot::kWaiting);
          t.tid.store(tid);
        }
      }
      close(dir);
    }
    // Published before any signal is sent, because OnSuspend searches only the slots below this
    // count.
    s.thread_count.store(count);
    pid_t self = CurrentTid();
    for (size_t i = 1; i < count; ++i) {
      ThreadSnapshot& t = s.threads[i];
      // Signalling itself would leave this thread waiting for a release that it alone gives.
      if (t.tid.load() == self) {
        ucontext_t uc;
        getcontext(&uc);
        FillContext(&uc, &t.context);
        t.phase.store(ThreadSnapshot::kCaptured);
      } else if (syscall(SYS_tgkill, s.pid, t.tid.load(), SuspendSignal()) != 0) {
        t.phase.store(ThreadSnapshot::kAbandoned);  // gone meanwhile
      }
    }
    for (int waited_ms = 0; waited_ms < 2000; ++waited_ms) {
      bool all = true;
      for (size_t i = 1; i < count && all; ++i) {
        int phase = s.threads[i].phase.load();
        all = phase == ThreadSnapshot::kCaptured || phase == ThreadSnapshot::kAbandoned;
      }
      if (all) break;
      struct timespec ms = {0, 1000000};
      nanosleep(&ms, nullptr);
    }
    // Slots still waiting are given up. A thread that answers later fails its own exchange in
    // OnSuspend and leaves the slot alone while the dump is read from it. The local is set anew
    // each round because a failed exchange overwrites it.
    for (size_t i = 1; i < count; ++i) {
      int waiting = ThreadSnapshot::kWaiting;
      s.threads[i].phase.compare_exchange_strong(waiting, ThreadSnapshot::kAbandoned);
      // A thread caught while writing its slot finishes it at once.
      while (s.threads[i].phase.load() == ThreadSnapshot::kWriting) {
      }
    }
  }

  // The word is set before the wake, so a thread just about to sleep finds 1 instead of 0 and
  // FUTEX_WAIT returns at once.
  void ReleaseOtherThreads() {
    suspending.store(false);
    released.store(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&released), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
  }

  struct Dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
  };
};

namespace {

std::atomic<ExceptionHandler::State*> g_state{nullptr};
std::atomic<pid_t> g_crashing_tid{0};

void RestoreDefault(int signo) {
  struct sigaction sa{};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(signo, &sa, nullptr);
}

int IndexOf(int signo) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == signo) return i;
  return -1;
}

// A fault re-runs its instruction when the handler returns and so raises
// itself again; a trap, a system call refused by seccomp and any signal
// sent by a process do not, so they are sent again.
bool RecursByItself(int signo, const siginfo_t* info) {
  // kill gives SI_USER (0) and tgkill SI_TKILL (-6), while faults found by the kernel have
  // positive codes.
  if (info->si_code <= 0) return false;
  return signo == SIGSEGV || signo == SIGBUS || signo == SIGFPE || signo == SIGILL;
}

// The default action goes in first so the signal sent again cannot come back to OnSignal. It stays
// pending while this handler runs, since the mask blocks it, and ends the process on return.
void EndWithDefault(int signo, const siginfo_t* info) {
  RestoreDefault(signo);
  if (!RecursByItself(signo, info)) syscall(SYS_tgkill, getpid(), CurrentTid(), signo);
}

void OnSuspend(int, siginfo_t* info, void* ucontext) {
  ExceptionHandler::State* state = g_state.load();
  // Only our own handler thread stops threads.
  if (!state || !state->suspending.load() || info->si_code != SI_TKILL || info->si_pid != getpid()) return;
  // The interrupted code may be about to read errno from its own call, so the futex calls must not
  // leave a trace in it.
  int saved_errno = errno;
  pid_t tid = CurrentTid();
  CrashSnapshot& s = state->snapshot;
  size_t count = s.thread_count.load();
  for (size_t i = 1; i < count; ++i) {
    ThreadSnapshot& t = s.threads[i];
    int waiting = ThreadSnapshot::kWaiting;
    if (t.tid.load() != tid || !t.phase.compare_exchange_strong(waiting, ThreadSnapshot::kWriting)) continue;
    FillContext(ucontext, &t.context);
    t.phase.store(ThreadSnapshot::kCaptured);
    while (state->released.load() == 0)
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state->released), FUTEX_WAIT_PRIVATE, 0, nullptr,
              nullptr, 0);
    break;
  }
  errno = saved_errno;
}

void OnSignal(int signo, siginfo_t* info, void* ucontext) {
  ExceptionHandler::State* state = g_state.load();
  pid_t tid = CurrentTid();
  if (!state || state->handler_tid.load() == tid) {
    // No handler, or the handler thread itself failed: end the usual way.
    EndWithDefault(signo, info);
    return;
  }
  pid_t expected = 0;
  // On failure expected receives the id of the thread that came first, which tells a repeat on
  // this thread from a crash on another.
  if (!g_crashing_tid.compare_exchange_strong(expected, tid)) {
    if (expected == tid) {
      // A fault inside our own handling.
      EndWithDefault(signo, info);
      return;
    }
    // Another thread is already being dumped; the process ends with it.
    for (;;) pause();
  }

  CrashSnapshot& s = state->snapshot;
  s.signo = signo;
  s.code = info->si_code;
  s.pid = getpid();
  // The sender's ids and the fault address share storage in siginfo_t, so the code decides which
  // of them may be read.
  if (info->si_code <= 0) {
    s.sender_pid = info->si_pid;
    s.sender_uid = info->si_uid;
  } else {
    s.fault_address = reinterpret_cast<uint64_t>(info->si_addr);
  }
  s.threads[0].tid.store(tid);
  FillContext(ucontext, &s.threads[0].context);
  s.threads[0].phase.store(ThreadSnapshot::kCaptured);
  s.thread_count.store(1);
  sem_post(&state->start);
  while (sem_wait(&state->done) != 0 && errno == EINTR) {
  }

  int index = IndexOf(signo);
  if (state->handled || index < 0) {
    EndWithDefault(signo, info);
    return;
  }
  // An unhandled crash goes to whatever action was there before Install, by re-running the
  // instruction or by sending the signal again.
  sigaction(signo, &state->previous[index], nullptr);
  if (!RecursByItself(signo, info)) syscall(SYS_tgkill, getpid(), tid, signo);
}

// Writes a version 4 UUID: 36 characters and the terminator, which fit the 40 of minidump_id. With
// v[1] = 0x1234abcd the second and third groups are 1234 and 4bcd; the fourth starts with 8, 9, a
// or b.
void MakeMinidumpId(char* out, size_t size) {
  std::random_device rd;
  uint32_t v[4] = {rd(), rd(), rd(), rd()};
  snprintf(out, size, "%08x-%04x-%04x-%04x-%04x%08x", v[0], v[1] >> 16, (v[1] & 0x0fff) | 0x4000,
           ((v[2] >> 16) & 0x3fff) | 0x8000, v[2] & 0xffff, v[3]);
}

}  // namespace

void PrepareCurrentThread() {
  if (t_alt_stack.memory) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_size >= kAltStackSize)
    return;  // someone else gave the thread a large enough one
  void* memory =
      mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = memory;
  ss.ss_size = kAltStackSize;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(memory, kAltStackSize);
    return;
  }
  // Recorded only after the kernel took the stack, so the destructor never disables one that was
  // not set here.
  t_alt_stack.memory = memory;
}

bool CurrentThreadHasAltStack() {
  stack_t current{};
  return sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

std::unique_ptr<ExceptionHandler> ExceptionHandler::Install(const Options& options) {
  auto state = std::make_unique<State>();
  state->options = options;
  GatherSystemFacts(&state->facts);
  MakeMinidumpId(state->minidump_id, sizeof(state->minidump_id));
  int n = snprintf(state->dump_path, sizeof(state->dump_path), "%s/%s.dmp",
                   options.dump_dir.c_str(), state->minidump_id);
  // snprintf returns the length it wanted, so 4096 or more means the path was cut. Nothing has
  // been started yet, so leaving here needs no cleanup.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(state->dump_path)) return nullptr;
  sem_init(&state->start, 0, 0);
  sem_init(&state->done, 0, 0);
  State* raw = state.get();
  // The handler thread starts with the crash signals blocked: one sent to the
  // process could otherwise reach it before it knows it is the handler, and
  // it would wait for itself. A fault of its own still ends the process.
  sigset_t crash_signals, old_mask;
  sigemptyset(&crash_signals);
  for (int i = 0; i < kSignalCount; ++i) sigaddset(&crash_signals, kSignals[i]);
  pthread_sigmask(SIG_BLOCK, &crash_signals, &old_mask);
  state->thread = std::thread([raw] {
    PrepareCurrentThread();
    raw->HandlerThreadMain();
  });
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  PrepareCurrentThread();
  State* previous_state = g_state.exchange(raw);
  (void)previous_state;  // its owner restores its own actions when it ends
  struct sigaction sa{};
  sa.sa_sigaction = OnSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) sigaddset(&sa.sa_mask, kSignals[i]);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &sa, &raw->previous[i]);
  struct sigaction suspend{};
  suspend.sa_sigaction = OnSuspend;
  suspend.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&suspend.sa_mask);
  sigaction(SuspendSignal(), &suspend, &raw->previous_suspend);
  return std::unique_ptr<ExceptionHandler>(new ExceptionHandler(std::move(state)));
}

ExceptionHandler::ExceptionHandler(std::unique_ptr<State> state) : state_(std::move(state)) {}

ExceptionHandler::~ExceptionHandler() {
  State* self = state_.get();
  // After a later Install g_state points elsewhere, and the signal actions are then left alone.
  if (g_state.load() == self) {
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &self->previous[i], nullptr);
    sigaction(SuspendSignal(), &self->previous_suspend, nullptr);
    g_state.store(nullptr);
  }
  self->quit.store(true);
  sem_post(&self->start);
  // The thread uses the semaphores and the State, so it must have ended before either goes.
  if (self->thread.joinable()) self->thread.join();
  sem_destroy(&self->start);
  sem_destroy(&self->done);
}

const std::string& ExceptionHandler::dump_dir() const { return state_->options.dump_dir; }

}  // namespace crash
