/*
 * Turns EDID blocks, sysfs connector directories and X server outputs into a list of screens with
 * name, size, refresh rate and adapter. GetScreens picks the path: RandR when the sources ask for
 * it and a display opens, otherwise the DRM connectors. Both paths hand the raw EDID bytes to
 * GetMonitorName, which goes through EdidHardwareId and its header check before it reads a
 * descriptor.
 */
#include "plugins/system_info/system_info/display_win.h"

#include <algorithm>
#include <cstdio>

#include "base/logging.h"
#include "plugins/system_info/common/drm_cards.h"
#include "plugins/system_info/common/text_file.h"
#include "plugins/system_info/system_info/gpu_win.h"

#if defined(ZEL_HAVE_XRANDR)
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#endif

namespace zel::plugin::system_info {

namespace {

uint8_t Byte(const std::string& data, size_t i) { return static_cast<uint8_t>(data[i]); }

// The gate for the fixed offsets used below: once it passes, the block holds at least 128 bytes.
// Byte itself does not check its index.
bool HasEdidHeader(const std::string& edid) {
  static const uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  if (edid.size() < 128) return false;
  for (size_t i = 0; i < 8; ++i) {
    if (Byte(edid, i) != kHeader[i]) return false;
  }
  return true;
}

}  // namespace

// The maker is stored high byte first, the product low byte first. Bytes 1E 6D 09 5B give maker
// 0x1E6D, whose five-bit groups 7, 19 and 13 are G, S and M, and product 0x5B09, so the result is
// GSM5B09. The top maker bit is masked off.
std::string EdidHardwareId(const std::string& edid) {
  if (!HasEdidHeader(edid)) return {};
  // Three five-bit letters, 1 = 'A'. Values outside 1..26 come out as the
  // neighbouring characters ('@', '[' .. '_'), as the monitor reports them.
  uint16_t maker = static_cast<uint16_t>(Byte(edid, 8) << 8 | Byte(edid, 9));
  char text[16];
  std::snprintf(text, sizeof(text), "%c%c%c%04X", '@' + ((maker >> 10) & 0x1F), '@' + ((maker >> 5) & 0x1F),
                '@' + (maker & 0x1F), Byte(edid, 10) | Byte(edid, 11) << 8);
  return text;
}

std::string GetMonitorName(const std::string& edid) {
  std::string result = kUnknownDisplay;
  // An empty block returns quietly; only a non-empty one that fails the header check is logged.
  if (edid.empty()) return result;
  std::string hardware_id = EdidHardwareId(edid);
  if (hardware_id.empty()) {
    LOG(INFO) << "get edid failed";
    return result;
  }
  result = hardware_id;
  auto printable = [](uint8_t c) { return c > 0x20 && c <= 0x7E; };
  // A junk descriptor can still hold printable bytes; a descriptor whose
  // text reads as a name (no stray byte inside it, only padding after it)
  // wins over an earlier one that does not.
  std::string first_text;
  // The four 18-byte slots end before byte 126, inside the 128 bytes that a non-empty hardware id
  // guarantees. A slot that holds a timing has a nonzero pixel clock in its first two bytes and is
  // skipped.
  for (size_t offset : {54u, 72u, 90u, 108u}) {
    // A display descriptor starts with two zero bytes; byte 2 is reserved
    // and some monitors set it.
    if (Byte(edid, offset) != 0 || Byte(edid, offset + 1) != 0 || Byte(edid, offset + 3) != 0xFC) continue;
    // Thirteen bytes of text after the tag and its reserved byte. Leading
    // padding is stepped over; the text ends at a line feed or NUL; stray
    // control and high bytes are dropped.
    size_t pos = offset + 5;
    const size_t end = offset + 18;
    while (pos < end && !printable(Byte(edid, pos))) ++pos;
    std::string name;
    bool stray = false;
    // Counts dropped bytes; they mark the text as stray only once a printable byte follows. So
    // VX2458 padded with 0xA0 stays a proper name, while AC, 0xFF, ME is marked at the M.
    size_t stray_run = 0;
    for (; pos < end; ++pos) {
      uint8_t c = Byte(edid, pos);
      if (c == 0x0A || c == 0x00) break;
      if (c >= 0x20 && c <= 0x7E) {
        name.push_back(static_cast<char>(c));
        if (stray_run != 0) stray = true;
      } else {
        ++stray_run;
      }
    }
    // After the end only padding: blanks, line feeds, NULs.
    for (size_t rest = pos + (pos < end ? 1 : 0); rest < end && !stray; ++rest) {
      // Text after the terminator counts against the descriptor: DELL, a line feed, then P2419H
      // gives DELL, but only as a fallback.
      uint8_t c = Byte(edid, rest);
      stray = !(c == ' ' || c == 0x0A || c == 0x00);
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // A blank or junk-only descriptor does not end the search.
    if (name.empty()) continue;
    if (!stray) return name;
    if (first_text.empty()) first_text = name;
  }
  if (!first_text.empty()) return first_text;
  return result;
}

// Pixel clock divided by the pixels of a whole frame, blanking included, rounded to the nearest
// hertz. A clock of 14850 is 148500000 Hz; over 2200 x 1125 = 2475000 pixels that gives 60.
int32_t EdidRefreshRate(const std::string& edid) {
  if (!HasEdidHeader(edid)) return 0;
  size_t d = 54;
  uint32_t clock_10khz = Byte(edid, d) | Byte(edid, d + 1) << 8;
  // A zero clock marks the slot as a display descriptor, not a timing.
  if (clock_10khz == 0) return 0;
  // The upper four bits of each size sit in a shared byte, active in the high nibble and blanking
  // in the low one. With 0x80, 0x18 and 0x71, active is 0x780 = 1920 and blanking 0x118 = 280.
  uint32_t h_active = Byte(edid, d + 2) | (Byte(edid, d + 4) & 0xF0) << 4;
  uint32_t h_blank = Byte(edid, d + 3) | (Byte(edid, d + 4) & 0x0F) << 8;
  uint32_t v_active = Byte(edid, d + 5) | (Byte(edid, d + 7) & 0xF0) << 4;
  uint32_t v_blank = Byte(edid, d + 6) | (Byte(edid, d + 7) & 0x0F) << 8;
  uint64_t pixels = static_cast<uint64_t>(h_active + h_blank) * (v_active + v_blank);
  if (pixels == 0) return 0;
  return static_cast<int32_t>((static_cast<uint64_t>(clock_10khz) * 10000 + pixels / 2) / pixels);
}

std::optional<sysinfo::DrmMode> DeviceCurrentMode(const std::string& card, uint32_t connector_id) {
  return sysinfo::ReadDrmCurrentMode("/dev/dri/" + card, connector_id);
}

std::vector<ScreenInfo> ScreensFromDrm(const std::string& sys_root, const DrmCurrentModeSource& current) {
  std::vector<ScreenInfo> screens;
  std::vector<sysinfo::DrmCard> cards = sysinfo::ListDrmCards(sys_root);
  std::vector<std::string> names = sysinfo::ListDirectory(sys_root + "/class/drm");
  // The first screen kept becomes the primary one, so the order must not depend on how the
  // directory is listed. It is plain byte order: DP-10 comes before DP-2, and DP-2 before eDP-1.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    size_t dash = name.find('-');
    if (!name.starts_with("card") || dash == std::string::npos) continue;
    std::string dir = sys_root + "/class/drm/" + name;
    if (sysinfo::ReadFirstLine(dir + "/status") != "connected") continue;
    if (sysinfo::ReadFirstLine(dir + "/enabled") != "enabled") continue;  // not on the desktop
    std::string mode = sysinfo::ReadFirstLine(dir + "/modes");
    size_t x = mode.find('x');
    uint64_t width = 0;
    uint64_t height = 0;
    if (x == std::string::npos || !sysinfo::ParseUint64(mode.substr(0, x), &width)) {
      LOG(INFO) << "get display settings failed, device " << name;
      break;
    }
    std::string rest = mode.substr(x + 1);
    // Only the leading digits are the height, so a suffix as in 1920x1080i is dropped.
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    sysinfo::ParseUint64(rest.substr(0, digits), &height);
    std::string edid = sysinfo::ReadTextFile(dir + "/edid").value_or(std::string());
    ScreenInfo screen;
    screen.device_name = name.substr(dash + 1);
    screen.is_primary = screens.empty();
    screen.width = static_cast<uint32_t>(width);
    screen.height = static_cast<uint32_t>(height);
    screen.refresh_rate_hz_current = EdidRefreshRate(edid);
    std::string card_name = name.substr(0, dash);
    uint64_t connector_id = 0;
    // An empty callback, or a missing, zero or too large id, leaves the preferred mode in place.
    // The upper bound keeps the cast to 32 bits from turning a large id into a different one.
    if (current && sysinfo::ParseUint64(sysinfo::ReadFirstLine(dir + "/connector_id"), &connector_id) &&
        connector_id != 0 && connector_id <= UINT32_MAX) {
      if (std::optional<sysinfo::DrmMode> mode = current(card_name, static_cast<uint32_t>(connector_id))) {
        screen.width = mode->width;
        screen.height = mode->height;
        screen.refresh_rate_hz_current = mode->refresh_hz;
      }
    }
    for (const sysinfo::DrmCard& card : cards) {
      if (card.name == card_name) screen.connected_adapter_model = AdapterDescription(card);
    }
    screen.hardware_id = GetMonitorName(edid);
    screens.push_back(std::move(screen));
  }
  return screens;
}

// An empty list differs from nullopt: the server was reached but gave no usable output, and
// GetScreens then does not fall back to DRM.
std::optional<std::vector<ScreenInfo>> ScreensFromRandr(const std::string& adapter_model) {
#if defined(ZEL_HAVE_XRANDR)
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  std::vector<ScreenInfo> screens;
  Window root = DefaultRootWindow(display);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  RROutput primary = XRRGetOutputPrimary(display, root);
  Atom edid_atom = XInternAtom(display, "EDID", True);
  for (int i = 0; resources && i < resources->noutput; ++i) {
    RROutput output = resources->outputs[i];
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
    if (!info) continue;
    // A connected output without a CRTC is not showing anything, so it is no screen.
    if (info->connection == RR_Connected && info->crtc) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc);
      if (crtc) {
        ScreenInfo screen;
        screen.device_name = std::string(info->name, static_cast<size_t>(info->nameLen));
        screen.is_primary = output == primary;
        screen.width = crtc->width;
        screen.height = crtc->height;
        for (int m = 0; m < resources->nmode; ++m) {
          const XRRModeInfo& mode = resources->modes[m];
          if (mode.id == crtc->mode && mode.hTotal && mode.vTotal) {
            screen.refresh_rate_hz_current = static_cast<int32_t>(
                (static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal)) + 0.5);
          }
        }
        screen.connected_adapter_model = adapter_model;
        std::string edid;
        if (edid_atom != None) {
          Atom type;
          int format = 0;
          unsigned long items = 0;
          unsigned long after = 0;
          unsigned char* data = nullptr;
          // The length is in 32-bit units: 64 asks for up to 256 bytes, the base block and one
          // extension.
          if (XRRGetOutputProperty(display, output, edid_atom, 0, 64, False, False, AnyPropertyType, &type, &format,
                                   &items, &after, &data) == Success &&
              data) {
            // The item count equals the byte count only for format 8. The data is freed for other
            // formats too.
            if (format == 8) edid.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
          }
        }
        screen.hardware_id = GetMonitorName(edid);
        screens.push_back(std::move(screen));
        XRRFreeCrtcInfo(crtc);
      }
    }
    XRRFreeOutputInfo(info);
  }
  if (resources) XRRFreeScreenResources(resources);
  XCloseDisplay(display);
  // A plain X session sets no primary output: the first screen is, as on
  // the DRM path.
  if (!screens.empty() && std::none_of(screens.begin(), screens.end(), [](const ScreenInfo& s) { return s.is_primary; }))
    screens.front().is_primary = true;
  return screens;
#else
  (void)adapter_model;
  return std::nullopt;
#endif
}

std::vector<ScreenInfo> GetScreens(const MachineSources& sources) {
  if (sources.use_randr) {
    std::string adapter_model;
    // Outputs are not matched to cards on the RandR path, so the first non-software card stands
    // for each screen; with none, the model stays empty.
    for (const sysinfo::DrmCard& card : sysinfo::ListDrmCards(sources.roots.sys)) {
      if (!card.software) {
        adapter_model = AdapterDescription(card);
        break;
      }
    }
    if (auto screens = ScreensFromRandr(adapter_model)) return *screens;
  }
  return ScreensFromDrm(sources.roots.sys);
}

}  // namespace zel::plugin::system_info
