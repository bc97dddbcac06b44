// Any text: the quick reader either leaves it to the full parser or hands a
// handler exactly the events nlohmann's parser hands it (values, keys, the
// text of a fraction), reads it only where the full parser accepts it, and
// stops where the handler refuses just as the full parser does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/common/plain_json_reader.h"

namespace {

using nlohmann::json;
using record_reader::FastRead;

// Writes every event down; refuses the event after the first `allowed`.
class Recorder : public nlohmann::json_sax<json> {
 public:
  explicit Recorder(size_t allowed) : allowed_(allowed) {}

  bool null() override { return Event("n"); }
  bool boolean(bool v) override { return Event(v ? "t" : "f"); }
  bool number_integer(number_integer_t v) override { return Event("i" + std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Event("u" + std::to_string(v)); }
  bool number_float(number_float_t v, const string_t& text) override {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return Event("d" + std::to_string(bits) + " " + text);
  }
  bool string(string_t& v) override { return Event("s" + v); }
  bool binary(binary_t&) override { return Event("binary"); }
  bool start_object(std::size_t n) override { return Event("{" + std::to_string(n)); }
  bool key(string_t& k) override { return Event("k" + k); }
  bool end_object() override { return Event("}"); }
  bool start_array(std::size_t n) override { return Event("[" + std::to_string(n)); }
  bool end_array() override { return Event("]"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    events.push_back("error");
    return false;
  }

  std::vector<std::string> events;

 protected:
  bool Event(std::string e) {
    events.push_back(std::move(e));
    return events.size() <= allowed_;
  }

 private:
  size_t allowed_;
};

// The same, taking the quick reader's views of keys and strings.
class ViewRecorder : public Recorder {
 public:
  using Recorder::Recorder;
  bool string_text(std::string_view v) { return Event("s" + std::string(v)); }
  bool key_text(std::string_view k) { return Event("k" + std::string(k)); }
};

// The quick reader's answer, the same through both kinds of handler.
FastRead Quick(std::string_view text, size_t allowed, std::vector<std::string>* events) {
  Recorder copies(allowed);
  FastRead read = record_reader::ReadPlainJson(text, &copies);
  ViewRecorder views(allowed);
  if (record_reader::ReadPlainJson(text, &views) != read || views.events != copies.events) __builtin_trap();
  *events = std::move(copies.events);
  return read;
}

bool Full(std::string_view text, size_t allowed, std::vector<std::string>* events) {
  Recorder full(allowed);
  bool ok = json::sax_parse(text.begin(), text.end(), &full);
  *events = std::move(full.events);
  return ok;
}

void Check(std::string_view text, size_t allowed) {
  std::vector<std::string> quick, full;
  FastRead read = Quick(text, allowed, &quick);
  if (read == FastRead::kUnsure) return;
  bool ok = Full(text, allowed, &full);
  if (quick != full) __builtin_trap();
  if (ok != (read == FastRead::kRead)) __builtin_trap();
  if (read == FastRead::kRefused && (full.empty() || full.back() == "error")) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Check(text, std::numeric_limits<size_t>::max());
  // Refused partway: at a place the text picks, and at the first event.
  Check(text, size % 7);
  Check(text, 0);
  return 0;
}
