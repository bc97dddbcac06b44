/*
 * Pins the exact text of the state messages and the accepted forms of the hexadecimal switch
 * values. Both tests walk a table of cases and build or parse each one on its own. The messages
 * are compared as whole strings, so key order, spacing and escaping count as well as the values.
 */
#include "curavel/ui/page/exception_diagnosis/biz_status_message.h"

#include <gtest/gtest.h>

namespace curavel {
namespace {

TEST(BizStatusMessageTest, TextsByKindAndSource) {
  struct {
    MsgType type;
    nlohmann::json content;
    const char* text;
  } cases[] = {
      {MsgType::kStart, StartMsgContent(kAutoDiagnose),
       R"({"content":{"scene":"auto_pack_result"},"request_id":4660,"sender":{"pid":77},"state":"start"})"},
      {MsgType::kStart, StartMsgContent(kClickSend),
       R"({"content":{"scene":"normal"},"request_id":4660,"sender":{"pid":77},"state":"start"})"},
      {MsgType::kCancel, CancelMsgContent(), R"({"content":null,"request_id":4660,"sender":{"pid":77},"state":"cancel"})"},
      {MsgType::kFinish, FinishMsgContent(kNormalDiagnose, "ignored.zip"),
       R"({"content":{"source":"normal_diagnose"},"request_id":4660,"sender":{"pid":77},"state":"finish"})"},
      {MsgType::kFinish, FinishMsgContent(kAutoDiagnose, "b_curavel_data_x.zip"),
       R"({"content":{"result_file_name":"b_curavel_data_x.zip","source":"auto_diagnose"},"request_id":4660,)"
       R"("sender":{"pid":77},"state":"finish"})"},
      {MsgType::kFinish, FinishMsgContent(kClickSend, "\xe5\x93\x81.zip"),
       R"({"content":{"result_file_name":"品.zip","source":"click_send"},"request_id":4660,)"
       R"("sender":{"pid":77},"state":"finish"})"},
      {MsgType::kRestart, RestartMsgContent("5344"),
       R"({"content":{"previous_pid":"5344"},"request_id":4660,"sender":{"pid":77},"state":"restart"})"},
  };
  // 4660 is 0x1234, and the message has it in decimal.
  for (const auto& c : cases) EXPECT_EQ(BuildBizStatusMessage(c.type, c.content, 77, 4660), c.text);
}

TEST(BizStatusMessageTest, HexSwitchValues) {
  // Sixteen "f" digits fill 64 bits exactly; "1" with sixteen zeros is one more than fits and must
  // fail rather than wrap.
  struct {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {{"0x1234", true, 4660}, {"1234", true, 4660},   {"+0x1234", true, 4660}, {"0XaBc", true, 0xabc},
               {"+abc", true, 0xabc},  {" 1234", false, 0},    {"-1", false, 0},        {"", false, 0},
               {"+", false, 0},        {"++1", false, 0},      {"0x", false, 0},        {"12g", false, 0},
               {"+-1", false, 0},      {"ffffffffffffffff", true, UINT64_MAX},  {"10000000000000000", false, 0}};
  for (const auto& c : cases) {
    uint64_t value = 99;
    EXPECT_EQ(ParseHexSwitchValue(c.text, &value), c.ok) << c.text;
    // The output is compared for accepted texts only; rejected ones are checked by the return
    // value.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace curavel
