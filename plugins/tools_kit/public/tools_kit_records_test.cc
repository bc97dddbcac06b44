#include "plugins/tools_kit/public/tools_kit_records.h"

#include <gtest/gtest.h>

#include "base/json_text.h"

namespace zel::plugin::tools_kit {
namespace {

TEST(ToolsKitRecordsTest, WrittenTextsReadBack) {
  PacketLogDirParam pack{"/d/p.zip", {{"logs", "/a/b", {"/a/b/y", "/a/b/x"}}}};
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(pack)),
            R"({"files_dir":[{"files_path":["/a/b/x","/a/b/y"],"name":"logs","relative_path":"/a/b"}],)"
            R"("packet_full_path":"/d/p.zip"})");
  PacketLogDirParam read;
  ASSERT_TRUE(ParsePacketLogDirParam(base::WriteJsonText(nlohmann::json(pack)), &read));
  EXPECT_EQ(read, pack);
  RunXperfResult result{-2147024809, "m", "a", ""};
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(result)),
            R"({"args":"a","error":-2147024809,"error_msg":"m","xperf_full_path":""})");
  CollectDumpResult dump{3, "Initialized failed.", ""};
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(dump)),
            R"({"error_msg":"Initialized failed.","real_dump_dir":"","result":3})");
  PacketLogDirResult packed{"/d/p.zip", {{"C:\\K\\logs", kLeftOutNotFound}, {"/l/x", kLeftOutLink}}};
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(packed)),
            R"({"left_out":[{"path":"C:\\K\\logs","reason":"not_found"},{"path":"/l/x","reason":"link"}],)"
            R"("packet_full_path":"/d/p.zip"})");
  PacketLogDirResult packed_read;
  ASSERT_TRUE(ParsePacketLogDirResult(base::WriteJsonText(nlohmann::json(packed)), &packed_read));
  EXPECT_EQ(packed_read, packed);
  for (const char* text : {R"({"left_out":{}})", R"({"left_out":[{"path":1}]})", R"({"packet_full_path":[]})"})
    EXPECT_FALSE(ParsePacketLogDirResult(text, &packed_read)) << text;
  CertImportParam cert;
  cert.cert_path = "/certs/ca.pem";
  EXPECT_EQ(base::WriteJsonText(nlohmann::json(cert)),
            R"({"cert_path":"/certs/ca.pem","is_root_cert":true,"need_delete_old_cert":true})");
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
  ASSERT_TRUE(ParsePacketFilesParam(R"({"src_files":[{"files_path":["b","a","b"]}]})", &files));
  ASSERT_EQ(files.src_files.size(), 1u);
  EXPECT_EQ(files.src_files[0].files_path, (std::set<std::string>{"a", "b"}));
  CollectDumpParam dump;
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
  for (const char* text : {"", "[]", "\"x\"", R"({"trace_dir":1})", R"({"min_buffers":"2"})", "{"}) {
    XperfTraceConfig c;
    EXPECT_FALSE(ParseXperfTraceConfig(text, &c)) << text;
  }
  CollectDumpParam dump;
  for (const char* text : {R"({"pid_map_annotation":[[1]]})", R"({"pid_map_annotation":[["1","a"]]})",
                           R"({"pid_map_annotation":{"1":"a"}})", R"({"dump_dir":false})"})
    EXPECT_FALSE(ParseCollectDumpParam(text, &dump)) << text;
  PacketLogDirParam pack;
  for (const char* text : {R"({"files_dir":{}})", R"({"files_dir":[1]})", R"({"files_dir":[{"files_path":[1]}]})"})
    EXPECT_FALSE(ParsePacketLogDirParam(text, &pack)) << text;
}

}  // namespace
}  // namespace zel::plugin::tools_kit
