#ifndef COMPONENTS_CRONET_SIMPLE_URL_REQUEST_H_
#define COMPONENTS_CRONET_SIMPLE_URL_REQUEST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/task_runner.h"
#include "base/weak_ptr.h"
#include "components/cronet/simple_url_request_client.h"
#include "components/cronet/simple_url_request_context.h"
#include "components/cronet/simple_url_request_params.h"
#include "net/url_request.h"

namespace zel {

class SimpleUrlRequestManager;

// The callbacks the manager binds to every request.
struct SimpleUrlRequestCallbacks {
  std::function<void(int32_t id)> completion;
  std::function<void(int32_t status, const HeaderPairs& headers, const std::string& info,
                     int32_t id)>
      response;
  // The chunk is valid during the call only.
  std::function<void(std::string_view chunk, int64_t received_bytes, int32_t id)> data;
};

// What the network stack tells about a redirect or a response head.
struct SimpleUrlResponseRecord {
  std::string url;  // new location; empty for a response
  int32_t status_code = 0;
  std::string status_text;
  bool was_cached = false;
  std::string negotiated_protocol;
  std::string proxy_server;
  int64_t received_bytes = 0;
};

// One request of the layer. Lives on the manager thread, owns the network
// stack's request and collects everything into its result.
class SimpleUrlRequest {
 public:
  SimpleUrlRequest(SimpleUrlRequestManager* manager,
                   scoped_refptr<base::SingleThreadTaskRunner> runner);
  virtual ~SimpleUrlRequest();
  SimpleUrlRequest(const SimpleUrlRequest&) = delete;
  SimpleUrlRequest& operator=(const SimpleUrlRequest&) = delete;

  virtual void Init(const SimpleUrlRequestParams& params);
  virtual void Start();
  virtual void Cancel();
  virtual void SetId(int32_t id) { id_ = id; }
  virtual std::shared_ptr<SimpleUrlRequestClient> GetClient() const { return params_.client.lock(); }
  virtual void SetContext(std::shared_ptr<SimpleUrlRequestContext> context) {
    context_ = std::move(context);
  }
  virtual const std::shared_ptr<SimpleUrlRequestContext>& context() const { return context_; }
  virtual SimpleUrlRequestCallbacks& GetCallbacks() { return callbacks_; }
  virtual const SimpleUrlRequestResult* GetResult() const { return &result_; }
  virtual int32_t GetId() const { return id_; }

  // Network-stack events, on the manager thread.
  virtual void OnReceivedRedirect(const SimpleUrlResponseRecord& record,
                                  const net::HttpHeaderList& headers);
  virtual void OnResponseStarted(const SimpleUrlResponseRecord& record,
                                 const net::HttpHeaderList& headers);
  virtual void OnReadCompleted(std::shared_ptr<std::vector<char>> buffer, int bytes_read,
                               int64_t received_bytes);
  virtual void OnSSLCertificateError(int net_error, const net::SSLInfo& ssl_info, bool fatal);
  virtual void OnSucceeded(int64_t received_bytes);
  virtual void OnError(int net_error, int quic_error, const std::string& error_text,
                       int64_t received_bytes);
  virtual void OnCanceled();
  virtual void OnMetricsCollected(const net::RequestMetrics& metrics);
  virtual void OnConnected(const std::string& remote_ip, int remote_port);
  // Runs where the stack asks; answers a proxy's challenge with the
  // context's credentials.
  void OnAuthChallenge(net::AuthHandle* handle, const net::AuthChallengeInfo& info);

  const SimpleUrlRequestParams& params() const { return params_; }
  // Destroys the network request without a notification.
  void DropNetworkRequest() { url_request_.reset(); }

 protected:
  // Head handling shared by both kinds; `info` goes to the response callback.
  void HandleResponseStarted(const SimpleUrlResponseRecord& record,
                             const net::HttpHeaderList& headers, const std::string& info,
                             int read_size);
  // Takes the bytes of a read; false when the request went away meanwhile.
  bool HandleReadCompleted(const std::shared_ptr<std::vector<char>>& buffer, int bytes_read,
                           int64_t received_bytes);
  void ReadNext();
  void Complete();
  // Whether the network stack writes the body straight into the result and
  // reads report it in place; the throttled kind reads into its buffer.
  virtual bool ReadsInPlace() const { return params_.keep_body; }
  void OnReadInPlace(const char* data, int bytes_read, int64_t received_bytes);
  void HandleReadInPlace(const char* data, int bytes_read, int64_t received_bytes);
  void ReserveBody(const net::HttpHeaderList& headers);
  bool OnManagerThread() const { return runner_->BelongsToCurrentThread(); }
  void PostToSelf(const char* location, std::function<void(SimpleUrlRequest*)> task,
                  base::TimeDelta delay = base::TimeDelta());
  net::URLRequest* url_request() const { return url_request_.get(); }
  const SimpleUrlRequestResult& result() const { return result_; }

 private:
  class Forwarder;

  SimpleUrlRequestManager* manager_;
  scoped_refptr<base::SingleThreadTaskRunner> runner_;
  int32_t id_ = 0;
  SimpleUrlRequestParams params_;
  SimpleUrlRequestResult result_;
  std::shared_ptr<SimpleUrlRequestContext> context_;
  std::unique_ptr<Forwarder> forwarder_;
  std::unique_ptr<net::URLRequest> url_request_;
  SimpleUrlRequestCallbacks callbacks_;
  std::shared_ptr<std::vector<char>> read_buffer_;
  int read_size_ = 0;
  size_t last_chunk_size_ = 0;
  size_t body_read_ = 0;  // bytes of the body that reads have reported

  base::WeakPtrFactory<SimpleUrlRequest> weak_factory_{this};
};

}  // namespace zel

#endif  // COMPONENTS_CRONET_SIMPLE_URL_REQUEST_H_
