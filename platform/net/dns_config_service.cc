/*
 * Reads the name servers on a pool worker and brings them back to the asking sequence as
 * endpoints. The worker's part captures nothing of the service, so it can run on after the service
 * is gone; only the reply looks at the service, through a weak pointer.
 */
#include "net/dns_config_service.h"

#include "base/thread_pool.h"
#include "net/dns_config.h"

namespace net {

SystemDnsConfigService::SystemDnsConfigService() = default;
SystemDnsConfigService::~SystemDnsConfigService() = default;

bool SystemDnsConfigService::ReadConfigOnce(Callback callback) {
  auto weak = weak_factory_.GetWeakPtr();
  return base::ThreadPool::PostTaskAndReplyWithResult(
      base::Location("ReadConfigOnce"), base::TaskTraits(base::MayBlock()),
      base::OnceCallback<std::vector<IPEndPoint>()>([] {
        std::vector<IPEndPoint> servers;
        for (const IPAddress& address : ReadSystemDnsConfig().nameservers) {
          servers.emplace_back(address, 53);
        }
        return servers;
      }),
      base::OnceCallback<void(std::vector<IPEndPoint>)>(
          [weak, callback = std::move(callback)](std::vector<IPEndPoint> servers) mutable {
            // Runs on the asking sequence. A dead pointer means that the service was destroyed
            // after asking, and the callback goes unused.
            if (weak) std::move(callback).Run(std::move(servers));
          }));
}

}  // namespace net
