/*
 * Turns a JSON request into one blocking libcurl transfer and answers with a JSON result. Init
 * registers Run as the "run" action; Run first stores a copy of the request, then performs the
 * transfer and replies once libcurl's resources are released. The stored request and the count of
 * Init calls are static, so they span all instances in the process.
 */
#include "plugins/event_reporter/test/curl_request_task.h"

#include <curl/curl.h>

#include <string>

#include "base/json_text.h"

namespace zel::plugin::event_reporter::testing {

namespace {

std::mutex last_mutex;
nlohmann::json last_request;

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

std::string Text(const nlohmann::json& object, const char* key) { return base::JsonString(object, key); }

void Run(zel::PluginObject*, std::string payload, zel::ActionReplyCallback reply) {
  nlohmann::json request = base::ParseJsonText(payload);
  {
    std::lock_guard<std::mutex> lock(last_mutex);
    last_request = request;
  }
  std::string body;
  // On this non-const object operator[] adds a missing member as null, which is no array, so the
  // body stays empty. last_request was copied earlier and does not show the added member.
  if (request.is_object() && request["body"].is_array())
    for (const auto& b : request["body"]) body.push_back(static_cast<char>(b.get<int>()));
  // A header with nothing after the colon makes libcurl leave it out, so a large body does not
  // wait for a 100 Continue answer.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  if (request.is_object() && request["headers"].is_array()) {
    for (const auto& h : request["headers"]) {
      std::string key = Text(h, "key");
      if (!key.empty()) headers = curl_slist_append(headers, (key + ": " + Text(h, "value")).c_str());
    }
  }
  const std::string url = Text(request, "url");
  const std::string method = Text(request, "method");
  std::string received;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  // libcurl keeps only this pointer, so body must outlive the transfer; the explicit size below
  // lets it contain zero bytes.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  nlohmann::json bytes = nlohmann::json::array();
  // Read as unsigned char, a byte 0xff becomes 255 in the array and not -1.
  if (code == CURLE_OK)
    for (unsigned char c : received) bytes.push_back(c);
  nlohmann::json result = {{"error_code", code == CURLE_OK ? 0 : -324},
                           {"status_code", code == CURLE_OK ? status : 0},
                           {"body", bytes}};
  reply(true, base::WriteJsonText(result));
}

}  // namespace

std::atomic<int> CurlRequestTask::made{0};

bool CurlRequestTask::Init() {
  ++made;
  RegisterAction("run", &Run);
  return true;
}

nlohmann::json CurlRequestTask::LastRequest() {
  std::lock_guard<std::mutex> lock(last_mutex);
  return last_request;
}

}  // namespace zel::plugin::event_reporter::testing
