#ifndef COMPONENTS_CRONET_SIMPLE_URL_REQUEST_PARAMS_H_
#define COMPONENTS_CRONET_SIMPLE_URL_REQUEST_PARAMS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/gurl.h"

namespace zel {

class SimpleUrlRequestClient;

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// One HTTP request for the request layer. The layer copies it; the
// time-outs are the layer's (SimpleUrlRequestLimits).
struct SimpleUrlRequestParams {
  net::GURL url;
  std::string method;   // empty: GET
  std::string body;     // sent as it is when not empty
  std::string referer;  // sent as "Referer" after the headers
  bool unread_flag_1 = true;  // not read by the layer
  bool unread_flag_2 = true;  // not read by the layer
  bool allow_redirect = true;
  bool dedicated_context = false;
  bool test_request = false;
  int32_t test_network = 0;
  uint32_t receive_speed_limit = 0;  // bytes per second, 0 = unthrottled
  bool unread_flag_3 = false;        // not read by the layer
  bool use_shared_proxy = false;
  // False: body chunks reach the client's OnReadData only; the result keeps
  // no body (a download that only counts bytes), so no body limit applies.
  bool keep_body = true;
  // The caller ends the request on a time-out of its own (the speed test, a
  // download given its total time): the layer's whole-request deadline does
  // not apply. The idle time-out still does.
  bool own_timeout = false;
  HeaderPairs headers;
  std::weak_ptr<SimpleUrlRequestClient> client;
};

}  // namespace zel

#endif  // COMPONENTS_CRONET_SIMPLE_URL_REQUEST_PARAMS_H_
