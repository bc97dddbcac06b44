/*
 * Holds the process-wide UI state behind static functions: theme tables, language texts, DPI,
 * control creators, windows, posted tasks and timers. Startup cleans up the directories, empties
 * the tables and refills them from the theme's global.xml and the language file; lookups then read
 * those tables. With an event loop, tasks are posted to it and a single steady timer wakes for the
 * earliest due entry. Headless or without a loop, tasks wait in a queue and time moves only
 * through AdvanceTime. The state has no lock, so calls must not overlap between threads.
 */
#include "ui/global_manager.h"

#include <asio.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "base/logging.h"
#include "ui/box.h"
#include "ui/window.h"

namespace ui {
namespace {

// Relies on resources_path already ending in a slash, which Startup ensures: "res/" with theme
// "dark" gives "res/dark/", and an empty theme gives "res/".
std::string ThemePathOf(const StartupOptions& options) {
  const std::string& theme = options.theme_dir;
  return options.resources_path + (theme.empty() ? std::string() : theme + "/");
}

struct State {
  bool started = false;
  StartupOptions options;
  std::string language;
  // Looked up by views: pages ask for texts by literal ids, row by row, and
  // the ids share long prefixes that an ordered map compares again and again.
  struct TextIdHash {
    using is_transparent = void;
    // Together with the transparent equality, this lets find() take a string_view without building
    // a std::string.
    size_t operator()(std::string_view id) const { return std::hash<std::string_view>()(id); }
  };
  std::unordered_map<std::string, std::string, TextIdHash, std::equal_to<>> texts;
  std::map<std::string, std::string> colors;
  std::map<std::string, std::string> classes;
  // Parsed form of the entries in classes; both maps must change together, as in AddClass.
  std::map<std::string, AttributeList, std::less<>> class_lists;
  std::map<std::string, FontSpec> fonts;
  int dpi = 100;
  std::vector<CreateControlCallback> creators;
  std::deque<std::function<void()>> tasks;
  std::vector<Window*> windows;
  TimerManager timers;
  // Cached so GetThemePath can return a reference. It must be recomputed whenever options change.
  std::string theme_path = ThemePathOf(options);
  uint64_t loop_turn = 1;
  // True while the task that ends this turn is queued, so repeated LoopTurn calls post only one.
  bool turn_end_posted = false;
};

// A new turn: whatever was posted before it has run, or was dropped.
void NextTurn(State& s) {
  ++s.loop_turn;
  s.turn_end_posted = false;
}

State& S() {
  // Never deleted, so the state stays usable while other static objects are destroyed at exit.
  static auto* state = new State();
  return *state;
}

// Kept apart from State, so Startup and Shutdown leave the image loader in place.
ImageLoader& Loader() {
  static auto* loader = new ImageLoader();
  return *loader;
}

std::string ReadFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *ok = false;
    return {};
  }
  std::ostringstream out;
  out << in.rdbuf();
  *ok = true;
  return out.str();
}

// Needs theme_path to be current. A file that is absent or fails to parse adds nothing, and
// Startup still succeeds.
void LoadThemeGlobals() {
  std::string path = GlobalManager::GetThemeFile("global.xml");
  pugi::xml_document doc;
  if (!doc.load_file(path.c_str())) return;
  pugi::xml_node root = doc.document_element();
  for (pugi::xml_node node : root.children()) {
    std::string tag = node.name();
    if (tag == "TextColor" || tag == "Color") {
      GlobalManager::AddColor(node.attribute("name").as_string(), node.attribute("value").as_string());
    } else if (tag == "Class") {
      GlobalManager::AddClass(node.attribute("name").as_string(), node.attribute("value").as_string());
    } else if (tag == "Font") {
      FontSpec font;
      if (node.attribute("name")) font.family = node.attribute("name").as_string();
      font.size = node.attribute("size").as_int(12);
      font.bold = node.attribute("bold").as_bool(false);
      font.underline = node.attribute("underline").as_bool(false);
      GlobalManager::AddFont(node.attribute("id").as_string(), font);
    }
  }
}

