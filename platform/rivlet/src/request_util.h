// URL and header helpers of the requests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal.h"

namespace rivlet {

std::string Lower(std::string s);
std::string Trim(std::string_view s);
// Scheme of an absolute http(s) URL, or empty when the URL is not one.
std::string HttpScheme(const std::string& url);
// "scheme://host:port", the port filled in.
std::string Origin(const std::string& url);
std::string ResolveUrl(const std::string& base, const std::string& location);
const char* FindHeader(const std::vector<Cronet_HttpHeader>& headers, const char* name);
// The headers for traces and the request log, secrets redacted.
nlohmann::json HeadersJson(const std::vector<Cronet_HttpHeader>& headers);

}  // namespace rivlet
