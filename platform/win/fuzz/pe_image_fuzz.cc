// Input: a whole image file. Headers, resources, the version resource and the
// embedded signature are read as the product-name and signer lookups read
// them; nothing may read outside the input.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "win/authenticode.h"
#include "win/pe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly sized copy, so reads past the file show under the sanitizers.
  std::vector<uint8_t> file(data, data + size);
  std::optional<win::PeImage> image = win::PeImage::Parse(file);
  if (!image) return 0;
  for (const win::PeSection& s : image->sections()) (void)image->RvaToOffset(s.virtual_address, s.raw_size);
  if (std::optional<std::span<const uint8_t>> resource = image->FindResource(win::kRtVersion)) {
    std::vector<uint8_t> block(resource->begin(), resource->end());
    if (std::optional<win::VersionInfo> info = win::VersionInfo::Parse(block)) {
      for (uint32_t translation : info->Translations()) {
        char path[64];
        std::snprintf(path, sizeof(path), "\\StringFileInfo\\%04x%04x\\ProductName", translation & 0xffff,
                      translation >> 16);
        (void)info->QueryString(path);
      }
      std::vector<uint8_t> fixed;
      (void)info->QueryValue("\\", &fixed);
    }
  }
  if (std::optional<std::vector<uint8_t>> signature = win::ReadEmbeddedSignature(file)) {
    if (std::unique_ptr<win::CryptMsg> message = win::CryptMsg::Decode(*signature)) {
      for (uint32_t i = 0; i <= message->SignerCount(); ++i) (void)win::GetSignerNameFromCryptMsg(*message, i);
    }
  }
  return 0;
}