// Visits a parent before its children, depth first. The count is read again on each pass because a
// handler may change the children.
void NotifyLanguage(Control* control) {
  if (!control) return;
  control->OnLanguageChanged();
  if (auto* box = dynamic_cast<Box*>(control)) {
    for (size_t i = 0; i < box->GetCount(); ++i) NotifyLanguage(box->GetItemAt(i));
  }
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---------------------------------------------------------------------------
// TimerManager

int TimerManager::AddTimer(std::function<void()> callback, int interval_ms, int repeat_count,
                           AliveCheck owner) {
  // 0 means no timer was made. A negative repeat count repeats until removal, because FireNext
  // counts down only positive values.
  if (!callback || repeat_count == 0) return 0;
  if (interval_ms < 0) interval_ms = 0;
  int id = ++next_id_;
  if (id <= 0) id = next_id_ = 1;
  timers_[id] = Timer{id, NowMs() + interval_ms, interval_ms, repeat_count, std::move(owner),
                      std::move(callback)};
  // The new timer may be due before the one the loop is waiting for.
  Rearm();
  return id;
}

void TimerManager::RemoveTimer(int id) {
  timers_.erase(id);
  Rearm();
}

bool TimerManager::HasTimer(int id) const { return timers_.count(id) != 0; }

void TimerManager::SetManualClock(bool manual) {
  if (manual == manual_) return;
  // Read before the flag flips, since NowMs depends on it; time then continues without a jump and
  // stored due times stay valid.
  int64_t now = NowMs();
  manual_ = manual;
  manual_now_ = now;
  // Backdates the epoch so the real clock resumes at the same reading: at now = 250 it lies
  // 250,000,000 ns in the past.
  if (!manual) epoch_ns_ = SteadyNs() - now * 1000000;
  Rearm();
}

int64_t TimerManager::NowMs() const {
  if (manual_) return manual_now_;
  // The first real reading becomes time 0; it is set lazily, hence the cast in a const method.
  if (epoch_ns_ == 0) const_cast<TimerManager*>(this)->epoch_ns_ = SteadyNs();
  return (SteadyNs() - epoch_ns_) / 1000000;
}

// Fires the earliest timer due at or before `limit`; false when none is.
bool TimerManager::FireNext(int64_t limit) {
  auto best = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    // The strict comparison keeps the first timer met when two are due at the same time.
    if (it->second.due <= limit && (best == timers_.end() || it->second.due < best->second.due)) {
      best = it;
    }
  }
  if (best == timers_.end()) return false;
  Timer& timer = best->second;
  // Manual time steps to each due time, so a callback sees its own due time as now and new timers
  // count from there.
  if (manual_ && timer.due > manual_now_) manual_now_ = timer.due;
  // A timer whose owner is gone is dropped without a call. Returning true still counts as
  // progress, so the caller's loop goes on to the next timer.
  if (timer.owner && !timer.owner()) {
    timers_.erase(best);
    return true;
  }
  int id = timer.id;
  // Copied because the callback may remove its own timer, which would destroy the function while
  // it runs.
  std::function<void()> callback = timer.callback;
  if (timer.remaining > 0) --timer.remaining;
  // A last run is erased before its callback, so HasTimer is already false inside it. Otherwise
  // the next due time builds on the old one, not on now: with a 100 ms interval, a timer due at
  // 100 but served at 130 is next due at 200.
  if (timer.remaining == 0) {
    timers_.erase(best);
  } else {
    // Never fire twice at the same instant: a zero interval waits 1 ms.
    timer.due += timer.interval > 0 ? timer.interval : 1;
  }
  (void)id;
  callback();
  return true;
}

void TimerManager::AdvanceTime(int64_t ms) {
  if (!manual_) return;
  // With a 40 ms timer added at 0, advancing by 100 fires it at 40 and 80 and leaves the clock at
  // 100. A negative step counts as 0, which still fires what is already due.
  int64_t target = manual_now_ + (ms > 0 ? ms : 0);
  while (FireNext(target)) {
    // Tasks posted by a callback finish before the next timer fires.
    GlobalManager::RunPendingTasks();
  }
  manual_now_ = target;
  GlobalManager::RunPendingTasks();
}

void TimerManager::OnLoopTimer() {
  // Taken once, so timers that fall due during the callbacks wait for the next wake-up.
  int64_t now = NowMs();
  int guard = 0;
  // The cap returns control to the loop even with a large backlog; Rearm then waits 0 ms for
  // timers still due.
  while (guard++ < 1000 && FireNext(now)) {
  }
  Rearm();
}

