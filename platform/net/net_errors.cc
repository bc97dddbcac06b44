#include "net/net_errors.h"

#include <netdb.h>

#include <cerrno>

namespace net {

std::string ErrorToShortString(int error) {
  switch (error) {
    case OK:
      return "OK";
#define NET_ERROR(name, value) \
  case value:                  \
    return "ERR_" #name;
#include "net/net_error_list.h"
#undef NET_ERROR
  }
  return std::to_string(error);
}

std::string ErrorToString(int error) { return "net::" + ErrorToShortString(error); }

Error MapSystemError(int os_error) {
  switch (os_error) {
    case 0:
      return OK;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
      return ERR_IO_PENDING;
    case EACCES:
    case EPERM:
      return ERR_ACCESS_DENIED;
    case ENETDOWN:
      return ERR_INTERNET_DISCONNECTED;
    case ETIMEDOUT:
      return ERR_TIMED_OUT;
    case ECONNRESET:
    case ENETRESET:
    case EPIPE:
      return ERR_CONNECTION_RESET;
    case ECONNABORTED:
      return ERR_CONNECTION_ABORTED;
    case ECONNREFUSED:
      return ERR_CONNECTION_REFUSED;
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case EAFNOSUPPORT:
      return ERR_ADDRESS_UNREACHABLE;
    case EADDRNOTAVAIL:
      return ERR_ADDRESS_INVALID;
    case EADDRINUSE:
      return ERR_ADDRESS_IN_USE;
    case EMSGSIZE:
      return ERR_MSG_TOO_BIG;
    case ENOTCONN:
      return ERR_SOCKET_NOT_CONNECTED;
    case EINVAL:
      return ERR_INVALID_ARGUMENT;
    case EBADF:
      return ERR_INVALID_HANDLE;
    case ENOENT:
      return ERR_FILE_NOT_FOUND;
    case ECANCELED:
      return ERR_ABORTED;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
      return ERR_INSUFFICIENT_RESOURCES;
    case ENOMEM:
      return ERR_OUT_OF_MEMORY;
    case ENOSYS:
    case EOPNOTSUPP:
    case ENOPROTOOPT:
      return ERR_NOT_IMPLEMENTED;
    case EFBIG:
      return ERR_FILE_TOO_BIG;
    default:
      return ERR_FAILED;
  }
}

Error MapConnectError(int os_error) {
  switch (os_error) {
    case EACCES:
    case EPERM:
      return ERR_NETWORK_ACCESS_DENIED;
    case ETIMEDOUT:
      return ERR_CONNECTION_TIMED_OUT;
    default: {
      Error e = MapSystemError(os_error);
      return e == ERR_FAILED ? ERR_CONNECTION_FAILED : e;
    }
  }
}

Error MapNameLookupError(int gai_error) {
  switch (gai_error) {
    case 0:
      return OK;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return ERR_NAME_NOT_RESOLVED;
    default:
      return ERR_NAME_RESOLUTION_FAILED;
  }
}

}  // namespace net
