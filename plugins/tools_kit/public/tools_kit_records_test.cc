/*
 * Checks the JSON form of the tools kit's records in both directions. Records are written and
 * compared with exact texts, and several are parsed back and compared with the original. Other
 * tests cover what reading changes, such as repeated paths, repeated ids and numbers of another
 * kind, and which texts are refused. The expected texts have their keys sorted, as nlohmann::json
 * writes them, so they do not follow the order of the struct members.
 */
#include "plugins/tools_kit/public/tools_kit_records.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace zel::plugin::tools_kit {
namespace {

TEST(ToolsKitRecordsTest, WrittenTextsReadBack) {
  // The paths go in as y, x and are expected as x, y, because files_path is a sorted set.
  PacketLogDirParam pack{"/d/p.zip", {{"logs", "/a/b", {"/a/b/y", "/a/b/x"}}}};
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(pack)),
            R"({"files_dir":[{"files_path":["/a/b/x","/a/b/y"],"name":"logs","relative_path":"/a/b"}],)"
            R"("packet_full_path":"/d/p.zip"})");
  PacketLogDirParam read;
  ASSERT_TRUE(ParsePacketLogDirParam(base::WriteJsonText(nlohmann::json(pack)), &read));
  EXPECT_EQ(read, pack);
  // A negative code must keep its sign in the text, so the field has to stay signed.
  RunXperfResult result{-2147024809, "m", "a", ""};
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(result)),
            R"({"args":"a","error":-2147024809,"error_msg":"m","xperf_full_path":""})");
  CollectDumpResult dump{3, "Initialized failed.", ""};
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(dump)),
            R"({"error_msg":"Initialized failed.","real_dump_dir":"","result":3})");
  // The first path holds single backslashes, which JSON escapes; the raw string below therefore
  // shows them doubled.
  PacketLogDirResult packed{"/d/p.zip", {{"C:\\K\\logs", kLeftOutNotFound}, {"/l/x", kLeftOutLink}}};
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(packed)),
            R"({"left_out":[{"path":"C:\\K\\logs","reason":"not_found"},{"path":"/l/x","reason":"link"}],)"
            R"("packet_full_path":"/d/p.zip"})");
  PacketLogDirResult packed_read;
  ASSERT_TRUE(ParsePacketLogDirResult(base::WriteJsonText(nlohmann::json(packed)), &packed_read));
  EXPECT_EQ(packed_read, packed);
  // The second text is wrong only inside a list element, which shows that a nested failure reaches
  // the outer parser.
  for (const char* text : {R"({"left_out":{}})", R"({"left_out":[{"path":1}]})", R"({"packet_full_path":[]})"})
    EXPECT_FALSE(ParsePacketLogDirResult(text, &packed_read)) << text;
  CertImportParam cert;
  cert.cert_path = "/certs/ca.pem";
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(cert)),
            R"({"cert_path":"/certs/ca.pem","is_root_cert":true,"need_delete_old_cert":true})");
  // Starts with both flags false, the opposite of what the text says, so the comparison fails if
  // the parser does not store them.
  CertImportParam cert_read{"", false, false};
  ASSERT_TRUE(ParseCertImportParam(base::WriteJsonText(nlohmann::json(cert)), &cert_read));
  EXPECT_EQ(cert_read, cert);
  EXPECT_FALSE(ParseCertImportParam(R"({"is_root_cert":"yes"})", &cert_read));
  XperfTraceConfig config{"PROC_THREAD", "ProcessCreate", "P:0x1", "/t", 1, 2, 3};
  XperfTraceConfig config_read;
  ASSERT_TRUE(ParseXperfTraceConfig(base::WriteJsonText(nlohmann::json(config)), &config_read));
  EXPECT_EQ(config_read, config);
}