void TimerManager::Rearm() {
  if (manual_) return;
  asio::io_context* loop = GlobalManager::GetLoop();
  if (!loop) return;
  // Bound to the current loop on first use; Clear drops it so a later Startup can bind to another
  // loop.
  if (!loop_timer_) loop_timer_ = std::make_shared<asio::steady_timer>(*loop);
  auto* timer = static_cast<asio::steady_timer*>(loop_timer_.get());
  // A cancelled wait reports an error and its handler returns. A handler already queued may still
  // run, but it fires only timers that are due.
  timer->cancel();
  if (timers_.empty()) return;
  int64_t earliest = INT64_MAX;
  for (auto& [id, t] : timers_) earliest = std::min(earliest, t.due);
  int64_t wait = std::max<int64_t>(0, earliest - NowMs());
  timer->expires_after(std::chrono::milliseconds(wait));
  // The weak pointer does not keep the timer alive, so a handler that runs after Clear finds it
  // expired and stops.
  std::weak_ptr<void> alive = loop_timer_;
  timer->async_wait([this, alive](const std::error_code& error) {
    if (error || alive.expired()) return;
    OnLoopTimer();
  });
}

// next_id_ keeps counting, so clearing does not restart the ids.
void TimerManager::Clear() {
  timers_.clear();
  if (loop_timer_) {
    static_cast<asio::steady_timer*>(loop_timer_.get())->cancel();
    loop_timer_.reset();
  }
}

// Works on text alone and splits only at '/', so backslashes must be converted first.
// "/a/./b//../c" gives "/a/c"; a ".." with nothing left to remove is dropped, so "../x" gives "x".
std::string NormalizePath(const std::string& path) {
  // Built in place: images are resolved for every row a list builds.
  bool absolute = !path.empty() && path[0] == '/';
  std::string out;
  out.reserve(path.size());
  if (absolute) out += '/';
  // Length that ".." may not cut into: 1 for an absolute path, 0 for a relative one.
  const size_t root = out.size();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + start, end - start);
    if (part == "..") {
      if (out.size() > root) {
        size_t cut = out.rfind('/');
        // For "/a" the slash found is at 0, below root 1, so the result stays "/"; for "a/b" the
        // cut at 1 leaves "a".
        out.resize(cut == std::string::npos || cut < root ? root : cut);
      }
    } else if (!part.empty() && part != ".") {
      if (out.size() > root) out += '/';
      out.append(part);
    }
    start = end + 1;
  }
  return out;
}

// Reads name="value" pairs in order, keeping duplicates and decoding no escapes. The first
// malformed pair ends parsing, and the pairs before it are kept.
AttributeList ParseAttributeList(const std::string& list) {
  AttributeList out;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == '\n')) ++i;
    size_t eq = list.find('=', i);
    if (eq == std::string::npos) break;
    std::string key = list.substr(i, eq - i);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    size_t q = eq + 1;
    while (q < list.size() && list[q] == ' ') ++q;
    if (q >= list.size()) break;
    char quote = list[q];
    if (quote != '"' && quote != '\'') break;
    // Only the opening kind of quote closes a value, so 'a "b"' yields a "b".
    size_t close = list.find(quote, q + 1);
    if (close == std::string::npos) break;
    out.emplace_back(std::move(key), list.substr(q + 1, close - q - 1));
    i = close + 1;
  }
  return out;
}

// ---------------------------------------------------------------------------
// GlobalManager

bool GlobalManager::Startup(const std::string& resources_path, CreateControlCallback callback,
                            const std::string& theme_dir, const std::string& language_dir,
                            asio::io_context* loop) {
  StartupOptions options;
  options.resources_path = resources_path;
  options.create_control = std::move(callback);
  options.theme_dir = theme_dir;
  options.language_dir = language_dir;
  options.loop = loop;
  return Startup(options);
}

// Can be called again to change theme: tables and timers are reset, while the window list and
// queued tasks remain. It returns true even if the theme or language file is absent.
bool GlobalManager::Startup(const StartupOptions& options) {
  State& s = S();
  s.options = options;
  for (std::string* dir : {&s.options.resources_path, &s.options.theme_dir, &s.options.language_dir}) {
    for (char& c : *dir) {
      if (c == '\\') c = '/';
    }
    while (dir != &s.options.resources_path && !dir->empty() && dir->back() == '/') dir->pop_back();
  }
  if (!s.options.resources_path.empty() && s.options.resources_path.back() != '/') {
    s.options.resources_path += '/';
  }
  // Must follow the slash clean-up above and precede LoadThemeGlobals, which reads it.
  s.theme_path = ThemePathOf(s.options);
  NextTurn(s);
  s.started = true;
  s.dpi = options.dpi_percent > 0 ? options.dpi_percent : 100;
  s.colors.clear();
  s.classes.clear();
  s.class_lists.clear();
  s.fonts.clear();
  s.creators.clear();
  if (options.create_control) s.creators.push_back(options.create_control);
  s.timers.Clear();
  // Without a usable loop nothing would wake the timers, so AdvanceTime has to drive them.
  s.timers.SetManualClock(options.headless || !options.loop);
  LoadThemeGlobals();
  SwitchLanguage(s.options.language_dir);
  return true;
}

