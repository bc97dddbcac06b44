/*
 * Checks the form text, whole uploads against a local HTTP server, and MultipartBody on its own.
 * The fixture fixes the Windows version facts, so the os_version field is known, and lets the
 * server answer 204 on the upload path. Tests take a record from Info, change what they need, and
 * compare what the server received with text spelled out here. The body tests at the end pull
 * portions directly, without a server, to reach states an upload would hide.
 */
#include "tiny_tormel/crash_upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <chrono>

#include "testing/http_server.h"
#include "testing/hostile_files.h"
#include "testing/temp_dir.h"
#include "tiny_tormel/multipart_body.h"
#include "tiny_tormel/os_version.h"

namespace tormel {
namespace {

using zc::testing::HttpServer;
using zc::testing::ScriptedResponse;

// The boundary is written out instead of taken from kMultipartBoundary, so a change of the
// constant fails these tests.
std::string Field(const std::string& name, const std::string& value) {
  return "--10bPoAuRnFdAaIrTy24\r\nContent-Disposition: form-data; name=\"" + name +
         "\"\r\n\r\n" + value + "\r\n";
}

class CrashUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the runtime numbers are filled in, which gives the text "Windows NT 10.0.22631".
    win::SetOsVersionSourceForTesting([] {
      win::OsVersionFacts f;
      f.system_library_file_os = 0x40004;
      f.native_library_loaded = true;
      f.nt_version_numbers = win::OsVersionNumbers{10, 0, 22631};
      return f;
    });
    // The version text is cached for the whole process. Without the reset, a text computed by an
    // earlier test would be used and the facts above never read.
    ResetOsVersionForTesting();
    ASSERT_TRUE(server_.Start());
    server_.SetResponse(kCrashUploadPath, ScriptedResponse::Status(204));
    endpoint_ = server_.BaseUrl();
  }
  void TearDown() override {
    win::SetOsVersionSourceForTesting(nullptr);
    // Drops the text made from the fake facts, so that later tests compute their own.
    ResetOsVersionForTesting();
  }

  // The record of the application: the fields it gives, nothing else.
  TormelCrashInfo Info(const std::filesystem::path& dump) {
    // The record only borrows its texts, so the path and the endpoint live in the fixture. A
    // further call to Info overwrites dump_path_, so use one record at a time.
    dump_path_ = dump.string();
    TormelCrashInfo info;
    info.dump_path = dump_path_.c_str();
    info.endpoint = endpoint_.c_str();
    info.aid = 776330;
    info.device_id = "7301";
    info.app_version = "1.10.0.12";
    info.process_type = "zel_curavel";
    info.channel = "acme";
    return info;
  }

  HttpServer server_;
  zc::testing::ScopedTempDir dir_;
  std::string endpoint_;
  std::string dump_path_;
};

TEST_F(CrashUploadTest, FormFieldsWithBlanksForWhatIsNotGiven) {
  TormelCrashInfo info = Info("/x/a.dmp");
  EXPECT_EQ(BuildCrashFormFields(info),
            Field("aid", "776330") + Field("device_id", "7301") + Field("user_id", " ") +
                Field("app_version", "1.10.0.12") + Field("app_minor_version", " ") +
                Field("timestamp", " ") + Field("process_type", "zel_curavel") +
                Field("channel", "acme") + Field("scene", " ") + Field("build_id", " ") +
                Field("session_id", " ") + Field("context", " ") + Field("extra_context", " ") +
                Field("metrics", " ") + Field("log_type", "pc_crash") + Field("os", "windows") +
                Field("os_version", "Windows NT 10.0.22631") + Field("tormel_version", "1.9.9.9"));
}

TEST_F(CrashUploadTest, LineBreaksInValuesAreDropped) {
  TormelCrashInfo info = Info("/x/a.dmp");
  // The value tries to close its part and open another one named "x".
  info.channel = "acme\r\n--10bPoAuRnFdAaIrTy24\r\nContent-Disposition: form-data; name=\"x\"";
  info.scene = "\r\n";
  std::string form = BuildCrashFormFields(info);
  EXPECT_NE(form.find(Field("channel",
                            "acme--10bPoAuRnFdAaIrTy24Content-Disposition: form-data; name=\"x\"")),
            std::string::npos);
  EXPECT_NE(form.find(Field("scene", " ")), std::string::npos);
  EXPECT_EQ(form.find("name=\"x\"\r\n\r\n"), std::string::npos);  // no part of its own
}

