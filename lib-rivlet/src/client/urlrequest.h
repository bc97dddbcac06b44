// Shared holders of one Rivlet URL request, and the guard whose release
// cancels it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "rivlet/rivlet.h"

namespace rivlet {

// Reference-counted Rivlet request handle; the last release destroys it.
class UrlRequest {
 public:
  static UrlRequest adopt(Cronet_UrlRequestPtr handle);
  UrlRequest() = default;
  Cronet_UrlRequestPtr get() const { return holder_ ? holder_->handle : nullptr; }
  explicit operator bool() const { return holder_ != nullptr; }
  long use_count() const { return holder_.use_count(); }

  // The request's log text and its length counting the NUL, or nothing.
  struct Log {
    const char* text;
    std::size_t length_with_nul;
    std::string_view view() const { return {text, length_with_nul - 1}; }
  };
  std::optional<Log> request_log() const;

 private:
  struct Holder {
    explicit Holder(Cronet_UrlRequestPtr h) : handle(h) {}
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder();
    Cronet_UrlRequestPtr handle;
  };
  std::shared_ptr<Holder> holder_;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Releasing a guard sets the cancel flag and cancels the request.
class RequestGuard {
 public:
  RequestGuard(UrlRequest request, CancelFlag flag) : request_(std::move(request)), flag_(std::move(flag)) {}
  RequestGuard(RequestGuard&& o) noexcept = default;
  RequestGuard& operator=(RequestGuard&& o) noexcept {
    if (this != &o) {
      release();
      request_ = std::move(o.request_);
      flag_ = std::move(o.flag_);
      o.request_ = {};
    }
    return *this;
  }
  ~RequestGuard() { release(); }

 private:
  void release();
  UrlRequest request_;
  CancelFlag flag_;
};

}  // namespace rivlet