void GlobalManager::Shutdown() {
  State& s = S();
  s.timers.Clear();
  // Queued tasks are dropped without running, possibly including the one that ends the turn;
  // NextTurn below resets that flag.
  s.tasks.clear();
  s.texts.clear();
  s.colors.clear();
  s.classes.clear();
  s.class_lists.clear();
  s.fonts.clear();
  s.creators.clear();
  s.language.clear();
  s.started = false;
  s.options = StartupOptions();
  s.theme_path = ThemePathOf(s.options);
  NextTurn(s);
}

bool GlobalManager::IsStarted() { return S().started; }
bool GlobalManager::IsHeadless() { return S().options.headless; }
const std::string& GlobalManager::GetResourcePath() { return S().options.resources_path; }

const std::string& GlobalManager::GetThemePath() { return S().theme_path; }

std::string GlobalManager::GetThemeFile(const std::string& relative) {
  return ResolvePath(GetThemePath(), relative);
}

bool GlobalManager::SwitchLanguage(const std::string& language) {
  State& s = S();
  std::string dir = language;
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  // A bare "en" becomes "lang/en", while "texts/en" is used as given. The slash is then certain to
  // exist, and the code is "en" in both cases.
  if (dir.find('/') == std::string::npos) dir = "lang/" + dir;
  std::string code = dir.substr(dir.rfind('/') + 1);
  std::string path = s.options.resources_path + dir + "/gdstrings.ini";
  bool ok = false;
  std::string content = ReadFile(path, &ok);
  // The switch happens even when the file cannot be read: old texts go, lookups return empty
  // strings and the result is false.
  s.language = code;
  s.options.language_dir = dir;
  s.texts.clear();
  if (ok) {
    LoadLanguageText(content);
  } else {
    LOG(WARNING) << "language file [" << path << "] not found";
  }
  // Runs after the texts are replaced so handlers read the new ones. Handlers must not add or
  // remove windows, which would invalidate this loop.
  for (Window* window : s.windows) NotifyLanguage(window->GetRoot());
  return ok;
}

const std::string& GlobalManager::GetLanguage() { return S().language; }

// Adds to the texts already loaded; a repeated id takes the later value.
void GlobalManager::LoadLanguageText(const std::string& content) {
  State& s = S();
  size_t pos = 0;
  // Skips a UTF-8 byte order mark, which would otherwise become part of the first line.
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Section headers are skipped too, so all ids share one namespace.
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    // Splits at the first '=' and trims only the id: "a = b=c" stores " b=c" under "a".
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string id = line.substr(0, eq);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
    size_t first = id.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    s.texts[id.substr(first)] = line.substr(eq + 1);
  }
}

std::string GlobalManager::GetText(std::string_view id) {
  auto& texts = S().texts;
  auto it = texts.find(id);
  return it == texts.end() ? std::string() : it->second;
}

// Takes a stored name or a literal of 6 or 8 hex digits; "#FF8000" gives 0xFFFF8000. Unknown or
// malformed input gives 0, the same as "#00000000". A stored value must itself be a literal, since
// names are not followed further.
uint32_t GlobalManager::GetColor(const std::string& name) {
  // Asked for every control painted: no copies.
  if (name.empty()) return 0;
  const std::string* value = &name;
  if (name[0] != '#') {
    auto& colors = S().colors;
    auto it = colors.find(name);
    if (it == colors.end()) return 0;
    value = &it->second;
  }
  std::string_view hex = *value;
  if (hex.empty() || hex[0] != '#') return 0;
  hex.remove_prefix(1);
  if (hex.size() != 6 && hex.size() != 8) return 0;
  uint32_t v = 0;
  for (char c : hex) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return 0;
    v = v << 4 | static_cast<uint32_t>(digit);
  }
  // Six digits leave the top byte, the alpha, at 0; this makes the color opaque.
  if (hex.size() == 6) v |= 0xFF000000u;
  return v;
}

void GlobalManager::AddColor(const std::string& name, const std::string& value) {
  if (!name.empty()) S().colors[name] = value;
}

std::string GlobalManager::GetClassAttributes(const std::string& name) {
  auto& classes = S().classes;
  auto it = classes.find(name);
  return it == classes.end() ? std::string() : it->second;
}

