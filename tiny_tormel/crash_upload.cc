/*
 * Sends one crash dump to the collecting service as a single multipart form post. The record's
 * texts are first turned into one run of form parts, which becomes the head of a MultipartBody;
 * the dump is then attached as the file part. Preparing the body opens the dump, so an unusable
 * file ends the upload before anything is posted. The status of the answer alone decides the
 * result.
 */
#include "tiny_tormel/crash_upload.h"

#include <filesystem>
#include <string_view>

#include "tiny_tormel/multipart_body.h"
#include "tiny_tormel/os_version.h"
#include "tiny_tormel/tormel_http.h"
#include "tiny_tormel/usage_report.h"

namespace tormel {
namespace {

void AddField(std::string& out, std::string_view name, std::string_view value) {
  // Line breaks would let a value open parts of its own.
  std::string clean;
  clean.reserve(value.size());
  for (char c : value) {
    if (c != '\r' && c != '\n') clean += c;
  }
  // A value that was null, empty or only line breaks goes out as one space: "\r\n" becomes " ".
  if (clean.empty()) clean.push_back(' ');
  out += "--";
  out += kMultipartBoundary;
  out += "\r\nContent-Disposition: form-data; name=\"";
  out += name;
  out += "\"\r\n\r\n";
  out += clean;
  out += "\r\n";
}

// Building a string_view from a null pointer is undefined, so null becomes an empty view.
std::string_view Text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

}  // namespace

std::string BuildCrashFormFields(const TormelCrashInfo& info) {
  std::string out;
  AddField(out, "aid", std::to_string(info.aid));
  AddField(out, "device_id", Text(info.device_id));
  AddField(out, "user_id", Text(info.user_id));
  AddField(out, "app_version", Text(info.app_version));
  AddField(out, "app_minor_version", Text(info.app_minor_version));
  AddField(out, "timestamp", "");
  AddField(out, "process_type", Text(info.process_type));
  AddField(out, "channel", Text(info.channel));
  AddField(out, "scene", Text(info.scene));
  AddField(out, "build_id", Text(info.build_id));
  AddField(out, "session_id", Text(info.session_id));
  AddField(out, "context", Text(info.context));
  AddField(out, "extra_context", "");
  AddField(out, "metrics", Text(info.metrics));
  AddField(out, "log_type", "pc_crash");
  AddField(out, "os", "windows");
  AddField(out, "os_version", GetOsVersionString());
  AddField(out, "tormel_version", kTormelVersion);
  return out;
}

bool UploadCrashDump(const TormelCrashInfo& info) {
  if (!info.endpoint || !info.dump_path || !info.device_id || info.aid <= 0) return false;
  std::string url = std::string(info.endpoint) + kCrashUploadPath;
  MultipartBody body;
  body.SetFormText(BuildCrashFormFields(info));
  // The path is taken as UTF-8, whatever the platform's narrow encoding is.
  body.SetFilePart(std::filesystem::path(std::u8string_view(
                       reinterpret_cast<const char8_t*>(info.dump_path))),
                   "multipart/form-data", "upload_file_minidump");
  if (!body.Prepare()) return false;
  TormelHttpResponse response;
  PostMultipart(url, body, response);
  // Other success codes, such as 200, count as failed.
  return response.status_code == 204;
}

}  // namespace tormel
