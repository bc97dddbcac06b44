/*
 * Keeps the full name of each thread that sets one and gives the system a shortened copy. SetName
 * writes a thread-local record, which GetName reads without a lock, and a map by thread id, which
 * other threads query through GetNameOf under a mutex. The entry is dropped when its thread ends,
 * because the system may reuse the id.
 */
#include "base/platform_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

namespace base {

namespace {

std::mutex& RegistryMutex() {
  // Never destroyed, like the map below, because threads ending during process exit still use
  // both.
  static auto* m = new std::mutex;
  return *m;
}
std::map<PlatformThreadId, std::string>& Registry() {
  static auto* r = new std::map<PlatformThreadId, std::string>;
  return *r;
}

// Drops the thread's entry from the registry when the thread ends.
struct NameRecord {
  std::string name;
  bool registered = false;
  ~NameRecord() {
    if (registered) {
      std::lock_guard lock(RegistryMutex());
      Registry().erase(PlatformThread::CurrentId());
    }
  }
};
thread_local NameRecord tls_name;

// The longest prefix of at most max bytes that does not split a UTF-8
// sequence.
std::string CutUtf8(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  // s[n] is the first byte cut off; while it is a continuation byte, the cut moves back. With 14
  // ASCII letters and a two-byte letter, n goes from 15 to 14.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

PlatformThreadId PlatformThread::CurrentId() {
  thread_local PlatformThreadId id = static_cast<PlatformThreadId>(syscall(SYS_gettid));
  return id;
}

void PlatformThread::SetName(const std::string& name) {
  tls_name.name = name;
  {
    std::lock_guard lock(RegistryMutex());
    Registry()[CurrentId()] = name;
  }
  tls_name.registered = true;
  // Linux keeps 16 bytes including the terminator.
  pthread_setname_np(pthread_self(), CutUtf8(name, 15).c_str());
}

const std::string& PlatformThread::GetName() { return tls_name.name; }

std::optional<std::string> PlatformThread::GetNameOf(PlatformThreadId id) {
  std::lock_guard lock(RegistryMutex());
  auto it = Registry().find(id);
  if (it == Registry().end()) return std::nullopt;
  // Returns a copy, since the entry may change once the lock is released.
  return it->second;
}

std::string PlatformThread::GetOsName() {
  char buf[64] = {};
  pthread_getname_np(pthread_self(), buf, sizeof(buf));
  return buf;
}

void PlatformThread::Sleep(TimeDelta duration) {
  std::this_thread::sleep_for(duration.ToChrono());
}

void PlatformThread::YieldCurrentThread() { sched_yield(); }

}  // namespace base