void GlobalManager::AddClass(const std::string& name, const std::string& attributes) {
  if (name.empty()) return;
  S().classes[name] = attributes;
  // Parsed once here so that lookups need not parse again.
  S().class_lists[name] = ParseAttributeList(attributes);
}

// The reference points into the map or to a shared empty list. Adding other classes leaves it
// valid, but Startup and Shutdown clear the map, so do not keep it across them.
const AttributeList& GlobalManager::GetClassAttributeList(std::string_view name) {
  static const AttributeList kNone;
  auto& lists = S().class_lists;
  auto it = lists.find(name);
  return it == lists.end() ? kNone : it->second;
}

FontSpec GlobalManager::GetFont(const std::string& id) {
  auto& fonts = S().fonts;
  auto it = fonts.find(id);
  FontSpec font = it == fonts.end() ? FontSpec() : it->second;
  // Fonts are stored unscaled and scaled on each read, so a DPI change needs no reload.
  font.size = Scale(font.size);
  return font;
}

void GlobalManager::AddFont(const std::string& id, const FontSpec& font) { S().fonts[id] = font; }

void GlobalManager::SetDpiPercent(int percent) { S().dpi = percent > 0 ? percent : 100; }
int GlobalManager::GetDpiPercent() { return S().dpi; }

int GlobalManager::Scale(int value) {
  if (value <= 0) return value;
  // Rounds to nearest: 5 at 150 percent is (750 + 50) / 100 = 8. The product is 64-bit so that it
  // cannot overflow.
  return static_cast<int>((static_cast<int64_t>(value) * S().dpi + 50) / 100);
}

// An absolute path ignores the folder. Folder "res/dark" with "../img/a.png" gives
// "res/img/a.png".
std::string GlobalManager::ResolvePath(const std::string& folder, const std::string& path) {
  std::string p;
  bool absolute = !path.empty() && (path[0] == '/' || path[0] == '\\');
  if (!absolute) {
    p.reserve(folder.size() + 1 + path.size());
    p = folder;
    if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
  }
  p += path;
  std::replace(p.begin(), p.end(), '\\', '/');
  return NormalizePath(p);
}

void GlobalManager::SetImageLoader(ImageLoader loader) { Loader() = std::move(loader); }

std::shared_ptr<Image> GlobalManager::GetImage(const std::string& absolute_path) {
  if (absolute_path.empty() || !Loader()) return nullptr;
  return Loader()(absolute_path);
}

// Startup empties this list, so register extra creators after it; its own callback is asked first.
void GlobalManager::AddCreateControlCallback(CreateControlCallback callback) {
  if (callback) S().creators.push_back(std::move(callback));
}

Control* GlobalManager::CreateRegisteredControl(const std::string& class_name) {
  for (auto& creator : S().creators) {
    if (Control* control = creator(class_name)) return control;
  }
  return nullptr;
}

asio::io_context* GlobalManager::GetLoop() {
  // Headless hides a supplied loop, which sends PostTask to the queue and keeps Rearm idle.
  return S().options.headless ? nullptr : S().options.loop;
}

void GlobalManager::PostTask(std::function<void()> task) {
  if (!task) return;
  if (asio::io_context* loop = GetLoop()) {
    asio::post(*loop, std::move(task));
    return;
  }
  S().tasks.push_back(std::move(task));
}

size_t GlobalManager::RunPendingTasks() {
  size_t ran = 0;
  auto& tasks = S().tasks;
  // Also runs tasks posted by the tasks themselves, so one that always posts another would never
  // let this end.
  while (!tasks.empty()) {
    auto task = std::move(tasks.front());
    // Removed before the call, since the task may post more or run the queue itself.
    tasks.pop_front();
    task();
    ++ran;
  }
  return ran;
}

// Gives the same number until the posted task runs: two calls may return 7, and after that task
// the next returns 8. Turns in which nobody asks are not counted.
uint64_t GlobalManager::LoopTurn() {
  State& s = S();
  if (!s.turn_end_posted) {
    s.turn_end_posted = true;
    PostTask([] { NextTurn(S()); });
  }
  return s.loop_turn;
}

TimerManager& GlobalManager::Timers() { return S().timers; }

// The pointer is not owned. A window must be removed before it is destroyed, because
// SwitchLanguage dereferences every entry.
void GlobalManager::AddWindow(Window* window) { S().windows.push_back(window); }

void GlobalManager::RemoveWindow(Window* window) {
  auto& windows = S().windows;
  std::erase(windows, window);
}

// Returns a copy, so callers can loop over it while windows are added or removed.
std::vector<Window*> GlobalManager::GetWindows() { return S().windows; }

}  // namespace ui
