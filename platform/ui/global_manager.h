#ifndef UI_GLOBAL_MANAGER_H_
#define UI_GLOBAL_MANAGER_H_

// Process-wide state of the kit: resources and theme, the language and colour
// tables, "class" bundles, fonts, DPI, images, custom control creators, the
// UI loop (posted tasks and timers) and the list of windows.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/image.h"
#include "ui/render.h"
#include "ui/types.h"

namespace asio {
class io_context;
}

namespace ui {

class Control;
class Window;

using CreateControlCallback = std::function<Control*(const std::string& class_name)>;

// Gives the image for an absolute path, or null when there is none.
using ImageLoader = std::function<std::shared_ptr<Image>(const std::string& absolute_path)>;

// Drops "." components and lets ".." remove the component before it.
std::string NormalizePath(const std::string& path);

// name="value" pairs of a "class" bundle or an attribute list, in order.
using AttributeList = std::vector<std::pair<std::string, std::string>>;
// Reads name="value" pairs (values may also be single-quoted) up to the first
// malformed one.
AttributeList ParseAttributeList(const std::string& list);

// Timers of the UI loop. With the manual clock (headless mode) time moves only
// through AdvanceTime; otherwise an asio timer on the UI loop drives them.
class TimerManager {
 public:
  // Repeats every interval; repeat_count < 0 runs until cancelled, 1 is a
  // one-shot. The callback is skipped and the timer dropped once `owner`
  // answers false (no owner: never). Answers a non-zero id.
  int AddTimer(std::function<void()> callback, int interval_ms, int repeat_count = -1,
               AliveCheck owner = {});
  void RemoveTimer(int id);
  bool HasTimer(int id) const;
  size_t Count() const { return timers_.size(); }

  void SetManualClock(bool manual);
  bool IsManualClock() const { return manual_; }
  // Manual clock: moves time on, firing every timer that falls due in order.
  void AdvanceTime(int64_t ms);
  int64_t NowMs() const;

  // Real clock: fires due timers and re-arms the loop's timer.
  void OnLoopTimer();
  void Clear();

 private:
  struct Timer {
    int id;
    int64_t due;
    int interval;
    int remaining;
    AliveCheck owner;
    std::function<void()> callback;
  };
  bool FireNext(int64_t limit);
  void Rearm();

  std::map<int, Timer> timers_;
  int next_id_ = 0;
  bool manual_ = false;
  int64_t manual_now_ = 0;
  int64_t epoch_ns_ = 0;
  std::shared_ptr<void> loop_timer_;
};

struct StartupOptions {
  std::string resources_path;            // folder holding the theme and language folders
  CreateControlCallback create_control;  // classes of every layout the kit does not know
  std::string theme_dir = "themes";      // below resources: layouts, images, global.xml
  std::string language_dir = "lang/en_US";  // below resources: gdstrings.ini
  bool headless = false;        // no display; manual clock; windows render off screen
  asio::io_context* loop = nullptr;  // UI loop (not owned); null in headless mode
  int dpi_percent = 100;
};

class GlobalManager {
 public:
  static bool Startup(const StartupOptions& options);
  // The four start-up values; "\" reads as "/" in both folders.
  static bool Startup(const std::string& resources_path, CreateControlCallback callback,
                      const std::string& theme_dir, const std::string& language_dir,
                      asio::io_context* loop);
  static void Shutdown();
  static bool IsStarted();
  static bool IsHeadless();

  static const std::string& GetResourcePath();
  // The theme folder inside the resources folder, with a trailing slash.
  static const std::string& GetThemePath();
  // Absolute path of a layout or resource named relative to the theme.
  static std::string GetThemeFile(const std::string& relative);

  // Language table: <language folder>/gdstrings.ini, "ID=text" lines. Takes a
  // folder below the resources folder ("lang/zh_CN") or a bare code, which
  // means "lang/<code>".
  static bool SwitchLanguage(const std::string& language);
  // The language code: the last part of the language folder.
  static const std::string& GetLanguage();
  static std::string GetText(std::string_view id);
  static void LoadLanguageText(const std::string& content);

  // Colour table: theme colour names (unknown names give 0); "#AARRGGBB" and
  // "#RRGGBB" are read directly.
  static uint32_t GetColor(const std::string& name);
  static void AddColor(const std::string& name, const std::string& value);
  static std::string GetClassAttributes(const std::string& name);
  static void AddClass(const std::string& name, const std::string& attributes);
  // The bundle's attributes, read once when it was added; empty when unknown.
  static const AttributeList& GetClassAttributeList(std::string_view name);
  static FontSpec GetFont(const std::string& id);
  static void AddFont(const std::string& id, const FontSpec& font);

  static void SetDpiPercent(int percent);
  static int GetDpiPercent();
  static int Scale(int value);

  // Turns "\" into "/", makes a relative path absolute against the folder and
  // resolves "." and "..".
  static std::string ResolvePath(const std::string& folder, const std::string& path);
  // The image for an absolute path, from the image loader; null without a
  // loader or when it has none. The loader is process-wide and outlives
  // Startup and Shutdown; the program installs one that reads and caches.
  static void SetImageLoader(ImageLoader loader);
  static std::shared_ptr<Image> GetImage(const std::string& absolute_path);

  static void AddCreateControlCallback(CreateControlCallback callback);
  static Control* CreateRegisteredControl(const std::string& class_name);

  // UI loop.
  static asio::io_context* GetLoop();
  static void PostTask(std::function<void()> task);
  // Runs posted tasks until none is left (headless mode); answers how many ran.
  static size_t RunPendingTasks();
  // A number that stays the same until the tasks posted so far have run:
  // what was looked up once in a turn need not be looked up again in it.
  static uint64_t LoopTurn();
  static TimerManager& Timers();

  static void AddWindow(Window* window);
  static void RemoveWindow(Window* window);
  static std::vector<Window*> GetWindows();
};

}  // namespace ui

#endif  // UI_GLOBAL_MANAGER_H_
