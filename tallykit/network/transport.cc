/*
 * Turns a JSON body into an HTTP post and its reply into a value or an HttpError. UploadPack picks
 * the url, SendRequest has PrepareBody compress and seal the body and posts it through the client,
 * and ClassifyPost sorts the result before UploadPack checks the message. Keys and urls come from
 * a JSON settings text; without it SendRequest refuses to send.
 */
#include "tallykit/network/transport.h"

#include <fstream>
#include <iterator>

#include "base/json_text.h"
#include "tallykit/util/gzip.h"
#include "tallykit/util/text.h"

namespace tallyer {

std::optional<TransportConfig> ParseTransportConfig(std::string_view text) {
  Json j = base::ParseJsonText(text);
  if (!j.is_object()) return std::nullopt;
  auto str = [&](const char* k) -> std::optional<std::string> {
    auto it = j.find(k);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto header = str("envelope_header");
  auto ta = str("envelope_table_a");
  auto tb = str("envelope_table_b");
  // The envelope fields are all or nothing, whereas a missing url just becomes an empty text.
  if (!header || !ta || !tb) return std::nullopt;
  auto h = HexDecode(*header);
  auto a = HexDecode(*ta);
  auto b = HexDecode(*tb);
  // Sizes count decoded bytes, so the hex texts need 12 and 128 digits; the loops below rely on
  // them for their indexes.
  if (!h || !a || !b || h->size() != 6 || a->size() != 64 || b->size() != 64) return std::nullopt;
  TransportConfig c;
  for (size_t i = 0; i < 6; ++i) c.keys.header[i] = static_cast<uint8_t>((*h)[i]);
  for (size_t i = 0; i < 64; ++i) {
    c.keys.secret[i] = static_cast<uint8_t>((*a)[i] ^ (*b)[i]);
  }
  c.register_url = str("register_url").value_or("");
  c.log_url = str("log_url").value_or("");
  c.rtlog_url = str("rtlog_url").value_or("");
  return c;
}

std::optional<TransportConfig> LoadTransportConfig(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseTransportConfig(text);
}

std::string BuildUrl(std::string_view base, std::string_view path, const QueryMap& query) {
  std::string url = std::string(base) + std::string(path);
  // An empty query returns the bare url, without qv_data. Otherwise aid "1" gives
  // "?aid=1&qv_data=a", where the '&' written by the loop joins the last part.
  if (query.empty()) return url;
  if (url.empty() || url.back() != '?') url += '?';
  for (const auto& [name, value] : query) {
    url += PercentEncode(name);
    url += '=';
    // Texts are taken as they are, since WriteJsonText would put them in quotes.
    url += PercentEncode(value.is_string() ? value.get<std::string>() : base::WriteJsonText(value));
    url += '&';
  }
  url += "qv_data=a";
  return url;
}

std::optional<PreparedBody> PrepareBody(const EnvelopeKeys& keys, const Json& body) {
  std::string text = base::WriteJsonText(body);
  Json headers = Json::object();
  std::string z;
  if (auto gz = Gzip(text)) {
    z = std::move(*gz);
    headers["log-encode-type"] = "gzip";
  } else {
    z = std::move(text);  // sent uncompressed; the failure text is dropped
  }
  auto sealed = SealEnvelope(keys, z);
  if (!sealed) return std::nullopt;
  headers["Content-Type"] = "application/octet-stream;qv-data=a";
  return PreparedBody{std::move(*sealed), base::WriteJsonText(headers)};
}

std::expected<std::string, HttpError> ClassifyPost(const PostResult& result) {
  if (!result) return std::unexpected(HttpError::Other(0, result.error()));
  const PostReply& r = *result;
  // A 5xx is an error even with a body; any other status with a body, 404 included, is passed on
  // as a reply.
  if (r.status >= 500 && r.status <= 599) {
    return std::unexpected(HttpError{HttpError::Kind::kServer, r.status, r.body.value_or("")});
  }
  if (r.body) return *r.body;
  return std::unexpected(HttpError::Other(r.status, "no response data"));
}

std::expected<std::string, HttpError> Transport::SendRequest(const std::string& url, const Json& body) {
  if (!config_) return std::unexpected(HttpError::Other(0, "no envelope settings"));
  auto prepared = PrepareBody(config_->keys, body);
  if (!prepared) return std::unexpected(HttpError::Other(0, "envelope failed"));
  return ClassifyPost(client_.Post(url, prepared->body, prepared->headers_json));
}

std::expected<Json, HttpError> Transport::UploadPack(bool realtime, const QueryMap& query,
                                                     const Json& pack) {
  std::string base = realtime ? rtlog_url() : log_url();
  // Tested before BuildUrl, which would otherwise build a url without a host.
  if (base.empty()) {
    return std::unexpected(HttpError::Other(0, realtime ? "rtlog host is empty" : "log host is empty"));
  }
  auto reply = SendRequest(BuildUrl(base, kLogPath, query), pack);
  if (!reply) return std::unexpected(reply.error());
  Json j = base::ParseJsonText(*reply);
  if (j.is_discarded()) return std::unexpected(HttpError::Other(0, "reply is not JSON"));
  if (!j.is_object() || !j.contains("message")) {
    return std::unexpected(HttpError::Other(0, "no message in log response"));
  }
  const Json& m = j["message"];
  // The type is tested first because get<std::string> throws on other JSON types.
  if (!m.is_string() || m.get<std::string>() != "success") {
    return std::unexpected(HttpError::Other(0, "check response message equals 'success' failed!"));
  }
  return j;
}

}  // namespace tallyer
