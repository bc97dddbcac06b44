// The error value of the library's internal operations. Nothing of it
// reaches the host; the texts exist for tests and for the reader.
#pragma once

#include <expected>
#include <string>

namespace tallyer {

struct TallyerError {
  enum class Kind { kLock, kAny, kDyn, kIo, kDb, kStr };
  Kind kind = Kind::kStr;
  std::string detail;

  std::string Display() const {
    switch (kind) {
      case Kind::kLock: return "get lock failed: " + detail;
      case Kind::kDb: return "db error: " + detail;
      case Kind::kStr: return "error msg: " + detail;
      default: return detail;
    }
  }
  static TallyerError Str(std::string d) { return {Kind::kStr, std::move(d)}; }
  static TallyerError Db(std::string d) { return {Kind::kDb, std::move(d)}; }
  static TallyerError Io(std::string d) { return {Kind::kIo, std::move(d)}; }
};

template <typename T = void>
using Result = std::expected<T, TallyerError>;

inline std::unexpected<TallyerError> Fail(TallyerError e) { return std::unexpected(std::move(e)); }

}  // namespace tallyer
