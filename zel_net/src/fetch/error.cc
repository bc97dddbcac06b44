/*
 * Renders a FetchError by its kind, once as display text and once in a form that names the
 * variant. A wrapper is invisible in text() but shown by debug(): a wrapped Elapsed gives "request
 * timed out" in one and Error(Elapsed) in the other.
 */
#include "zel_net/src/fetch/error.h"

namespace zel_net {

std::string FetchError::text() const {
  switch (kind_) {
    case Kind::kNotReady: return "net2 not ready init";
    case Kind::kNetworkLimited: return "network is limited: " + text_;
    // Wrap is the one factory for this kind and it sets inner_.
    case Kind::kError: return inner_->text();
    case Kind::kRateLimit: return "rate limit exceeded";
    case Kind::kElapsed: return "request timed out";
    case Kind::kRivlet: return rivlet_->to_string();
    case Kind::kTooManyRedirect: return "Too many redirect";
    case Kind::kUnableToContinue: return "client want to continue, but body has already been consumed";
    case Kind::kMessage: return text_;
  }
  return {};
}

std::string FetchError::debug() const {
  switch (kind_) {
    case Kind::kNotReady: return "NotReady";
    case Kind::kNetworkLimited: return "NetworkLimited(\"" + text_ + "\")";
    case Kind::kError: return "Error(" + inner_->debug() + ")";
    case Kind::kRateLimit: return "RateLimitError";
    case Kind::kElapsed: return "Elapsed";
    case Kind::kRivlet: return rivlet_->debug();
    case Kind::kTooManyRedirect: return "TooManyRedirect";
    case Kind::kUnableToContinue: return "UnableToContinue";
    // The text goes between the quotes as it is, without escaping.
    case Kind::kMessage: return "\"" + text_ + "\"";
  }
  return {};
}

}  // namespace zel_net
