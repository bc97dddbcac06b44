#ifndef NET_DNS_CONFIG_SERVICE_H_
#define NET_DNS_CONFIG_SERVICE_H_

#include <vector>

#include "base/callback.h"
#include "base/weak_ptr.h"
#include "net/ip_address.h"

namespace net {

// The system DNS configuration service: reads resolv.conf on a pool worker
// that may block and answers on the asking sequence with the name servers,
// port 53 each, in file order. Destroying the service drops a pending answer.
// Needs the process thread pool.
class SystemDnsConfigService {
 public:
  using Callback = base::OnceCallback<void(std::vector<IPEndPoint>)>;

  SystemDnsConfigService();
  ~SystemDnsConfigService();
  SystemDnsConfigService(const SystemDnsConfigService&) = delete;
  SystemDnsConfigService& operator=(const SystemDnsConfigService&) = delete;

  // One read per call; false when the pool refused the work (no answer then).
  bool ReadConfigOnce(Callback callback);

 private:
  base::WeakPtrFactory<SystemDnsConfigService> weak_factory_{this};
};

}  // namespace net

#endif  // NET_DNS_CONFIG_SERVICE_H_
