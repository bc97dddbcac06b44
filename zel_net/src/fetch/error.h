// FetchError: what any layer of the pipeline fails with. Its display text is
// what a script sees.
#pragma once

#include <memory>
#include <string>

#include "lib-rivlet/src/body/mod.h"  // rivlet::RivletError, via the client's error header

namespace zel_net {

class FetchError {
 public:
  enum class Kind {
    kNotReady,
    kNetworkLimited,
    kError,  // wraps another FetchError
    kRateLimit,
    kElapsed,
    kRivlet,
    kTooManyRedirect,
    kUnableToContinue,
    kMessage,  // a text of the pipeline's own
  };

  static FetchError NotReady() { return FetchError(Kind::kNotReady); }
  static FetchError NetworkLimited(std::string reason) {
    FetchError e(Kind::kNetworkLimited);
    e.text_ = std::move(reason);
    return e;
  }
  static FetchError Wrap(FetchError inner) {
    FetchError e(Kind::kError);
    e.inner_ = std::make_shared<FetchError>(std::move(inner));
    return e;
  }
  static FetchError RateLimit() { return FetchError(Kind::kRateLimit); }
  static FetchError Elapsed() { return FetchError(Kind::kElapsed); }
  static FetchError Rivlet(rivlet::RivletError e) {
    FetchError f(Kind::kRivlet);
    f.rivlet_ = std::make_shared<rivlet::RivletError>(std::move(e));
    return f;
  }
  static FetchError TooManyRedirect() { return FetchError(Kind::kTooManyRedirect); }
  static FetchError UnableToContinue() { return FetchError(Kind::kUnableToContinue); }
  static FetchError Message(std::string text) {
    FetchError e(Kind::kMessage);
    e.text_ = std::move(text);
    return e;
  }

  Kind kind() const { return kind_; }
  // The Rivlet client's error, when this is one.
  const rivlet::RivletError* rivlet() const { return rivlet_.get(); }
  const FetchError* inner() const { return inner_.get(); }
  std::string text() const;
  std::string debug() const;

 private:
  explicit FetchError(Kind k) : kind_(k) {}
  Kind kind_;
  std::string text_;
  std::shared_ptr<const FetchError> inner_;
  std::shared_ptr<const rivlet::RivletError> rivlet_;
};

}  // namespace zel_net
