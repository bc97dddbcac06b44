#ifndef COMPONENTS_CRONET_SIMPLE_URL_REQUEST_SPEED_RESTRICTION_H_
#define COMPONENTS_CRONET_SIMPLE_URL_REQUEST_SPEED_RESTRICTION_H_

#include <cstdint>

#include "components/cronet/simple_url_request.h"

namespace zel {

// A request that reads about a quarter of its receive limit at a time, a
// quarter of a second apart.
class SimpleUrlRequestSpeedRestriction : public SimpleUrlRequest {
 public:
  static constexpr base::TimeDelta kReadInterval = base::Milliseconds(250);

  using SimpleUrlRequest::SimpleUrlRequest;

  void OnResponseStarted(const SimpleUrlResponseRecord& record,
                         const net::HttpHeaderList& headers) override;
  void OnReadCompleted(std::shared_ptr<std::vector<char>> buffer, int bytes_read,
                       int64_t received_bytes) override;

  uint32_t read_size() const { return read_size_; }

 protected:
  bool ReadsInPlace() const override { return false; }

 private:
  uint32_t read_size_ = 0;
};

}  // namespace zel

#endif  // COMPONENTS_CRONET_SIMPLE_URL_REQUEST_SPEED_RESTRICTION_H_
