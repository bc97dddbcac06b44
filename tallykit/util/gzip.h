#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tallyer {

// One gzip member (RFC 1952) of the bytes; the error text names the step.
// Reading one back is base::Gunzip.
std::expected<std::string, std::string> Gzip(std::string_view data);

}  // namespace tallyer
