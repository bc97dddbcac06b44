/*
 * Turns numeric network results into labels or display texts, and picks out the lines of a hosts
 * file that name hosts on a white list. The table of codes serves only the short label; the other
 * text functions choose or build a key and leave the wording to GetLanguageText. The hosts search
 * takes the text line by line, strips comments, splits the rest into words and compares the names
 * after the address with the patterns. Nothing is kept between calls; the brand's list is fetched
 * anew by each search that needs it.
 */
#include "curavel/network_result_texts.h"

#include <algorithm>

#include "curavel/brand_info_wrapper.h"
#include "curavel/ui/common/ui_text.h"

namespace curavel {

namespace {

// One row of the table below. The codes run downwards with gaps (-23 is followed by -25), so a row
// cannot be found by computing an index from the code, and the lookup compares row by row.
struct NetError {
  int32_t code;
  // Stored without the "ERR_" prefix, which NetErrorToShortString puts in front; a label that
  // already had it would show it twice.
  const char* label;
};

// The network stack's error list.
constexpr NetError kNetErrors[] = {
      {-1, "IO_PENDING"},
      {-2, "FAILED"},
      {-3, "ABORTED"},
      {-4, "INVALID_ARGUMENT"},
      {-5, "INVALID_HANDLE"},
      {-6, "FILE_NOT_FOUND"},
      {-7, "TIMED_OUT"},
      {-8, "FILE_TOO_BIG"},
      {-9, "UNEXPECTED"},
      {-10, "ACCESS_DENIED"},
      {-11, "NOT_IMPLEMENTED"},
      {-12, "INSUFFICIENT_RESOURCES"},
      {-13, "OUT_OF_MEMORY"},
      {-14, "UPLOAD_FILE_CHANGED"},
      {-15, "SOCKET_NOT_CONNECTED"},
      {-16, "FILE_EXISTS"},
      {-17, "FILE_PATH_TOO_LONG"},
      {-18, "FILE_NO_SPACE"},
      {-19, "FILE_VIRUS_INFECTED"},
      {-20, "BLOCKED_BY_CLIENT"},
      {-21, "NETWORK_CHANGED"},
      {-22, "BLOCKED_BY_ADMINISTRATOR"},
      {-23, "SOCKET_IS_CONNECTED"},
      {-25, "UPLOAD_STREAM_REWIND_NOT_SUPPORTED"},
      {-26, "CONTEXT_SHUT_DOWN"},
      {-27, "BLOCKED_BY_RESPONSE"},
      {-29, "CLEARTEXT_NOT_PERMITTED"},
      {-30, "BLOCKED_BY_CSP"},
      {-31, "H2_OR_QUIC_REQUIRED"},
      {-32, "BLOCKED_BY_ORB"},
      {-100, "CONNECTION_CLOSED"},
      {-101, "CONNECTION_RESET"},
      {-102, "CONNECTION_REFUSED"},
      {-103, "CONNECTION_ABORTED"},
      {-104, "CONNECTION_FAILED"},
      {-105, "NAME_NOT_RESOLVED"},
      {-106, "INTERNET_DISCONNECTED"},
      {-107, "SSL_PROTOCOL_ERROR"},
      {-108, "ADDRESS_INVALID"},
      {-109, "ADDRESS_UNREACHABLE"},
      {-110, "SSL_CLIENT_AUTH_CERT_NEEDED"},
      {-111, "TUNNEL_CONNECTION_FAILED"},
      {-112, "NO_SSL_VERSIONS_ENABLED"},
      {-113, "SSL_VERSION_OR_CIPHER_MISMATCH"},
      {-114, "SSL_RENEGOTIATION_REQUESTED"},
      {-115, "PROXY_AUTH_UNSUPPORTED"},
      {-117, "BAD_SSL_CLIENT_AUTH_CERT"},
      {-118, "CONNECTION_TIMED_OUT"},
      {-119, "HOST_RESOLVER_QUEUE_TOO_LARGE"},
      {-120, "SOCKS_CONNECTION_FAILED"},
      {-121, "SOCKS_CONNECTION_HOST_UNREACHABLE"},
      {-122, "ALPN_NEGOTIATION_FAILED"},
      {-123, "SSL_NO_RENEGOTIATION"},
      {-124, "WINSOCK_UNEXPECTED_WRITTEN_BYTES"},
      {-125, "SSL_DECOMPRESSION_FAILURE_ALERT"},
      {-126, "SSL_BAD_RECORD_MAC_ALERT"},
      {-127, "PROXY_AUTH_REQUESTED"},
      {-130, "PROXY_CONNECTION_FAILED"},
      {-131, "MANDATORY_PROXY_CONFIGURATION_FAILED"},
      {-133, "PRECONNECT_MAX_SOCKET_LIMIT"},
      {-134, "SSL_CLIENT_AUTH_PRIVATE_KEY_ACCESS_DENIED"},
      {-135, "SSL_CLIENT_AUTH_CERT_NO_PRIVATE_KEY"},
      {-136, "PROXY_CERTIFICATE_INVALID"},
      {-137, "NAME_RESOLUTION_FAILED"},
      {-138, "NETWORK_ACCESS_DENIED"},
      {-139, "TEMPORARILY_THROTTLED"},
      {-140, "HTTPS_PROXY_TUNNEL_RESPONSE_REDIRECT"},
      {-141, "SSL_CLIENT_AUTH_SIGNATURE_FAILED"},
      {-142, "MSG_TOO_BIG"},
      {-145, "WS_PROTOCOL_ERROR"},
      {-147, "ADDRESS_IN_USE"},
      {-148, "SSL_HANDSHAKE_NOT_COMPLETED"},
      {-149, "SSL_BAD_PEER_PUBLIC_KEY"},
      {-150, "SSL_PINNED_KEY_NOT_IN_CERT_CHAIN"},
      {-151, "CLIENT_AUTH_CERT_TYPE_UNSUPPORTED"},
      {-153, "SSL_DECRYPT_ERROR_ALERT"},
      {-154, "WS_THROTTLE_QUEUE_TOO_LARGE"},
      {-156, "SSL_SERVER_CERT_CHANGED"},
      {-159, "SSL_UNRECOGNIZED_NAME_ALERT"},
      {-160, "SOCKET_SET_RECEIVE_BUFFER_SIZE_ERROR"},
      {-161, "SOCKET_SET_SEND_BUFFER_SIZE_ERROR"},
      {-162, "SOCKET_RECEIVE_BUFFER_SIZE_UNCHANGEABLE"},
      {-163, "SOCKET_SEND_BUFFER_SIZE_UNCHANGEABLE"},
      {-164, "SSL_CLIENT_AUTH_CERT_BAD_FORMAT"},
      {-166, "ICANN_NAME_COLLISION"},
      {-167, "SSL_SERVER_CERT_BAD_FORMAT"},
      {-168, "CT_STH_PARSING_FAILED"},
      {-169, "CT_STH_INCOMPLETE"},
      {-170, "UNABLE_TO_REUSE_CONNECTION_FOR_PROXY_AUTH"},
      {-171, "CT_CONSISTENCY_PROOF_PARSING_FAILED"},
      {-172, "SSL_OBSOLETE_CIPHER"},
      {-173, "WS_UPGRADE"},
      {-174, "READ_IF_READY_NOT_IMPLEMENTED"},
      {-176, "NO_BUFFER_SPACE"},
      {-177, "SSL_CLIENT_AUTH_NO_COMMON_ALGORITHMS"},
      {-178, "EARLY_DATA_REJECTED"},
      {-179, "WRONG_VERSION_ON_EARLY_DATA"},
      {-180, "TLS13_DOWNGRADE_DETECTED"},
      {-181, "SSL_KEY_USAGE_INCOMPATIBLE"},
      {-182, "INVALID_ECH_CONFIG_LIST"},
      {-183, "ECH_NOT_NEGOTIATED"},
      {-184, "ECH_FALLBACK_CERTIFICATE_INVALID"},
      {-200, "CERT_COMMON_NAME_INVALID"},
      {-201, "CERT_DATE_INVALID"},
      {-202, "CERT_AUTHORITY_INVALID"},
      {-203, "CERT_CONTAINS_ERRORS"},
      {-204, "CERT_NO_REVOCATION_MECHANISM"},
      {-205, "CERT_UNABLE_TO_CHECK_REVOCATION"},
      {-206, "CERT_REVOKED"},
      {-207, "CERT_INVALID"},
      {-208, "CERT_WEAK_SIGNATURE_ALGORITHM"},
      {-210, "CERT_NON_UNIQUE_NAME"},
      {-211, "CERT_WEAK_KEY"},
      {-212, "CERT_NAME_CONSTRAINT_VIOLATION"},
      {-213, "CERT_VALIDITY_TOO_LONG"},
      {-214, "CERTIFICATE_TRANSPARENCY_REQUIRED"},
      {-215, "CERT_SYMANTEC_LEGACY"},
      {-217, "CERT_KNOWN_INTERCEPTION_BLOCKED"},
      {-219, "CERT_END"},
      {-300, "INVALID_URL"},
      {-301, "DISALLOWED_URL_SCHEME"},
      {-302, "UNKNOWN_URL_SCHEME"},
      {-303, "INVALID_REDIRECT"},
      {-310, "TOO_MANY_REDIRECTS"},
      {-311, "UNSAFE_REDIRECT"},
      {-312, "UNSAFE_PORT"},
      {-320, "INVALID_RESPONSE"},
      {-321, "INVALID_CHUNKED_ENCODING"},
      {-322, "METHOD_NOT_SUPPORTED"},
      {-323, "UNEXPECTED_PROXY_AUTH"},
      {-324, "EMPTY_RESPONSE"},
      {-325, "RESPONSE_HEADERS_TOO_BIG"},
      {-327, "PAC_SCRIPT_FAILED"},
      {-328, "REQUEST_RANGE_NOT_SATISFIABLE"},
      {-329, "MALFORMED_IDENTITY"},
      {-330, "CONTENT_DECODING_FAILED"},
      {-331, "NETWORK_IO_SUSPENDED"},
      {-332, "SYN_REPLY_NOT_RECEIVED"},
      {-333, "ENCODING_CONVERSION_FAILED"},
      {-334, "UNRECOGNIZED_FTP_DIRECTORY_LISTING_FORMAT"},
      {-336, "NO_SUPPORTED_PROXIES"},
      {-337, "HTTP2_PROTOCOL_ERROR"},
      {-338, "INVALID_AUTH_CREDENTIALS"},
      {-339, "UNSUPPORTED_AUTH_SCHEME"},
      {-340, "ENCODING_DETECTION_FAILED"},
      {-341, "MISSING_AUTH_CREDENTIALS"},
      {-342, "UNEXPECTED_SECURITY_LIBRARY_STATUS"},
      {-343, "MISCONFIGURED_AUTH_ENVIRONMENT"},
      {-344, "UNDOCUMENTED_SECURITY_LIBRARY_STATUS"},
      {-345, "RESPONSE_BODY_TOO_BIG_TO_DRAIN"},
      {-346, "RESPONSE_HEADERS_MULTIPLE_CONTENT_LENGTH"},
      {-347, "INCOMPLETE_HTTP2_HEADERS"},
      {-348, "PAC_NOT_IN_DHCP"},
      {-349, "RESPONSE_HEADERS_MULTIPLE_CONTENT_DISPOSITION"},
      {-350, "RESPONSE_HEADERS_MULTIPLE_LOCATION"},
      {-351, "HTTP2_SERVER_REFUSED_STREAM"},
      {-352, "HTTP2_PING_FAILED"},
      {-354, "CONTENT_LENGTH_MISMATCH"},
      {-355, "INCOMPLETE_CHUNKED_ENCODING"},
      {-356, "QUIC_PROTOCOL_ERROR"},
      {-357, "RESPONSE_HEADERS_TRUNCATED"},
      {-358, "QUIC_HANDSHAKE_FAILED"},
      {-360, "HTTP2_INADEQUATE_TRANSPORT_SECURITY"},
      {-361, "HTTP2_FLOW_CONTROL_ERROR"},
      {-362, "HTTP2_FRAME_SIZE_ERROR"},
      {-363, "HTTP2_COMPRESSION_ERROR"},
      {-364, "PROXY_AUTH_REQUESTED_WITH_NO_CONNECTION"},
      {-365, "HTTP_1_1_REQUIRED"},
      {-366, "PROXY_HTTP_1_1_REQUIRED"},
      {-367, "PAC_SCRIPT_TERMINATED"},
      {-370, "INVALID_HTTP_RESPONSE"},
      {-371, "CONTENT_DECODING_INIT_FAILED"},
      {-372, "HTTP2_RST_STREAM_NO_ERROR_RECEIVED"},
      {-375, "TOO_MANY_RETRIES"},
      {-376, "HTTP2_STREAM_CLOSED"},
      {-379, "HTTP_RESPONSE_CODE_FAILURE"},
      {-380, "QUIC_CERT_ROOT_NOT_KNOWN"},
      {-381, "QUIC_GOAWAY_REQUEST_CAN_BE_RETRIED"},
      {-382, "TOO_MANY_ACCEPT_CH_RESTARTS"},
      {-383, "INCONSISTENT_IP_ADDRESS_SPACE"},
      {-384, "CACHED_IP_ADDRESS_SPACE_BLOCKED_BY_PRIVATE_NETWORK_ACCESS_POLICY"},
      {-385, "BLOCKED_BY_PRIVATE_NETWORK_ACCESS_CHECKS"},
      {-400, "CACHE_MISS"},
      {-401, "CACHE_READ_FAILURE"},
      {-402, "CACHE_WRITE_FAILURE"},
      {-403, "CACHE_OPERATION_NOT_SUPPORTED"},
      {-404, "CACHE_OPEN_FAILURE"},
      {-405, "CACHE_CREATE_FAILURE"},
      {-406, "CACHE_RACE"},
      {-407, "CACHE_CHECKSUM_READ_FAILURE"},
      {-408, "CACHE_CHECKSUM_MISMATCH"},
      {-409, "CACHE_LOCK_TIMEOUT"},
      {-410, "CACHE_AUTH_FAILURE_AFTER_READ"},
      {-411, "CACHE_ENTRY_NOT_SUITABLE"},
      {-412, "CACHE_DOOM_FAILURE"},
      {-413, "CACHE_OPEN_OR_CREATE_FAILURE"},
      {-501, "INSECURE_RESPONSE"},
      {-502, "NO_PRIVATE_KEY_FOR_CERT"},
      {-503, "ADD_USER_CERT_FAILED"},
      {-504, "INVALID_SIGNED_EXCHANGE"},
      {-505, "INVALID_WEB_BUNDLE"},
      {-506, "TRUST_TOKEN_OPERATION_FAILED"},
      {-507, "TRUST_TOKEN_OPERATION_SUCCESS_WITHOUT_SENDING_REQUEST"},
      {-601, "FTP_FAILED"},
      {-602, "FTP_SERVICE_UNAVAILABLE"},
      {-603, "FTP_TRANSFER_ABORTED"},
      {-604, "FTP_FILE_BUSY"},
      {-605, "FTP_SYNTAX_ERROR"},
      {-606, "FTP_COMMAND_NOT_SUPPORTED"},
      {-607, "FTP_BAD_COMMAND_SEQUENCE"},
      {-701, "PKCS12_IMPORT_BAD_PASSWORD"},
      {-702, "PKCS12_IMPORT_FAILED"},
      {-703, "IMPORT_CA_CERT_NOT_CA"},
      {-704, "IMPORT_CERT_ALREADY_EXISTS"},
      {-705, "IMPORT_CA_CERT_FAILED"},
      {-706, "IMPORT_SERVER_CERT_FAILED"},
      {-707, "PKCS12_IMPORT_INVALID_MAC"},
      {-708, "PKCS12_IMPORT_INVALID_FILE"},
      {-709, "PKCS12_IMPORT_UNSUPPORTED"},
      {-710, "KEY_GENERATION_FAILED"},
      {-712, "PRIVATE_KEY_EXPORT_FAILED"},
      {-713, "SELF_SIGNED_CERT_GENERATION_FAILED"},
      {-714, "CERT_DATABASE_CHANGED"},
      {-716, "CERT_VERIFIER_CHANGED"},
      {-800, "DNS_MALFORMED_RESPONSE"},
      {-801, "DNS_SERVER_REQUIRES_TCP"},
      {-802, "DNS_SERVER_FAILED"},
      {-803, "DNS_TIMED_OUT"},
      {-804, "DNS_CACHE_MISS"},
      {-805, "DNS_SEARCH_EMPTY"},
      {-806, "DNS_SORT_ERROR"},
      {-808, "DNS_SECURE_RESOLVER_HOSTNAME_RESOLUTION_FAILED"},
      {-809, "DNS_NAME_HTTPS_ONLY"},
      {-810, "DNS_REQUEST_CANCELLED"},
      {-811, "DNS_NO_MATCHING_SUPPORTED_ALPN"},
      {-812, "DICTIONARY_LOAD_FAILED"},
};

// Written out instead of using isspace, which depends on the locale and is undefined for negative
// char values, such as bytes above 0x7F where char is signed. '\r' has to be in the set, as it is
// what remains at the end of a line from a CRLF file.
bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Moves only the ends of the view and copies nothing, so the result points into the caller's text
// and lives no longer than it. Text made only of white space gives an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Changes just A to Z, without regard to the locale: 'C' is 67, and 67 - 65 + 97 = 99 is 'c'.
// Digits, dots and the bytes of non-ASCII characters pass through as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string NetErrorToShortString(int32_t code) {
  // 0 has no row in the table, so without this line success would be reported as unknown.
  if (code == 0) return "OK";
  // The first row with the code wins, so a second row for the same code would never be seen. -105
  // gives "ERR_NAME_NOT_RESOLVED".
  for (const NetError& e : kNetErrors)
    if (e.code == code) return std::string("ERR_") + e.label;
  // Reached by positive codes and by the gaps in the table, such as -24.
  return "ERR_<unknown>";
}

std::string GetNetErrorText(int32_t code) {
  // The minus sign stays in the key: -105 asks for "IDS_NETWORK_NET_ERROR_-105", and the language
  // texts have to use the same form. The code is not checked against the table, so one without a
  // row is looked up as well.
  return GetLanguageText("IDS_NETWORK_NET_ERROR_" + std::to_string(code));
}

// Only 3 and 4 have a text of their own. The other values, 0 included, share the null text, so a
// new factor shows that text until it gets a branch here.
std::string GetNetworkFactorResultText(uint8_t factor) {
  if (factor == 3) return GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_FACTOR_RESULT_CROSS_ISP");
  if (factor == 4)
    return GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_FACTOR_RESULT_CROSS_BORDER");
  return GetNetworkFactorNullText();
}

// Separate from the function above so that a caller without a factor can get the same text as one
// with an unlisted factor.
std::string GetNetworkFactorNullText() {
  return GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_FACTOR_RESULT_NULL");
}

std::string GetConnectSlowTitleText() {
  // Looked up on each call and not cached here.
  return GetLanguageText("STRING_TAB_EXCEPTION_DIAGNOSIS_NETWORK_CONNECT_RESULT_SLOW_TITLE");
}

// Tells whether host lies below the pattern's domain, at whatever depth and without regard to
// ASCII case. For "*.b.c" both "a.b.c" and "X.A.B.C" match, while "b.c" itself does not.
bool MatchesWhiteListPattern(std::string_view host, std::string_view pattern) {
  // A pattern without the leading "*." matches nothing, not even a host spelled exactly like it,
  // so a plain name in the white list has no effect.
  if (!pattern.starts_with("*.")) return false;
  // Drops the star but keeps the dot, which forces the match to start at a label: for "*.b.c" the
  // suffix is ".b.c", and "xxb.c" fails because its last four characters are "xb.c".
  std::string_view suffix = pattern.substr(1);
  // The host must be longer than the suffix, so that something stands before the dot. The check
  // also has to come before the subtraction below, which would wrap around for a shorter host.
  if (host.size() <= suffix.size()) return false;
  std::string_view tail = host.substr(host.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i)
    if (Lower(tail[i]) != Lower(suffix[i])) return false;
  return true;
}

// Returns the matching lines in file order, each without its comment and outer white space but
// with its inner spacing unchanged. Repeated lines are returned repeatedly, and an empty white
// list gives an empty result. With "*.b.c" listed, "  addr a.b.c # note" comes back as "addr
// a.b.c".
std::vector<std::string> FindHostsEntries(std::string_view hosts_text,
                                          const std::vector<std::string>& white_list) {
  std::vector<std::string> result;
  size_t pos = 0;
  // The comparison includes the end, so text that ends in a newline gives one more, empty line,
  // which is skipped. The loop ends because the last line sets pos to size + 1; setting it to size
  // would repeat that empty line for ever.
  while (pos <= hosts_text.size()) {
    size_t nl = hosts_text.find('\n', pos);
    std::string_view line = hosts_text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Moved on before the line is examined, because each continue below goes straight back to the
    // loop's test and would otherwise read the same line again.
    pos = nl == std::string_view::npos ? hosts_text.size() + 1 : nl + 1;
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    size_t hash = line.find('#');
    // Trimmed a second time, since the blanks between the last name and the '#' are now at the
    // end. Without it they would be part of the returned line.
    if (hash != std::string_view::npos) line = Trim(line.substr(0, hash));
    if (line.empty()) continue;
    // Views into hosts_text, made anew for each line; only the accepted line is copied.
    std::vector<std::string_view> words;
    size_t i = 0;
    // Runs of blanks and tabs count as one separator, so columns aligned with several of them do
    // not produce empty words.
    while (i < line.size()) {
      while (i < line.size() && IsAsciiSpace(line[i])) ++i;
      size_t start = i;
      while (i < line.size() && !IsAsciiSpace(line[i])) ++i;
      if (i > start) words.push_back(line.substr(start, i - start));
    }
    // The first word is the address, so a line with just one word names no host.
    if (words.size() < 2) continue;
    bool matched = false;
    // Starts at 1 to leave the address out of the comparison. One line can give several names to
    // an address, and a single match is enough: the break leaves the inner loop and the test of
    // matched ends the outer one, so the line is added once.
    for (size_t w = 1; w < words.size() && !matched; ++w)
      for (const std::string& pattern : white_list)
        if (MatchesWhiteListPattern(words[w], pattern)) {
          matched = true;
          break;
        }
    // Copies the view into a string, so the result stays valid after the caller's text is gone.
    if (matched) result.emplace_back(line);
  }
  return result;
}

std::vector<std::string> FindHostsEntriesForBrandDomains(std::string_view hosts_text) {
  // Taken from the geo configuration that is current at the time of the call, so a later change
  // applies to the next search. The instance is used without a null check and therefore has to
  // exist by then.
  std::vector<std::string> white_list =
      BrandInfoWrapper::GetInstance()->GetCurrentGeoConfig().domain_white_list;
  return FindHostsEntries(hosts_text, white_list);
}

}  // namespace curavel