TEST(ToolsKitRecordsTest, SetsCollapseAndTheFirstPairOfAnIdCounts) {
  PacketFilesParam files;
  // dst_full_path, name and relative_path are missing and that is accepted; the second "b"
  // disappears in the set.
  ASSERT_TRUE(ParsePacketFilesParam(R"({"src_files":[{"files_path":["b","a","b"]}]})", &files));
  ASSERT_EQ(files.src_files.size(), 1u);
  EXPECT_EQ(files.src_files[0].files_path, (std::set<std::string>{"a", "b"}));
  CollectDumpParam dump;
  // Id 10 comes twice and keeps "a". Id 20 has an empty annotation, which is still an entry of the
  // map.
  ASSERT_TRUE(ParseCollectDumpParam(R"({"pid_map_annotation":[[10,"a"],[20,""],[10,"b"]],"dump_type":1})", &dump));
  EXPECT_EQ(dump.pid_map_annotation, (std::unordered_map<uint32_t, std::string>{{10, "a"}, {20, ""}}));
  EXPECT_EQ(dump.dump_type, kMiniDump);
  CollectDumpParam empty;
  ASSERT_TRUE(ParseCollectDumpParam("{}", &empty));
  EXPECT_EQ(empty, CollectDumpParam{});
}

TEST(ToolsKitRecordsTest, UnreadableTexts) {
  struct Case {
    const char* text;
  };
  // Covers text that is no JSON at all, such as the unclosed brace, valid JSON that is not an
  // object, and an object with a member of the wrong kind.
  for (const char* text : {"", "[]", "\"x\"", R"({"trace_dir":1})", R"({"min_buffers":"2"})", "{"}) {
    XperfTraceConfig c;
    EXPECT_FALSE(ParseXperfTraceConfig(text, &c)) << text;
  }
  CollectDumpParam dump;
  // In turn: a pair with one element, an id given as a string, an object in place of the list of
  // pairs, and a wrong kind in a field that the table reads.
  for (const char* text : {R"({"pid_map_annotation":[[1]]})", R"({"pid_map_annotation":[["1","a"]]})",
                           R"({"pid_map_annotation":{"1":"a"}})", R"({"dump_dir":false})"})
    EXPECT_FALSE(ParseCollectDumpParam(text, &dump)) << text;
  PacketLogDirParam pack;
  // The wrong kind moves one level deeper each time: the list itself, an element of it, then a
  // path within an element.
  for (const char* text : {R"({"files_dir":{}})", R"({"files_dir":[1]})", R"({"files_dir":[{"files_path":[1]}]})"})
    EXPECT_FALSE(ParsePacketLogDirParam(text, &pack)) << text;
}

