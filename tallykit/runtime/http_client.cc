/*
 * Passes a request to the host's callback and turns its C response into owned values.
 */
#include "tallykit/runtime/http_client.h"

#include "tallykit/util/text.h"

namespace tallyer {

void HttpClientSlot::Set(HostPost post) {
  std::lock_guard lk(mu_);
  post_ = std::move(post);
}

bool HttpClientSlot::installed() {
  std::lock_guard lk(mu_);
  return static_cast<bool>(post_);
}

PostResult HttpClientSlot::Post(std::string_view url, std::string_view body,
                                std::string_view headers_json) {
  if (url.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("convert url to c string failed: nul byte found in url"));
  }
  if (headers_json.find('\0') != std::string_view::npos) {
    return std::unexpected(
        std::string("convert header to c string failed: nul byte found in header"));
  }
  // The views need not end in a NUL, which the C callback relies on.
  std::string url_c(url), headers_c(headers_json);
  // Held until the reply text is copied, so no other post through this slot can touch the host's
  // response meanwhile. The mutex is not recursive: a callback that calls this slot again would
  // deadlock.
  std::lock_guard lk(mu_);
  if (!post_) return std::unexpected(std::string("not implemented!"));
  const HttpClientResponse* resp =
      post_(url_c.c_str(), body.empty() ? nullptr : reinterpret_cast<const uint8_t*>(body.data()),
            body.size(), headers_c.c_str());
  // A host that hands back nothing made no post.
  if (!resp) return std::unexpected(std::string("host returned no response"));
  PostReply reply;
  reply.status = resp->status;
  std::string text = HostText(resp->body);
  if (!text.empty()) reply.body = std::move(text);
  return reply;
}

}  // namespace tallyer
