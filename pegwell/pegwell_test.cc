/*
 * Checks the exported tag reader end to end on real files, through both its return code and the
 * lines it prints. Each fixture test works in a directory of its own, named after process and
 * test, which is deleted afterwards. Block() builds well-formed input, and the table cuts or
 * alters it to reach the error paths.
 */
#include "pegwell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "pe_tag.h"

namespace {

namespace fs = std::filesystem;

std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                     static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
}

// The block a build step appends: prefix, value, optional zero, length.
std::string Block(const std::string& value, bool terminated = true) {
  std::string body = std::string(pegwell::kTagPrefix) + value + (terminated ? std::string(1, '\0') : "");
  // The stored length counts its own four bytes. For "abc" that is 16 + 3 + 1 + 4 = 24, and
  // without the terminator "xy" gives 16 + 2 + 4 = 22.
  return body + Le32(static_cast<uint32_t>(body.size() + 4));
}

class PegwellTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pegwell_test_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // Runs ReadPETag and returns its result, keeping what it printed.
  int Read(const std::string& path, int out_size) {
    // Filling with a known character lets a test tell an untouched buffer from a written one.
    std::memset(out_, 'X', sizeof(out_));
    testing::internal::CaptureStdout();
    int result = ReadPETag(path.c_str(), out_, out_size);
    printed_ = testing::internal::GetCapturedStdout();
    return result;
  }

  fs::path dir_;
  char out_[64];
  std::string printed_;
};

struct Case {
  const char* name;
  std::string content;
  int out_size;
  int result;
  const char* value;    // expected out, or nullptr when it must stay untouched
  const char* message;  // a line that must have been printed, or ""
};

TEST_F(PegwellTest, Table) {
  const std::string five_mib_block = [] {
    std::string content = std::string(pegwell::kTagPrefix) + "v";
    // Zero padding brings the block to exactly kMaxTailBytes once the length is added. The value
    // still ends after "v", at the first padding byte.
    content.resize(pegwell::kMaxTailBytes - 4, '\0');
    return content + Le32(static_cast<uint32_t>(pegwell::kMaxTailBytes));
  }();
  // Cutting three bytes from the 24-byte block leaves 21, hence the offset of -3. In the
  // unterminated case the length 22 is stored as 0x16 followed by zeros, so one length byte joins
  // the value and the result is 3. The last oversized case has a length one above the tail limit,
  // so its start lies outside the bytes that were read.
  const Case cases[] = {
      {"tag_at_end", "MZ binary" + Block("abc"), 16, 3, "abc", "pe tag whole length is 24"},
      {"fits_exactly", Block("abc"), 4, 3, "abc", ""},
      {"too_small", Block("abc"), 3, -2, nullptr, ""},
      {"no_tag", std::string("plain file") + Le32(0), 16, 0, nullptr, "tag length is zero"},
      {"truncated", Block("abc").substr(3), 16, 0, nullptr,
       "offset is out of range. offset=-3, typesize=1, bufsize=21"},
      {"prefix_mismatch", "x" + Block("abc").replace(0, 1, "v"), 16, 0, nullptr, "tag prefix mismatch"},
      {"length_below_prefix", std::string("abcdefgh") + Le32(5), 16, 0, nullptr, "tag prefix mismatch"},
      {"unterminated_runs_into_length", Block("xy", false), 16, 3, "xy\x16", ""},
      {"empty_value", Block(""), 16, 0, "", ""},
      {"five_mib_whole", five_mib_block, 16, 1, "v", ""},
      {"beyond_five_mib", "z" + five_mib_block.substr(0, five_mib_block.size() - 4) +
                              Le32(static_cast<uint32_t>(pegwell::kMaxTailBytes + 1)),
       16, 0, nullptr, "fail to get tag from pe format"},
      {"empty_file", "", 16, 0, nullptr, ""},
      {"one_byte", "V", 16, 0, nullptr, ""},
      {"three_bytes", std::string("\x18\0\0", 3), 16, 0, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Write(c.name, c.content);
    EXPECT_EQ(Read(path, c.out_size), c.result);
    if (c.value) {
      EXPECT_EQ(std::string(out_), c.value);
    } else {
      EXPECT_EQ(out_[0], 'X') << "out must be left untouched";
    }
    if (*c.message) {
      // The added newline requires the message to end its line, so a longer number or text after
      // it does not match.
      EXPECT_NE(printed_.find(std::string(c.message) + "\n"), std::string::npos) << printed_;
    }
  }
}

TEST_F(PegwellTest, BadArgumentsTouchNothing) {
  std::string path = Write("tag", Block("abc"));
  // The buffer starts with known text so that a write before the argument checks would show.
  char out[8] = "keep";
  EXPECT_EQ(ReadPETag(nullptr, out, 8), -1);
  EXPECT_EQ(ReadPETag(path.c_str(), nullptr, 8), -1);
  EXPECT_EQ(ReadPETag(path.c_str(), out, 0), -1);
  EXPECT_EQ(ReadPETag(path.c_str(), out, -5), -1);
  EXPECT_STREQ(out, "keep");
}

TEST_F(PegwellTest, FilesThatCannotBeRead) {
  std::string missing = (dir_ / "missing.exe").string();
  EXPECT_EQ(Read(missing, 16), 0);
  EXPECT_EQ(printed_, "fail to open file: " + missing + "\n");

  // A directory exists and can be opened, so this reaches the regular-file check instead of the
  // failed open.
  EXPECT_EQ(Read(dir_.string(), 16), 0);
  EXPECT_EQ(printed_, "fail to open file: " + dir_.string() + "\n");

  // A FIFO with no writer would block a plain open; it is not a file.
  std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Read(fifo, 16), 0);
  EXPECT_EQ(printed_, "fail to open file: " + fifo + "\n");
}

TEST_F(PegwellTest, PathIsTakenAsBytes) {
  // The bytes ff fe are not valid UTF-8, so the file is found only if the path reaches the system
  // unconverted.
  std::string name = std::string("tag-\xff\xfe-") + "\xe6\x97\xa5.bin";
  std::string path = Write(name, Block("ok"));
  EXPECT_EQ(Read(path, 16), 2);
  EXPECT_STREQ(out_, "ok");
}

TEST(PegwellExports, TrivialMembers) {
  Cpegwell a;
  Cpegwell b;
  // Comparing addresses checks that assignment returns the object itself and not a copy.
  EXPECT_EQ(&(a = b), &a);
  EXPECT_EQ(&(a = std::move(b)), &a);
  EXPECT_EQ(fnpegwell(), 0);
  EXPECT_EQ(npegwell, 0);
}

}  // namespace
