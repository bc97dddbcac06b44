// The engine's settings file: the trace and request log (never holding
// credentials), injected failures; and the library variant without one function.
#include <dlfcn.h>

#include <sstream>

#include "api_test_support.h"
#include "base/json_text.h"

namespace rivlet_test {
namespace {

TEST_F(RivletTest, TraceAndRequestLogNeverHoldCredentials) {
  auto trace = temp.path() / "trace.jsonl";
  auto settings = temp.WriteFile("trace_settings.json", nlohmann::json({{"trace_file", trace.string()}}).dump());
  zc::testing::HttpServer proxy;
  ASSERT_TRUE(proxy.Start());
  proxy.SetDefaultResponse({.headers = {{"Set-Cookie", "session=cookievalue"}}, .body = "ok"});
  std::string hp = "127.0.0.1:" + std::to_string(proxy.port());
  Engine engine({.settings_file = settings.string(), .proxy_rule = "http=" + hp + ";https=" + hp});
  Driver d(engine, executor, "http://u:urlpass@127.0.0.1:9/s",
           {.headers = {{"Authorization", "Bearer tokenvalue"}, {"Cookie", "c=cookiesecret"}, {"x-request-id", "t1"}},
            .proxy_credentials = std::make_pair("puser", "proxypass")});
  ASSERT_TRUE(d.Run());
  EXPECT_EQ(d.terminal, "succeeded");
  const char* log = Cronet_UrlRequest_GetRequestLog(d.request());
  ASSERT_NE(log, nullptr);
  std::string text = ReadFile(trace);
  for (const std::string& doc : {std::string(log), text}) {
    for (const char* secret : {"tokenvalue", "cookiesecret", "proxypass", "urlpass", "cookievalue"})
      EXPECT_EQ(doc.find(secret), std::string::npos) << secret << " in " << doc;
    EXPECT_NE(doc.find("[redacted]"), std::string::npos);
  }
  nlohmann::json parsed = base::ParseJsonText(log);
  ASSERT_TRUE(parsed.is_object());
  EXPECT_EQ(parsed["status"], 200);
  EXPECT_EQ(parsed["outcome"], "succeeded");
  EXPECT_EQ(parsed["proxy_username"], "puser");
  // One JSON object per line, naming the calls.
  std::vector<std::string> calls;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json j = base::ParseJsonText(line);
    ASSERT_TRUE(j.is_object()) << line;
    calls.push_back(j["call"]);
  }
  for (const char* want : {"Cronet_Engine_StartWithParams", "Cronet_Engine_SetProxyConfig",
                           "Cronet_UrlRequest_InitWithParams", "Cronet_UrlRequest_Start", "transfer",
                           "onResponseStarted", "onReadCompleted", "onSucceeded"})
    EXPECT_NE(std::find(calls.begin(), calls.end(), want), calls.end()) << want;
  // Proxy credentials went to the proxy, not to the trace.
  EXPECT_FALSE(proxy.requests().empty());
}

TEST_F(RivletTest, InjectedFailuresByRequestId) {
  const nlohmann::json failures = {
      {"init", {{"stage", "init"}, {"result", -100}}},
      {"start", {{"stage", "start"}, {"result", -200}}},
      {"before-head", {{"stage", "request"}, {"error_code", 1}, {"internal_code", -105}}},
      {"in-body", {{"stage", "body"}, {"error_code", 8}, {"internal_code", -101}}}};
  auto settings = temp.WriteFile("fail_settings.json", nlohmann::json({{"fail_requests", failures}}).dump());
  const std::string payload = Pattern(100000);
  On("/f", {.body = payload});
  Engine engine({.settings_file = settings.string()});
  auto with_id = [&](const char* id) {
    return Driver::Options{.headers = {{"x-request-id", id}}};
  };
  {
    Driver d(engine, executor, server.Url("/f"), with_id("init"));
    EXPECT_EQ(d.init_result, -100);
  }
  {
    Driver d(engine, executor, server.Url("/f"), with_id("start"));
    ASSERT_EQ(d.init_result, 0);
    EXPECT_EQ(d.Start(), -200);
    // A start that failed delivers nothing.
    executor.RunSync([] {});
    EXPECT_TRUE(d.events.empty());
  }
  {
    Driver d(engine, executor, server.Url("/f"), with_id("before-head"));
    ASSERT_TRUE(d.Run());
    ExpectCleanDelivery(d);
    EXPECT_EQ(d.error_code, 1);
    EXPECT_EQ(d.internal_code, -105);
    EXPECT_EQ(d.status, 0);
  }
  {
    Driver d(engine, executor, server.Url("/f"), with_id("in-body"));
    ASSERT_TRUE(d.Run());
    ExpectCleanDelivery(d);
    EXPECT_EQ(d.terminal, "failed");
    EXPECT_EQ(d.error_code, 8);
    EXPECT_EQ(d.read_sizes.size(), 1u);
  }
  {
    Driver d(engine, executor, server.Url("/f"), with_id("other"));
    ASSERT_TRUE(d.Run());
    EXPECT_EQ(d.terminal, "succeeded");
  }
  size_t sent = server.requests().size();
  EXPECT_EQ(sent, 2u);  // only the body failure and the untouched request reached the server
}

TEST(RivletEngineTest, InjectedEngineStartFailure) {
  zc::testing::ScopedTempDir temp;
  auto settings = temp.WriteFile("engine_settings.json", R"({"fail_engine_start": -203})");
  Engine engine({.settings_file = settings.string()});
  EXPECT_EQ(engine.start_result(), -203);
}

TEST(RivletVariantTest, MissingVariantLacksOnlyTheRequestLog) {
  void* lib = dlopen(RIVLET_MISSING_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  EXPECT_EQ(dlsym(lib, "Cronet_UrlRequest_GetRequestLog"), nullptr);
  EXPECT_NE(dlsym(lib, "Cronet_UrlRequest_Start"), nullptr);
  EXPECT_NE(dlsym(lib, "Cronet_Engine_StartWithParams"), nullptr);
  void* full = dlopen(RIVLET_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(full, nullptr) << dlerror();
  EXPECT_NE(dlsym(full, "Cronet_UrlRequest_GetRequestLog"), nullptr);
}

}  // namespace
}  // namespace rivlet_test
