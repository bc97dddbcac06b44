#ifndef ZC_TESTING_HOSTILE_FILES_H_
#define ZC_TESTING_HOSTILE_FILES_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string_view>

namespace zc::testing {

// What a broken machine or an attacker leaves where a reader expects one of
// its files. Every reader of outside files has one table over all of them.
enum class HostileFile {
  kFifo,        // a named pipe nobody writes: a blocking open waits for ever
  kIoError,     // a link to /proc/self/mem: opens, then every read fails (EIO)
  kEndless,     // a link to /dev/zero: endless content
  kHugeSparse,  // a 1 TiB sparse file
  kLinkOut,     // a link to a well-formed file outside the folder
  kFolder,      // a folder where a file is expected
  kEmpty,       // an empty file
};

inline constexpr std::array<HostileFile, 7> kHostileFiles = {
    HostileFile::kFifo,       HostileFile::kIoError, HostileFile::kEndless,
    HostileFile::kHugeSparse, HostileFile::kLinkOut, HostileFile::kFolder,
    HostileFile::kEmpty};

std::string_view HostileFileName(HostileFile kind);
inline std::ostream& operator<<(std::ostream& out, HostileFile kind) { return out << HostileFileName(kind); }

// Puts the hostile kind at `path` (parent folders made, anything there
// replaced). For kLinkOut the link points at `outside_target`, which the
// caller writes (typically a valid file in a sibling folder). False when
// the system refuses, with the reason in errno.
bool MakeHostileFile(const std::filesystem::path& path, HostileFile kind,
                     const std::filesystem::path& outside_target = {});

struct BoundedRunResult {
  bool finished = false;        // false: still running at the time limit
  int64_t peak_rss_growth = 0;  // bytes the process's peak RSS grew by
};

// Runs `body` on its own thread and waits at most `limit`. A body that does
// not finish is left behind (detached) so the test fails instead of
// hanging; the process ends it at exit.
BoundedRunResult RunBounded(std::chrono::milliseconds limit,
                            std::function<void()> body);

}  // namespace zc::testing

#endif  // ZC_TESTING_HOSTILE_FILES_H_
