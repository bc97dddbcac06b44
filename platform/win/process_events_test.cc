/*
 * Checks the record format, the /proc readers and the kernel's event source against real
 * processes. The source is tried twice: from a child without privileges, which must be refused,
 * and from the test process, where a reader thread collects the events of a shell started for the
 * purpose. That last test skips itself where the connector can't be enabled.
 */
#include "win/process_events.h"

#include <grp.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <algorithm>
#include <filesystem>

#include "win/time.h"
#include "win/utf.h"

namespace win {
namespace {

// Asks for the size first and then reads with exactly that size, as callers of the property
// readers do. A missing property fails the expectation and yields 0.
uint32_t Read32(const TraceEventRecord& r, const char* name) {
  uint32_t size = 0;
  EXPECT_EQ(TdhGetPropertySize(r, name, &size), 0u) << name;
  std::vector<uint8_t> bytes(size);
  EXPECT_EQ(TdhGetProperty(r, name, size, bytes.data()), 0u);
  uint32_t v = 0;
  std::memcpy(&v, bytes.data(), std::min<size_t>(4, bytes.size()));
  return v;
}

TEST(ProcessEventsTest, RecordsCarryTheProvidersProperties) {
  TraceEventRecord start = ProcessStartRecord(7, 5, 1, u"/bin/ä");
  EXPECT_EQ(start.provider, kKernelProcessProvider);
  EXPECT_EQ(Read32(start, "ProcessID"), 7u);
  // Six UTF-16 units, low byte first, and the terminator make 14 bytes; ä is U+00E4.
  EXPECT_EQ(start.properties["ImageName"], (std::vector<uint8_t>{'/', 0, 'b', 0, 'i', 0, 'n', 0, '/', 0, 0xE4, 0, 0, 0}));
  uint32_t size = 0;
  EXPECT_EQ(TdhGetPropertySize(start, "ExitCode", &size), ERROR_NOT_FOUND);
  uint8_t small[2];
  // The value has 4 bytes, so a buffer of 2 is too short.
  EXPECT_EQ(TdhGetProperty(start, "ProcessID", 2, small), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(Read32(ProcessStopRecord(7, 5, 6, 139, 11), "ExitSignal"), 11u);
}

TEST(ProcessEventsTest, CreateTimeAndImageOfTheOwnProcess) {
  uint64_t now = GetSystemTimeAsFileTime();
  uint64_t created = ProcessCreateTime(getpid());
  EXPECT_LE(created, now);
  // FILETIME counts 100 ns units, so 10000000 are one second and the bound is one hour.
  EXPECT_GT(created, now - 3600ull * 10000000);
  EXPECT_FALSE(ProcessImagePath(getpid()).empty());
  EXPECT_EQ(ProcessImagePath(0), "");
}

TEST(ProcessEventsTest, WithoutTheRightTheKernelRefusesTheListener) {
  // Privileges are dropped in a child because the test process couldn't get them back for the
  // tests that follow.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The user id goes last: once it is dropped, the process may no longer change its groups. Exit
    // code 99 tells a failed drop apart from the expected answer.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    _exit(static_cast<int>(CreateKernelProcessEventSource()->Enable()));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ERROR_ACCESS_DENIED));
}

TEST(ProcessEventsTest, ReportsAChildsStartAndExitAsRoot) {
  std::unique_ptr<ProcessEventSource> source = CreateKernelProcessEventSource();
  DWORD enabled = source->Enable();
  if (enabled != 0) GTEST_SKIP() << "the process connector answers " << enabled;

  int stop = eventfd(0, EFD_CLOEXEC);
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<TraceEventRecord> events;
  // The subscription already stands, so events from here on queue in the socket even before this
  // thread first reads. The callback runs on this thread, hence the mutex around the vector.
  std::thread reader([&] {
    source->Process(stop, [&](const TraceEventRecord& r) {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(r);
      cv.notify_all();
    });
  });
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(input[0], 0);
    // The child must give up its copy of the write end, or the shell would never see end of file
    // on its input.
    close(input[1]);
    execl("/bin/sh", "sh", "-c", "read line; exit 3", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  // Call with the mutex held, as it walks the shared vector.
  auto starts = [&] {
    return std::count_if(events.begin(), events.end(), [&](const TraceEventRecord& r) {
      return r.event_id == kProcessStartEventId && Read32(r, "ProcessID") == static_cast<uint32_t>(child);
    });
  };
  {
    // Let it end once its exec has been read, as a running program's is.
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return starts() >= 2; });
  }
  // Closing the last write end ends the shell's read, and the shell then exits with 3.
  close(input[1]);
  int status = 0;
  waitpid(child, &status, 0);
  auto is_stop = [&](const TraceEventRecord& r) {
    return r.event_id == kProcessStopEventId && Read32(r, "ProcessID") == static_cast<uint32_t>(child);
  };
  std::vector<TraceEventRecord> mine;
  {
    std::unique_lock<std::mutex> lock(mutex);
    // waitpid returning doesn't mean that the reader has received the exit event, so the test
    // waits for the stop record too. The time limit keeps a lost event from hanging it.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return std::any_of(events.begin(), events.end(), is_stop); });
    for (const TraceEventRecord& r : events)
      if (Read32(r, "ProcessID") == static_cast<uint32_t>(child)) mine.push_back(r);
  }
  // An eventfd takes 8-byte writes; a nonzero count makes it readable, which ends Process and lets
  // the join return.
  uint64_t one = 1;
  ASSERT_EQ(write(stop, &one, sizeof one), 8);
  reader.join();
  close(stop);

  ASSERT_EQ(mine.size(), 3u);  // fork, exec, exit
  EXPECT_EQ(mine[0].event_id, kProcessStartEventId);
  EXPECT_EQ(Read32(mine[0], "ParentProcessID"), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(mine[1].event_id, kProcessStartEventId);
  uint32_t size = 0;
  TdhGetPropertySize(mine[1], "ImageName", &size);
  std::vector<uint8_t> name(size);
  TdhGetProperty(mine[1], "ImageName", size, name.data());
  // The size is in bytes and includes the terminator, so half of it less one is the number of
  // characters.
  std::u16string image(reinterpret_cast<const char16_t*>(name.data()), size / 2 - 1);
  // /bin/sh is often a link, while the image path names the file it leads to, so the link is
  // resolved before comparing.
  EXPECT_NE(Utf16ToUtf8(image).find(std::filesystem::path(std::filesystem::canonical("/bin/sh")).filename().string()), std::string::npos);
  EXPECT_EQ(Read32(mine[2], "ExitCode"), 3u);
  EXPECT_EQ(Read32(mine[2], "ExitSignal"), 0u);
}

}  // namespace
}  // namespace win
