/*
 * Builds the list of graphics adapters from sysfs: the names under class/drm are filtered and
 * sorted, then each card's links and id files are read. An unreadable entry does not drop the
 * card; it leaves an empty driver, a zero id or the node name as address.
 */
#include "plugins/system_info/common/drm_cards.h"

#include <unistd.h>

#include <algorithm>

#include "plugins/system_info/common/text_file.h"

namespace zel::sysinfo {

namespace {

// Takes one link level only, so "../../0000:01:00.0" gives "0000:01:00.0". readlink adds no
// terminator, hence the explicit length; failure gives an empty string.
std::string LinkBaseName(const std::string& link) {
  char target[4096];
  ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
  if (n <= 0) return {};
  std::string path(target, static_cast<size_t>(n));
  while (!path.empty() && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Accepts "card0" and "card10"; "card" is too short and "card0-DP-1" fails at the dash.
bool IsCardName(const std::string& name) {
  if (name.size() <= 4 || name.compare(0, 4, "card") != 0) return false;
  return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

uint32_t ReadHexId(const std::string& path) {
  uint64_t value = 0;
  return ParseUint64(ReadFirstLine(path), &value, 16) ? static_cast<uint32_t>(value) : 0;
}

}  // namespace

std::string BusAddressOfDrmNode(const std::string& sys_root, const std::string& node) {
  std::string address = LinkBaseName(sys_root + "/class/drm/" + node + "/device");
  return address.empty() ? node : address;
}

std::vector<DrmCard> ListDrmCards(const std::string& sys_root) {
  std::vector<std::string> names = ListDirectory(sys_root + "/class/drm");
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !IsCardName(n); }),
              names.end());
  // Shorter names first, so card2 comes before card10.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<DrmCard> cards;
  for (const std::string& name : names) {
    std::string base = sys_root + "/class/drm/" + name + "/device";
    DrmCard card;
    card.name = name;
    card.bus_address = BusAddressOfDrmNode(sys_root, name);
    card.driver = LinkBaseName(base + "/driver");
    card.vendor_id = ReadHexId(base + "/vendor");
    card.device_id = ReadHexId(base + "/device");
    // An address equal to the name means the device link gave nothing, so no bus device stands
    // behind the card.
    card.software = card.bus_address == name || card.driver == "vkms" || card.driver == "vgem" ||
                    card.driver == "simpledrm" || card.driver == "simple-framebuffer";
    card.luid = LuidForDevice(card.bus_address);
    cards.push_back(std::move(card));
  }
  return cards;
}

}  // namespace zel::sysinfo