TEST_F(CrashUploadTest, StreamsThreeThousandPlusHundredThousandBytes) {
  // Pad the context so the head (form, boundary line, part header) is 3000.
  std::string dump(100000, '\0');
  // Adding i / 256 shifts the pattern by 128 from one portion of 32768 bytes to the next, so
  // sending the same portion twice in a row would show.
  for (size_t i = 0; i < dump.size(); ++i) dump[i] = static_cast<char>(i * 7 + i / 256);
  auto path = dir_.WriteFile("b.dmp", dump);
  TormelCrashInfo info = Info(path);
  const std::string part_header =
      "--10bPoAuRnFdAaIrTy24\r\n"
      "Content-Disposition: form-data; name=\"upload_file_minidump\"; filename=\"b.dmp\"\r\n"
      "Content-Type: multipart/form-data\r\n\r\n";
  // An absent context is sent as one space; taking that byte off gives the size of the head
  // without any context, and the padding fills the rest up to 3000.
  size_t bare = BuildCrashFormFields(info).size() - 1 + part_header.size();  // context " "
  std::string context(3000 - bare, 'c');
  info.context = context.c_str();
  const std::string head = BuildCrashFormFields(info) + part_header;
  ASSERT_EQ(head.size(), 3000u);

  EXPECT_TRUE(UploadCrashDump(info));
  ASSERT_EQ(server_.request_count(), 1u);
  auto req = server_.requests()[0];
  EXPECT_EQ(req.target, kCrashUploadPath);
  // The head is never mixed with file bytes, so it travels alone. The dump is 3 * 32768 + 1696 =
  // 100000 bytes, and the closing line is 25: CRLF, two dashes, the 19 characters of the boundary
  // and two dashes.
  EXPECT_EQ(req.chunk_sizes, (std::vector<size_t>{3000, 32768, 32768, 32768, 1696, 25}));
  const std::string closing = "\r\n--10bPoAuRnFdAaIrTy24--";
  EXPECT_EQ(req.body, head + dump + closing);
  // Byte for byte on the wire.
  std::string wire = "bb8\r\n" + head + "\r\n";
  // Chunk sizes go out in lowercase hex: 3000 is bb8 above, 32768 is 8000 and the last 1696 bytes
  // are 6a0.
  for (size_t at = 0; at < dump.size(); at += 32768) {
    std::string piece = dump.substr(at, 32768);
    char hex[16];
    snprintf(hex, sizeof(hex), "%zx", piece.size());
    wire += hex + std::string("\r\n") + piece + "\r\n";
  }
  // 19 is hex for the 25 closing bytes; the chunk of size 0 ends the body.
  wire += "19\r\n" + closing + "\r\n0\r\n\r\n";
  ASSERT_GT(req.raw.size(), wire.size());
  EXPECT_TRUE(req.raw.ends_with(wire));
  // The first blank line ends the request headers, so the chunks must begin right after it with
  // nothing in between.
  EXPECT_EQ(req.raw.find("\r\n\r\n") + 4, req.raw.size() - wire.size());
}

TEST_F(CrashUploadTest, EmptyDumpStillGivesCompleteBody) {
  auto path = dir_.WriteFile("empty.dmp", "");
  TormelCrashInfo info = Info(path);
  EXPECT_TRUE(UploadCrashDump(info));
  auto req = server_.requests().at(0);
  // With a size of 0 the end of the file is the end of the head, so the closing line follows at
  // once; its CRLF stands right after the blank line of the part header.
  EXPECT_EQ(req.body,
            BuildCrashFormFields(info) +
                "--10bPoAuRnFdAaIrTy24\r\n"
                "Content-Disposition: form-data; name=\"upload_file_minidump\"; "
                "filename=\"empty.dmp\"\r\n"
                "Content-Type: multipart/form-data\r\n\r\n"
                "\r\n--10bPoAuRnFdAaIrTy24--");
}

