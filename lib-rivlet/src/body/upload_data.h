// Feeds a request body to Rivlet through the four provider functions. Runs
// on the executor thread; a read that cannot be answered from data at hand
// waits in a task there, never inside the read function.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "async/executor.h"
#include "async/oneshot.h"
#include "lib-rivlet/src/body/mod.h"
#include "rivlet/rivlet.h"

namespace rivlet {

class UploadBodyProvider {
 public:
  // The state and the sending end of the request's upload-end one-shot.
  static std::pair<UploadBodyProvider*, zc::async::OneshotSender<UrlRequest>> create(
      zc::async::Handle scheduler, RivletBody body, CancelFlag cancel_flag);

  // Makes the Rivlet handle, with the state as its client context.
  Cronet_UploadDataProviderPtr make_handle();

  // Closes a provider that Rivlet never got to use (the request did not
  // start): releases everything and destroys the handle.
  static void close_unused(Cronet_UploadDataProviderPtr provider);

  static std::int64_t length(Cronet_UploadDataProviderPtr self);
  static void read(Cronet_UploadDataProviderPtr self, Cronet_UploadDataSinkPtr sink, Cronet_BufferPtr buffer);
  static void rewind(Cronet_UploadDataProviderPtr self, Cronet_UploadDataSinkPtr sink);
  static void close(Cronet_UploadDataProviderPtr self);

 private:
  UploadBodyProvider(zc::async::Handle scheduler, RivletBody body, CancelFlag flag,
                     zc::async::OneshotReceiver<UrlRequest> end)
      : scheduler_(std::move(scheduler)),
        body_(std::move(body)),
        cancel_flag_(std::move(flag)),
        end_receiver_(std::move(end)) {}

  static zc::async::Task<> read_task(UploadBodyProvider* p, Cronet_UploadDataSinkPtr sink,
                                     Cronet_BufferPtr buffer, std::size_t filled, bool chunked);
  // Copies from `leftover_` into the buffer; returns the new fill.
  std::size_t copy_leftover(char* data, std::size_t size, std::size_t filled);
  // Frees the state and destroys the handle.
  void close_self();

  zc::async::Handle scheduler_;
  RivletBody body_;
  CancelFlag cancel_flag_;
  std::optional<zc::async::OneshotReceiver<UrlRequest>> end_receiver_;
  UrlRequest request_;
  // The tail of the last chunk: the chunk and how much of it was copied.
  Chunk leftover_;
  std::size_t leftover_pos_ = 0;
  bool chunked_ = true;
  Cronet_UploadDataProviderPtr handle_ = nullptr;
  std::string error_text_;
};

}  // namespace rivlet
