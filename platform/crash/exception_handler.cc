#include "crash/exception_handler.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

}  // namespace

struct ExceptionHandler::State {
  Options options;
  SystemFacts facts;
  CrashSnapshot snapshot;
  char minidump_id[40] = {};
  char dump_path[4096] = {};
  struct sigaction previous[kSignalCount] = {};
  sem_t start;
  sem_t done;
  std::atomic<bool> quit{false};
  bool handled = false;
  std::thread thread;

  void HandlerThreadMain() {
    for (;;) {
      while (sem_wait(&start) != 0 && errno == EINTR) {
      }
      if (quit.load()) return;
      bool written = false;
      int fd = open(dump_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        written = WriteMinidump(fd, snapshot, facts, options.minidump_type);
        fsync(fd);
        close(fd);
      }
      handled = options.callback
                    ? options.callback(options.dump_dir.c_str(), minidump_id, options.context,
                                       written)
                    : false;
      sem_post(&done);
    }
  }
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

void OnSignal(int signo, siginfo_t* info, void* ucontext) {
  ExceptionHandler::State* state = g_state.load();
  pid_t tid = CurrentTid();
  pid_t expected = 0;
  if (!state || !g_crashing_tid.compare_exchange_strong(expected, tid)) {
    if (expected == tid || !state) {
      // A fault inside our own handling, or no handler: end the usual way.
      RestoreDefault(signo);
      if (info->si_code <= 0 || signo == SIGABRT) syscall(SYS_tgkill, getpid(), tid, signo);
      return;
    }
    // Another thread is already being dumped; the process ends with it.
    for (;;) pause();
  }

  CrashSnapshot& s = state->snapshot;
  s.signo = signo;
  s.code = info->si_code;
  s.fault_address = reinterpret_cast<uint64_t>(info->si_addr);
  s.pid = getpid();
  s.tid = tid;
  FillSnapshotContext(ucontext, &s);
  sem_post(&state->start);
  while (sem_wait(&state->done) != 0 && errno == EINTR) {
  }

  int index = IndexOf(signo);
  if (state->handled || index < 0) {
    RestoreDefault(signo);
  } else {
    sigaction(signo, &state->previous[index], nullptr);
  }
  // A fault re-runs the instruction and ends the process; a sent signal is
  // sent again.
  if (info->si_code <= 0 || signo == SIGABRT) syscall(SYS_tgkill, getpid(), tid, signo);
}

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
  if (n < 0 || static_cast<size_t>(n) >= sizeof(state->dump_path)) return nullptr;
  sem_init(&state->start, 0, 0);
  sem_init(&state->done, 0, 0);
  State* raw = state.get();
  state->thread = std::thread([raw] {
    PrepareCurrentThread();
    raw->HandlerThreadMain();
  });

  PrepareCurrentThread();
  State* previous_state = g_state.exchange(raw);
  (void)previous_state;  // its owner restores its own actions when it ends
  struct sigaction sa{};
  sa.sa_sigaction = OnSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) sigaddset(&sa.sa_mask, kSignals[i]);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &sa, &raw->previous[i]);
  return std::unique_ptr<ExceptionHandler>(new ExceptionHandler(std::move(state)));
}

ExceptionHandler::ExceptionHandler(std::unique_ptr<State> state) : state_(std::move(state)) {}

ExceptionHandler::~ExceptionHandler() {
  State* self = state_.get();
  if (g_state.load() == self) {
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &self->previous[i], nullptr);
    g_state.store(nullptr);
  }
  self->quit.store(true);
  sem_post(&self->start);
  if (self->thread.joinable()) self->thread.join();
  sem_destroy(&self->start);
  sem_destroy(&self->done);
}

const std::string& ExceptionHandler::dump_dir() const { return state_->options.dump_dir; }

}  // namespace crash
