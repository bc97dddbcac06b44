/*
 * Joins the tail reader and the tag parser behind a C interface that writes into the caller's
 * buffer. The buffer is written only once the value is known to fit.
 */
#include "pegwell.h"

#include <cstring>
#include <string>
#include <vector>

#include "pe_tag.h"

extern "C" int PEGWELL_CDECL ReadPETag(const char* path, char* out, int out_size) {
  if (path == nullptr || out == nullptr || out_size <= 0) return -1;
  std::vector<uint8_t> tail;
  if (pegwell::ReadFileTail(path, tail) != 0) return 0;
  std::optional<std::string> value = pegwell::ParsePETag(tail.data(), tail.size());
  if (!value) return 0;
  // Equality is refused too, because the terminator needs a byte: "abc" needs out_size 4.
  if (value->size() >= static_cast<std::size_t>(out_size)) return -2;
  std::memcpy(out, value->data(), value->size());
  out[value->size()] = '\0';
  return static_cast<int>(value->size());
}

Cpegwell::Cpegwell() = default;

namespace {
Cpegwell& Unchanged(Cpegwell& self) { return self; }
}  // namespace

Cpegwell& Cpegwell::operator=(const Cpegwell&) { return Unchanged(*this); }
Cpegwell& Cpegwell::operator=(Cpegwell&&) { return Unchanged(*this); }

int npegwell = 0;

int fnpegwell() { return 0; }
