// The slot holding the host's HTTP callback. Requests hold its lock for the
// whole call, so they reach the host one at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tallykit/tallyer.h"

namespace tallyer {

struct PostReply {
  int64_t status = 0;
  std::optional<std::string> body;  // absent when the host's text is empty
};

// Failure text when the callback could not be made.
using PostResult = std::expected<PostReply, std::string>;

using HostPost = std::function<const HttpClientResponse*(const char* url, const uint8_t* body,
                                                         uint64_t body_len,
                                                         const char* headers_json)>;

class HttpClientSlot {
 public:
  // Replaces the client; waits for a request in progress. Null restores the
  // client whose every request fails.
  void Set(HostPost post);
  // Failure "not implemented!" while no client is installed.
  PostResult Post(std::string_view url, std::string_view body, std::string_view headers_json);
  bool installed();

 private:
  std::mutex mu_;
  HostPost post_;
};

}  // namespace tallyer
