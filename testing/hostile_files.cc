/*
 * Creates files that are awkward to read and runs code under a time limit while watching its
 * memory. A test places one kind at a path, then hands its reading code to the bounded runner,
 * which tells whether the code ended in time and how far peak memory rose.
 */
#include "testing/hostile_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace zc::testing {

std::string_view HostileFileName(HostileFile kind) {
  switch (kind) {
    case HostileFile::kFifo: return "fifo";
    case HostileFile::kIoError: return "io_error";
    case HostileFile::kEndless: return "dev_zero";
    case HostileFile::kHugeSparse: return "sparse_1tib";
    case HostileFile::kLinkOut: return "link_out";
    case HostileFile::kFolder: return "folder";
    case HostileFile::kEmpty: return "empty";
  }
  return "unknown";
}

bool MakeHostileFile(const std::filesystem::path& path, HostileFile kind,
                     const std::filesystem::path& outside_target) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // mkfifo, symlink and mkdir fail on a name that exists, so the path is cleared first. Errors
  // here are ignored because the call below then reports the refusal.
  std::filesystem::remove_all(path, ec);
  const std::string p = path.string();
  switch (kind) {
    case HostileFile::kFifo:
      return mkfifo(p.c_str(), 0600) == 0;
    case HostileFile::kIoError:
      return symlink("/proc/self/mem", p.c_str()) == 0;
    case HostileFile::kEndless:
      return symlink("/dev/zero", p.c_str()) == 0;
    case HostileFile::kHugeSparse: {
      const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      // Sets the length to 2^40 bytes without writing data, so the file takes almost no disk
      // space.
      const bool ok = ftruncate(fd, int64_t{1} << 40) == 0;
      close(fd);
      return ok;
    }
    case HostileFile::kLinkOut:
      if (outside_target.empty()) {
        errno = EINVAL;
        return false;
      }
      return symlink(outside_target.c_str(), p.c_str()) == 0;
    case HostileFile::kFolder:
      return mkdir(p.c_str(), 0700) == 0;
    case HostileFile::kEmpty: {
      const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      close(fd);
      return true;
    }
  }
  errno = EINVAL;
  return false;
}

namespace {

int64_t PeakRss() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB. It is a high-water mark, so memory use that stays below an
  // earlier peak shows as no growth.
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace

BoundedRunResult RunBounded(std::chrono::milliseconds limit,
                            std::function<void()> body) {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the thread so that a detached body still finds a live mutex after this function
  // has returned. Whatever the body captures by reference must live that long too.
  auto state = std::make_shared<State>();
  const int64_t before = PeakRss();
  std::thread thread([state, body = std::move(body)] {
    body();
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->cv.notify_all();
  });
  BoundedRunResult result;
  {
    std::unique_lock lock(state->mutex);
    // The predicate also covers a body that finished before the wait began.
    result.finished = state->cv.wait_for(lock, limit, [&] { return state->done; });
  }
  if (result.finished) {
    thread.join();
  } else {
    thread.detach();
  }
  result.peak_rss_growth = PeakRss() - before;
  return result;
}

}  // namespace zc::testing
