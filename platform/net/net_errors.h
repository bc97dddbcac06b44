#ifndef NET_NET_ERRORS_H_
#define NET_NET_ERRORS_H_

#include <string>

namespace net {

// Network error numbers: 0 is success, everything else is negative.
enum Error : int {
  OK = 0,
#define NET_ERROR(name, value) ERR_##name = value,
#include "net/net_error_list.h"
#undef NET_ERROR
};

// "net::ERR_NAME_NOT_RESOLVED"; "net::<n>" for numbers not in the list.
std::string ErrorToString(int error);
// "ERR_NAME_NOT_RESOLVED", "OK" for 0.
std::string ErrorToShortString(int error);

// errno of a socket call to a network error (0 gives OK).
Error MapSystemError(int os_error);
// As MapSystemError, for the outcome of connect(): a time-out is a connect
// time-out and an unspecific failure a failed connection.
Error MapConnectError(int os_error);
// getaddrinfo's return value: "no such name" answers give
// ERR_NAME_NOT_RESOLVED, every other failure ERR_NAME_RESOLUTION_FAILED.
Error MapNameLookupError(int gai_error);

}  // namespace net

#endif  // NET_NET_ERRORS_H_