// The file name stays inside its quoted parameter, whatever it holds.
TEST_F(CrashUploadTest, FileNameIsQuotedSafely) {
  struct Case {
    std::string name;
    std::string sent;
  };
  // Only quotes, backslashes, CR and LF are encoded; the UTF-8 bytes of the first name pass
  // unchanged.
  const std::vector<Case> cases = {
      {"崩溃-é.dmp", "崩溃-é.dmp"},
      {"a\"\r\nX-Injected: 1\r\n\r\n.dmp", "a%22%0D%0AX-Injected: 1%0D%0A%0D%0A.dmp"},
      {"back\\slash\".dmp", "back%5Cslash%22.dmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    auto path = dir_.WriteFile(c.name, "MDMP");
    EXPECT_TRUE(UploadCrashDump(Info(path)));
    const std::string body = server_.requests().back().body;
    EXPECT_NE(body.find("; filename=\"" + c.sent + "\"\r\nContent-Type: multipart/form-data\r\n\r\nMDMP"),
              std::string::npos);
    EXPECT_EQ(body.find("\r\nX-Injected"), std::string::npos);
  }
}

TEST_F(CrashUploadTest, NothingSentWithoutWhatIsNeeded) {
  auto path = dir_.WriteFile("c.dmp", "MDMP");
  // Not a regular file: a folder opens but cannot be read, a FIFO blocks.
  static std::string folder, fifo;
  folder = (dir_.path() / "folder.dmp").string();
  fifo = (dir_.path() / "fifo.dmp").string();
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The changes are plain function pointers, which lambdas with captures cannot become; that is
  // why folder and fifo are static.
  struct Case {
    const char* what;
    void (*change)(TormelCrashInfo&);
  } cases[] = {
      {"a folder", [](TormelCrashInfo& i) { i.dump_path = folder.c_str(); }},
      {"a FIFO", [](TormelCrashInfo& i) { i.dump_path = fifo.c_str(); }},
      {"aid 0", [](TormelCrashInfo& i) { i.aid = 0; }},
      {"negative aid", [](TormelCrashInfo& i) { i.aid = -1; }},
      {"no endpoint", [](TormelCrashInfo& i) { i.endpoint = nullptr; }},
      {"no device id", [](TormelCrashInfo& i) { i.device_id = nullptr; }},
      {"no dump path", [](TormelCrashInfo& i) { i.dump_path = nullptr; }},
      {"missing dump", [](TormelCrashInfo& i) { i.dump_path = "/nonexistent/zc/d.dmp"; }},
  };
  for (const Case& c : cases) {
    TormelCrashInfo info = Info(path);
    c.change(info);
    EXPECT_FALSE(UploadCrashDump(info)) << c.what;
  }
  // The first group of faults is caught by the checks on the record, the unusable paths by
  // Prepare; both come before the post, so the server sees no request.
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(CrashUploadTest, OnlyNoContentCountsAndTheCallerDeletesThen) {
  // What the application does with the answer: delete on success only.
  auto upload_and_delete = [](const TormelCrashInfo& info) {
    bool ok = UploadCrashDump(info);
    if (ok) std::filesystem::remove(info.dump_path);
    return ok;
  };
  struct Case {
    ScriptedResponse answer;
    bool accepted;
  } cases[] = {
      {ScriptedResponse::Status(204), true},
      {ScriptedResponse::Status(500), false},
      {ScriptedResponse::Status(200), false},
      {ScriptedResponse::CloseEarly(0), false},
  };
  for (const Case& c : cases) {
    auto path = dir_.WriteFile("d.dmp", "MDMP-data");
    server_.QueueResponse(c.answer);
    EXPECT_EQ(upload_and_delete(Info(path)), c.accepted) << c.answer.status;
    // The dump must survive each refused upload, so that it could still be sent later.
    EXPECT_EQ(std::filesystem::exists(path), !c.accepted) << c.answer.status;
  }
  // The upload itself never touches the file.
  auto path = dir_.WriteFile("e.dmp", "MDMP");
  // No answer is queued for this upload, so the 204 from SetUp applies.
  EXPECT_TRUE(UploadCrashDump(Info(path)));
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(MultipartBodyTest, PortionsAndStates) {
  zc::testing::ScopedTempDir dir;
  std::string out;
  MultipartBody unprepared;
  EXPECT_EQ(unprepared.NextChunk(out), -1);

  // Form only: the head closes the form itself, then the end.
  MultipartBody form;
  form.SetFormText("fields");
  // An empty path returns before the other arguments are used, so the body stays form only.
  form.SetFilePart("", "x", "y");  // ignored
  EXPECT_TRUE(form.Prepare());
  form.SetFormText("late");  // ignored once prepared
  // 6 bytes of text, two dashes, 19 of boundary and two dashes make 29.
  EXPECT_EQ(form.NextChunk(out), 29);
  EXPECT_EQ(out, "fields--10bPoAuRnFdAaIrTy24--");
  // The first call past the head marks the body done and the second finds it done; both give 0.
  EXPECT_EQ(form.NextChunk(out), 0);
  EXPECT_EQ(form.NextChunk(out), 0);

  MultipartBody missing;
  missing.SetFilePart(dir.path() / "nope.dmp", "multipart/form-data", "f");
  EXPECT_FALSE(missing.Prepare());
  EXPECT_EQ(missing.NextChunk(out), -1);

  // A long head is split into portions too.
  MultipartBody big;
  big.SetFormText(std::string(40000, 'h'));
  big.Prepare();
  // The head is 40000 bytes plus the 23 of the closing boundary, so 7255 are left for the second
  // portion.
  EXPECT_EQ(big.NextChunk(out), 32768);
  EXPECT_EQ(big.NextChunk(out), 40000 - 32768 + 23);
}

// Only a regular file within the cap, and no link, is sent; nothing waits.
TEST(MultipartBodyTest, HostileDumpFilesSendNothing) {
  using zc::testing::HostileFile;
  zc::testing::ScopedTempDir dir;
  const auto outside = dir.WriteFile("elsewhere/other.dmp", "MDMP");
  for (HostileFile kind : zc::testing::kHostileFiles) {
    SCOPED_TRACE(zc::testing::HostileFileName(kind));
    const auto path = dir.path() / "dumps/crash.dmp";
    // Clears away the file of the kind before, so that each kind is made in a fresh place.
    std::filesystem::remove_all(path.parent_path());
    ASSERT_TRUE(zc::testing::MakeHostileFile(path, kind, outside));
    bool prepared = true;
    // An open that blocks would hang the whole test run; with the time limit it fails at the next
    // check instead.
    const auto run = zc::testing::RunBounded(std::chrono::seconds(10), [&] {
      MultipartBody body;
      body.SetFilePart(path, "multipart/form-data", "upload_file_minidump");
      prepared = body.Prepare();
    });
    ASSERT_TRUE(run.finished);
    // An empty regular file is the one kind still accepted, as an empty dump makes a complete
    // body.
    EXPECT_EQ(prepared, kind == HostileFile::kEmpty);
  }
}

TEST(MultipartBodyTest, ShrunkFileIsAnError) {
  zc::testing::ScopedTempDir dir;
  auto path = dir.WriteFile("s.dmp", std::string(100000, 's'));
  MultipartBody body;
  body.SetFilePart(path, "multipart/form-data", "upload_file_minidump");
  ASSERT_TRUE(body.Prepare());
  std::string out;
  // The first portion is the head and the next one the first 32768 bytes of the file.
  ASSERT_GT(body.NextChunk(out), 0);
  ASSERT_EQ(body.NextChunk(out), 32768);
  // The reader keeps the size of 100000 measured at the open. After the cut only 40000 - 32768 =
  // 7232 bytes are left where 32768 are wanted, so the read comes up short.
  std::filesystem::resize_file(path, 40000);
  EXPECT_EQ(body.NextChunk(out), -1);
  EXPECT_EQ(body.NextChunk(out), -1);  // stays failed
}

}  // namespace
}  // namespace tormel
