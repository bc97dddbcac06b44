#include "components/cronet/simple_url_request_speed_restriction.h"

namespace zel {

void SimpleUrlRequestSpeedRestriction::OnResponseStarted(const SimpleUrlResponseRecord& record,
                                                         const net::HttpHeaderList& headers) {
  if (!OnManagerThread()) {
    PostToSelf("OnResponseStarted", [record, headers](SimpleUrlRequest* self) {
      self->OnResponseStarted(record, headers);
    });
    return;
  }
  const uint32_t limit = params().receive_speed_limit;
  read_size_ = limit != 0 ? limit / 4 + 1 : 16385;
  HandleResponseStarted(record, headers,
                        record.negotiated_protocol + "#" + result().remote_ip,
                        static_cast<int>(read_size_));
}

void SimpleUrlRequestSpeedRestriction::OnReadCompleted(std::shared_ptr<std::vector<char>> buffer,
                                                       int bytes_read, int64_t received_bytes) {
  if (!OnManagerThread()) {
    PostToSelf("OnReadCompleted", [buffer, bytes_read, received_bytes](SimpleUrlRequest* self) {
      self->OnReadCompleted(buffer, bytes_read, received_bytes);
    });
    return;
  }
  if (!HandleReadCompleted(buffer, bytes_read, received_bytes)) return;
  if (params().receive_speed_limit == 0) {
    ReadNext();
    return;
  }
  PostToSelf("OnReadCompleted", [](SimpleUrlRequest* self) {
    static_cast<SimpleUrlRequestSpeedRestriction*>(self)->ReadNext();
  }, kReadInterval);
}

}  // namespace zel
