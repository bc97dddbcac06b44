/*
 * Turns the bytes of a minidump into a ParsedMinidump. ParseMinidump checks the header, walks the
 * stream directory, copies out each stream's bytes and decodes them by type; names, contexts,
 * stacks and CodeView records are then fetched from the whole file, because their offsets count
 * from its start and not from the stream's. The helpers at the top do the bounds checks and answer
 * false on a range that does not fit. One bad record gives up the whole dump: the caller gets
 * nullopt, not a partial result.
 */
#include "crash/minidump_reader.h"

#include <cstring>

namespace crash {
namespace {

// Copies with memcpy because a record may lie at any alignment. The offset is compared first so
// that the subtraction cannot wrap, and no sum is formed that a huge offset could overflow.
template <typename T>
bool ReadAt(std::string_view bytes, uint64_t offset, T* out) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  memcpy(out, bytes.data() + offset, sizeof(T));
  return true;
}

// A size of zero is accepted at an offset up to and including the end, and gives an empty string;
// a zeroed descriptor therefore passes.
bool Slice(std::string_view bytes, const md::LocationDescriptor& loc, std::string* out) {
  if (loc.rva > bytes.size() || bytes.size() - loc.rva < loc.data_size) return false;
  out->assign(bytes.data() + loc.rva, loc.data_size);
  return true;
}

// Decodes a length-prefixed UTF-16 string into UTF-8. The length counts bytes, not units, so an
// odd one is refused; the terminating NUL is neither counted nor required.
bool ReadString(std::string_view bytes, uint32_t rva, std::string* out) {
  uint32_t length = 0;
  if (!ReadAt(bytes, rva, &length) || length % 2 != 0) return false;
  uint64_t start = uint64_t{rva} + 4;
  if (start > bytes.size() || bytes.size() - start < length) return false;
  out->clear();
  // Builds a unit from two bytes, low byte first, so the text needs no alignment and the host's
  // byte order does not matter.
  auto unit = [&](uint32_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[start + i]) |
                                 (static_cast<unsigned char>(bytes[start + i + 1]) << 8));
  };
  for (uint32_t i = 0; i < length; i += 2) {
    uint32_t c = unit(i);
    // A high surrogate counts only with a low one right after it. For D83D DE00 this gives 0x10000
    // + (0x3D << 10) + 0x200 = 0x1F600, and i moves past the second unit.
    if (c >= 0xD800 && c <= 0xDBFF && i + 2 < length && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      // 0x1F600 comes out as F0 9F 98 80: the top 3 bits, then three groups of 6.
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace

// A stream type may occur more than once: list entries add up across the streams, while for single
// records such as the exception the last one stays.
std::optional<ParsedMinidump> ParseMinidump(std::string_view bytes) {
  ParsedMinidump d;
  if (!ReadAt(bytes, 0, &d.header) || d.header.signature != md::kSignature ||
      (d.header.version & 0xffff) != md::kVersion)
    return std::nullopt;
  for (uint32_t i = 0; i < d.header.number_of_streams; ++i) {
    md::Directory entry;
    // The sum is 64-bit, so a directory offset near 4 GiB does not wrap back into the file.
    if (!ReadAt(bytes, uint64_t{d.header.stream_directory_rva} + i * sizeof(entry), &entry))
      return std::nullopt;
    d.streams.push_back(entry);
    const md::LocationDescriptor& loc = entry.location;
    std::string data;
    // Done before the switch, so even a stream of unknown type must lie inside the file.
    if (!Slice(bytes, loc, &data)) return std::nullopt;
    switch (entry.stream_type) {
      case md::kThreadListStream: {
        uint32_t count = 0;
        // ReadAt has shown that 4 bytes are there, so the subtraction holds. Dividing the space,
        // not multiplying the count, avoids overflow: a 100-byte stream has room for 96 / 48 = 2
        // threads.
        if (!ReadAt(std::string_view(data), 0, &count) ||
            (data.size() - 4) / sizeof(md::Thread) < count)
          return std::nullopt;
        for (uint32_t t = 0; t < count; ++t) {
          ParsedMinidump::ThreadEntry e;
          ReadAt(std::string_view(data), 4 + t * sizeof(md::Thread), &e.thread);
          // A context of another size, such as the empty one of a thread without registers, is no
          // error; e.context just stays unset.
          if (e.thread.thread_context.data_size == sizeof(md::ContextAmd64)) {
            md::ContextAmd64 c;
            if (!ReadAt(bytes, e.thread.thread_context.rva, &c)) return std::nullopt;
            e.context = c;
          }
          if (!Slice(bytes, e.thread.stack.memory, &e.stack)) return std::nullopt;
          d.threads.push_back(std::move(e));
        }
        break;
      }
      case md::kModuleListStream: {
        uint32_t count = 0;
        if (!ReadAt(std::string_view(data), 0, &count) ||
            (data.size() - 4) / sizeof(md::Module) < count)
          return std::nullopt;
        for (uint32_t m = 0; m < count; ++m) {
          ParsedMinidump::ModuleEntry e;
          ReadAt(std::string_view(data), 4 + m * sizeof(md::Module), &e.module);
          // Both the name and the CodeView record are looked up in the whole file. A module
          // without a build id has a zero-sized record, which Slice accepts, but the name is
          // required.
          if (!ReadString(bytes, e.module.module_name_rva, &e.name) ||
              !Slice(bytes, e.module.cv_record, &e.cv_record))
            return std::nullopt;
          d.modules.push_back(std::move(e));
        }
        break;
      }
      case md::kMemoryListStream: {
        uint32_t count = 0;
        if (!ReadAt(std::string_view(data), 0, &count) ||
            (data.size() - 4) / sizeof(md::MemoryDescriptor) < count)
          return std::nullopt;
        for (uint32_t m = 0; m < count; ++m) {
          md::MemoryDescriptor desc;
          ReadAt(std::string_view(data), 4 + m * sizeof(desc), &desc);
          // The copy is thrown away; Slice is called for its bounds check, and only the descriptor
          // is kept.
          std::string ignored;
          if (!Slice(bytes, desc.memory, &ignored)) return std::nullopt;
          d.memory.push_back(desc);
        }
        break;
      }
      case md::kExceptionStream: {
        md::ExceptionStream e;
        if (!ReadAt(std::string_view(data), 0, &e)) return std::nullopt;
        d.exception = e;
        break;
      }
      case md::kSystemInfoStream: {
        md::SystemInfo s;
        if (!ReadAt(std::string_view(data), 0, &s)) return std::nullopt;
        d.system_info = s;
        if (!ReadString(bytes, s.csd_version_rva, &d.csd_version)) return std::nullopt;
        break;
      }
      case md::kMiscInfoStream: {
        md::MiscInfo m;
        if (!ReadAt(std::string_view(data), 0, &m)) return std::nullopt;
        d.misc_info = m;
        break;
      }
      case md::kMemoryInfoListStream: {
        md::MemoryInfoListHeader h;
        // The entry size is tested against the record first, which also rules out a division by
        // zero below. The header size is tested against the data before it is subtracted.
        if (!ReadAt(std::string_view(data), 0, &h) || h.size_of_header < sizeof(h) ||
            h.size_of_entry < sizeof(md::MemoryInfo) || h.size_of_header > data.size() ||
            (data.size() - h.size_of_header) / h.size_of_entry < h.number_of_entries)
          return std::nullopt;
        for (uint64_t m = 0; m < h.number_of_entries; ++m) {
          md::MemoryInfo info;
          // Steps by the size the file states but copies only the known fields: with 56-byte
          // entries the last 8 bytes of each are passed over.
          ReadAt(std::string_view(data), h.size_of_header + m * h.size_of_entry, &info);
          d.memory_info.push_back(info);
        }
        break;
      }
      case md::kMemory64ListStream: {
        md::Memory64ListHeader h;
        if (!ReadAt(std::string_view(data), 0, &h) ||
            (data.size() - sizeof(h)) / sizeof(md::MemoryDescriptor64) < h.number_of_memory_ranges)
          return std::nullopt;
        // The ranges' bytes lie one after another from the base, which may
        // be past 4 GiB; each must lie inside the file.
        uint64_t at = h.base_rva;
        for (uint64_t m = 0; m < h.number_of_memory_ranges; ++m) {
          md::MemoryDescriptor64 desc;
          ReadAt(std::string_view(data), sizeof(h) + m * sizeof(desc), &desc);
          // The running position is checked before each addition, so it never exceeds the file's
          // size and cannot wrap.
          if (at > bytes.size() || bytes.size() - at < desc.data_size) return std::nullopt;
          at += desc.data_size;
          d.memory64.push_back(desc);
        }
        d.memory64_base_rva = h.base_rva;
        break;
      }
      case md::kThreadInfoListStream: {
        md::ThreadInfoListHeader h;
        if (!ReadAt(std::string_view(data), 0, &h) || h.size_of_header < sizeof(h) ||
            h.size_of_entry < sizeof(md::ThreadInfo) || h.size_of_header > data.size() ||
            (data.size() - h.size_of_header) / h.size_of_entry < h.number_of_entries)
          return std::nullopt;
        for (uint32_t m = 0; m < h.number_of_entries; ++m) {
          md::ThreadInfo info;
          ReadAt(std::string_view(data), h.size_of_header + uint64_t{m} * h.size_of_entry, &info);
          d.thread_info.push_back(info);
        }
        break;
      }
      case md::kHandleDataStream: {
        md::HandleDataHeader h;
        if (!ReadAt(std::string_view(data), 0, &h) || h.size_of_header < sizeof(h) ||
            h.size_of_descriptor < sizeof(md::HandleDescriptor) || h.size_of_header > data.size() ||
            (data.size() - h.size_of_header) / h.size_of_descriptor < h.number_of_descriptors)
          return std::nullopt;
        for (uint32_t m = 0; m < h.number_of_descriptors; ++m) {
          ParsedMinidump::HandleEntry e;
          ReadAt(std::string_view(data), h.size_of_header + uint64_t{m} * h.size_of_descriptor, &e.handle);
          // An rva of zero means the handle has no such name, and the string stays empty; any
          // other value must lead to a readable string.
          if ((e.handle.type_name_rva && !ReadString(bytes, e.handle.type_name_rva, &e.type_name)) ||
              (e.handle.object_name_rva && !ReadString(bytes, e.handle.object_name_rva, &e.object_name)))
            return std::nullopt;
          d.handles.push_back(std::move(e));
        }
        break;
      }
      default:
        break;
    }
  }
  return d;
}

}  // namespace crash