// Every record's written text, and for every reader one member of each kind
// given a value of another (a boolean is no number here).
TEST(ToolsKitRecordsTest, EachRecordsTextAndWrongKinds) {
  const auto text = [](const auto& record) { return base::WriteJsonText(nlohmann::json(record)); };
  struct Written {
    std::string text;
    const char* expected;
  };
  // Empty lists must come out as [], not null. The pid map is given with 20 before 10 and expected
  // with 10 first, which pins the sorting by id.
  const Written written[] = {
      {text(XperfTraceConfig{"K", "S", "U", "/t", 1, 2, 3}),
       R"({"buffer_size":3,"kernel_flag":"K","max_buffers":2,"min_buffers":1,"stackwalk":"S","trace_dir":"/t",)"
       R"("user_provider":"U"})"},
      {text(XperfSaveParam{"/t", "a.etl", "a.zip"}),
       R"({"file_path_etl":"a.etl","file_path_zip":"a.zip","trace_dir":"/t"})"},
      {text(AnalyzeDumpModulesParam{"a.exe", "/d"}), R"({"exe_dmp_dir":"/d","exe_name":"a.exe"})"},
      {text(UserDataItem{"k", "{}"}), R"({"json_value":"{}","key":"k"})"},
      {text(ParsedUserData{"/f", "[]"}), R"({"file_path":"/f","json_value":"[]"})"},
      {text(PacketFilesParam{"/d.zip", {{"", "/r", {}}}}),
       R"({"dst_full_path":"/d.zip","src_files":[{"files_path":[],"name":"","relative_path":"/r"}]})"},
      {text(PacketFilesParam{}), R"({"dst_full_path":"","src_files":[]})"},
      {text(PacketLogDirParam{}), R"({"files_dir":[],"packet_full_path":""})"},
      {text(PacketLogDirResult{}), R"({"left_out":[],"packet_full_path":""})"},
      {text(CollectDumpParam{{{20, "b"}, {10, "a"}}, kMiniDump, "/d"}),
       R"({"dump_dir":"/d","dump_type":1,"pid_map_annotation":[[10,"a"],[20,"b"]]})"},
      {text(CollectDumpParam{}), R"({"dump_dir":"","dump_type":0,"pid_map_annotation":[]})"},
  };
  for (const Written& w : written) EXPECT_EQ(w.text, w.expected);

  struct Refused {
    // A plain function pointer lets parsers of different record types share one table. The lambdas
    // below convert to it only as long as they capture nothing.
    bool (*parse)(std::string_view);
    const char* text;
  };
  // Kinds are not converted into one another: true is refused for a number, 1 for a boolean, "0"
  // for a number, and null for a string or a number.
  const Refused refused[] = {
      {[](std::string_view t) { XperfTraceConfig r; return ParseXperfTraceConfig(t, &r); }, R"({"min_buffers":true})"},
      {[](std::string_view t) { XperfTraceConfig r; return ParseXperfTraceConfig(t, &r); }, R"({"buffer_size":null})"},
      {[](std::string_view t) { XperfSaveParam r; return ParseXperfSaveParam(t, &r); }, R"({"file_path_zip":1})"},
      {[](std::string_view t) { XperfSaveParam r; return ParseXperfSaveParam(t, &r); }, "[]"},
      {[](std::string_view t) { AnalyzeDumpModulesParam r; return ParseAnalyzeDumpModulesParam(t, &r); },
       R"({"exe_dmp_dir":{}})"},
      {[](std::string_view t) { CertImportParam r; return ParseCertImportParam(t, &r); }, R"({"is_root_cert":1})"},
      {[](std::string_view t) { CertImportParam r; return ParseCertImportParam(t, &r); }, R"({"cert_path":null})"},
      {[](std::string_view t) { UserDataItem r; return ParseUserDataItem(t, &r); }, R"({"json_value":{}})"},
      {[](std::string_view t) { PacketFilesParam r; return ParsePacketFilesParam(t, &r); }, R"({"src_files":[[]]})"},
      {[](std::string_view t) { PacketFilesParam r; return ParsePacketFilesParam(t, &r); },
       R"({"src_files":[{"name":1}]})"},
      {[](std::string_view t) { PacketFilesParam r; return ParsePacketFilesParam(t, &r); },
       R"({"src_files":[{"files_path":"a"}]})"},
      {[](std::string_view t) { PacketLogDirResult r; return ParsePacketLogDirResult(t, &r); },
       R"({"left_out":[{"reason":true}]})"},
      {[](std::string_view t) { PacketLogDirResult r; return ParsePacketLogDirResult(t, &r); }, R"({"left_out":[1]})"},
      {[](std::string_view t) { CollectDumpParam r; return ParseCollectDumpParam(t, &r); }, R"({"dump_type":true})"},
      {[](std::string_view t) { CollectDumpParam r; return ParseCollectDumpParam(t, &r); },
       R"({"pid_map_annotation":[[1,"a",2]]})"},
      {[](std::string_view t) { RunXperfResult r; return ParseRunXperfResult(t, &r); }, R"({"error":false})"},
      {[](std::string_view t) { RunXperfResult r; return ParseRunXperfResult(t, &r); }, R"({"args":[]})"},
      {[](std::string_view t) { CollectDumpResult r; return ParseCollectDumpResult(t, &r); }, R"({"result":"0"})"},
      {[](std::string_view t) { ParsedUserData r; return ParseParsedUserData(t, &r); }, R"({"file_path":2})"},
  };
  for (const Refused& r : refused) EXPECT_FALSE(r.parse(r.text)) << r.text;

  // A refused text leaves the record as it was; a number of another kind
  // (a fraction, an unsigned) is taken into the field's width.
  CollectDumpResult kept{7, "m", "/d"};
  // result is valid on its own here and only error_msg is wrong, so a parser writing straight into
  // `kept` could leave 1 where 7 was.
  EXPECT_FALSE(ParseCollectDumpResult(R"({"result":1,"error_msg":2})", &kept));
  EXPECT_EQ(kept, (CollectDumpResult{7, "m", "/d"}));
  XperfTraceConfig config;
  // 2.7 loses its fraction and becomes 2. 4294967295 is 2^32 - 1, which wraps to -1 in the signed
  // field instead of being refused. The key that no table entry names is ignored, whatever its
  // kind.
  ASSERT_TRUE(ParseXperfTraceConfig(R"({"min_buffers":2.7,"max_buffers":4294967295,"unknown":[]})", &config));
  EXPECT_EQ(config.min_buffers, 2);
  EXPECT_EQ(config.max_buffers, -1);
}

}  // namespace
}  // namespace zel::plugin::tools_kit
