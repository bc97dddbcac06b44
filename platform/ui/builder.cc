/*
 * Turns XML layouts into trees of controls in two stages. The XML is first compiled into a tree of
 * TemplateNode with the built-in factories already looked up; that tree is then walked to make
 * controls, set their attributes and add their children. Templates loaded from files are cached
 * for the whole process, so repeated builds skip the parser, while layouts given as a string are
 * compiled on each call. The two stages meet at Include elements, which load another template in
 * the middle of a build. A build holds its template by shared pointer, so replacing a cache entry
 * does not disturb it.
 */
#include "ui/builder.h"

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>
#include <pugixml.hpp>

#include "base/logging.h"
#include "ui/controls.h"
#include "ui/window.h"

namespace ui {
namespace {

using Factory = Control* (*)();

template <typename T>
Control* Make() {
  return new T();
}

// The keys are views of string literals, so they stay valid for the whole run. The table is
// allocated once and never freed, which keeps it usable while other statics are being destroyed.
// Lambdas without captures convert to Factory and serve the entries that need a particular layout.
const std::unordered_map<std::string_view, Factory>& BuiltinFactories() {
  static const auto* factories = new std::unordered_map<std::string_view, Factory>{
      {"Control", &Make<Control>},
      {"Box", &Make<Box>},
      {"HBox", &Make<HBox>},
      {"VBox", &Make<VBox>},
      {"ScrollableBox", &Make<ScrollableBox>},
      {"VScrollableBox", [] { return static_cast<Control*>(new ScrollableBox(new VLayout())); }},
      {"HScrollableBox", [] { return static_cast<Control*>(new ScrollableBox(new HLayout())); }},
      {"ListBox", [] { return static_cast<Control*>(new ListBox(new VLayout())); }},
      {"VListBox", [] { return static_cast<Control*>(new ListBox(new VLayout())); }},
      {"HListBox", [] { return static_cast<Control*>(new ListBox(new HLayout())); }},
      {"ListContainerElement", &Make<ListContainerElement>},
      {"HListContainerElement", [] { return static_cast<Control*>(new ListContainerElement(new HLayout())); }},
      {"VListContainerElement", [] { return static_cast<Control*>(new ListContainerElement(new VLayout())); }},
      {"Label", &Make<Label>},
      {"LabelBox", &Make<LabelBox>},
      {"Button", &Make<Button>},
      {"ButtonBox", &Make<ButtonBox>},
      {"CheckBox", &Make<CheckBox>},
      {"CheckBoxBox", &Make<CheckBoxBox>},
      {"Option", &Make<Option>},
      {"OptionBox", &Make<OptionBox>},
      {"Combo", &Make<Combo>},
      {"RichEdit", &Make<RichEdit>},
      {"Progress", &Make<Progress>},
      {"LabelImage", &Make<LabelImage>},
  };
  return *factories;
}

Factory FindBuiltin(std::string_view cls) {
  const auto& factories = BuiltinFactories();
  auto it = factories.find(cls);
  return it == factories.end() ? nullptr : it->second;
}

// A parsed layout ready to instantiate: element names with their kit class
// looked up, attributes as strings to hand over as they are.
struct TemplateNode {
  std::string cls;
  Factory builtin = nullptr;
  bool include = false;  // an "Include" element
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<TemplateNode> children;

  // Linear search in document order. The pointer refers into this node and is valid only as long
  // as the node is; null means the attribute is absent, which differs from present but empty.
  const std::string* Attribute(std::string_view name) const {
    for (const auto& [key, value] : attributes) {
      if (key == name) return &value;
    }
    return nullptr;
  }
};

struct LayoutTemplate {
  TemplateNode root;  // the document element
};

// Copies names and values out of the XML tree, so the template outlives the pugixml document it
// came from.
void Compile(const pugi::xml_node& node, TemplateNode* out) {
  out->cls = node.name();
  out->builtin = FindBuiltin(out->cls);
  out->include = out->cls == "Include";
  for (pugi::xml_attribute attr : node.attributes()) out->attributes.emplace_back(attr.name(), attr.value());
  for (pugi::xml_node child : node.children()) {
    // Comments and text between elements are also child nodes and must not become controls.
    if (child.type() != pugi::node_element) continue;
    // The pointer into the vector is used only until this call returns; the next emplace_back may
    // move the siblings.
    Compile(child, &out->children.emplace_back());
  }
}

std::shared_ptr<const LayoutTemplate> CompileDocument(const pugi::xml_document& doc) {
  auto layout = std::make_shared<LayoutTemplate>();
  Compile(doc.document_element(), &layout->root);
  return layout;
}

std::shared_ptr<const LayoutTemplate> LoadLayout(std::string_view name, bool log_errors);

struct Context {
  CreateControlCallback callback;
  Window* window = nullptr;
};

Control* MakeControl(const TemplateNode& node, const Context& ctx) {
  if (node.builtin) return node.builtin();
  if (ctx.callback) {
    if (Control* c = ctx.callback(node.cls)) return c;
  }
  if (Control* c = GlobalManager::CreateRegisteredControl(node.cls)) return c;
  // The cast gives null for a null window as well as for one of another class, so no separate
  // check is needed.
  if (auto* impl = dynamic_cast<WindowImplBase*>(ctx.window)) {
    if (Control* c = impl->CreateControl(node.cls)) return c;
  }
  return nullptr;
}

// Attributes are applied in document order and a later one overrides an earlier one: a "class"
// placed after "bkcolor" can replace that colour.
void ApplyAttributes(Control* control, const TemplateNode& node) {
  for (const auto& [name, value] : node.attributes) control->SetAttribute(name, value);
}

// Takes ownership of the child. A parent that is neither a Box nor a Combo cannot hold children,
// so the child is destroyed here instead of leaking.
void AddChild(Control* parent, Control* child) {
  if (Box* box = parent->AsBox()) {
    box->Add(child);
  } else if (auto* combo = dynamic_cast<Combo*>(parent)) {
    combo->Add(child);
  } else {
    delete child;
  }
}

void BuildChildren(Control* parent, const TemplateNode& node, const Context& ctx);

// Builds depth first: the control gets its attributes, then its finished children, and only then
// does the caller add it to its own parent. An unknown class drops its whole subtree, while its
// siblings are still built.
Control* BuildNode(const TemplateNode& node, const Context& ctx) {
  Control* control = MakeControl(node, ctx);
  if (!control) {
    LOG(WARNING) << "unknown control class [" << node.cls << "] in layout";
    return nullptr;
  }
  ApplyAttributes(control, node);
  BuildChildren(control, node, ctx);
  return control;
}

void BuildChildren(Control* parent, const TemplateNode& node, const Context& ctx) {
  for (const TemplateNode& child : node.children) {
    // An Include is replaced by the root element of the file it names. Its own children are not
    // built, and no attribute of it but "source" is read.
    if (child.include) {
      if (!parent->AsBox()) continue;
      const std::string* source = child.Attribute("source");
      // The local shared pointer keeps the included template alive during the nested build.
      // Failures are not logged here, and the element is then skipped.
      std::shared_ptr<const LayoutTemplate> included = LoadLayout(source ? *source : std::string(), false);
      if (!included) continue;
      if (Control* c = BuildNode(included->root, ctx)) AddChild(parent, c);
      continue;
    }
    if (Control* c = BuildNode(child, ctx)) AddChild(parent, c);
  }
}

Box* Build(const LayoutTemplate& layout, CreateControlCallback callback, Box* box, Window* window) {
  Context ctx{std::move(callback), window};
  const TemplateNode* root = &layout.root;
  // A "Window" root makes no control: its size goes to the window, and its first child element
  // becomes the real root. Further children are not built.
  if (root->cls == "Window") {
    if (window) {
      const std::string* size_text = root->Attribute("size");
      IntList size = ParseIntList(size_text ? *size_text : std::string());
      // With size "800,600" the window gets both numbers scaled for DPI; with fewer than two
      // numbers its size is left alone.
      if (size.size() >= 2) window->SetInitSize(GlobalManager::Scale(size[0]), GlobalManager::Scale(size[1]));
    }
    if (root->children.empty()) return box;
    root = &root->children.front();
  }
  // With a box given, the root's class name plays no part; only its attributes and children are
  // used.
  if (box) {
    ApplyAttributes(box, *root);
    BuildChildren(box, *root, ctx);
    return box;
  }
  Control* control = BuildNode(*root, ctx);
  if (auto* made = dynamic_cast<Box*>(control)) return made;
  if (control) {
    // The return type promises a Box, so a root such as a Label is wrapped in a plain one that
    // owns it.
    auto* holder = new Box();
    holder->Add(control);
    return holder;
  }
  return nullptr;
}

// Lists build the same row layout thousands of times: a file is parsed once
// and parsed again only when its size or time changes, which is looked at
// once per turn of the UI loop.
struct CachedLayout {
  off_t size = 0;
  struct timespec mtime {};
  // Loop turn in which the file was last compared with the disk; within the same turn the layout
  // is reused without another stat.
  uint64_t checked_turn = 0;
  std::shared_ptr<const LayoutTemplate> layout;
};

struct LayoutCache {
  // Guards the other members. It is released while a file is parsed.
  std::mutex mutex;
  // The last answer, good for the rest of its turn: a list asks for one row
  // layout once per row.
  struct {
    std::string name;
    std::string theme;
    uint64_t turn = 0;
    std::shared_ptr<const LayoutTemplate> layout;
  } last;
  // By absolute path.
  std::unordered_map<std::string, CachedLayout> files;
  // A layout's name as given, against the theme folder it was resolved in.
  std::unordered_map<std::string, std::pair<std::string, std::string>> names;
};

LayoutCache& Cache() {
  static auto* cache = new LayoutCache();
  return *cache;
}

// Tries the cheapest answer first: the last layout asked for, then a file already checked this
// turn, then one whose size and time are unchanged, and only then the parser. Failures are not
// cached, so a missing or broken file is tried again on the next call.
std::shared_ptr<const LayoutTemplate> LoadLayout(std::string_view name, bool log_errors) {
  LayoutCache& cache = Cache();
  const std::string& theme = GlobalManager::GetThemePath();
  uint64_t turn = GlobalManager::LoopTurn();
  std::unique_lock lock(cache.mutex);
  if (cache.last.layout && cache.last.turn == turn && cache.last.name == name && cache.last.theme == theme) {
    return cache.last.layout;
  }
  // Must run with the lock held, since it writes the shared last answer.
  auto remember = [&](const std::shared_ptr<const LayoutTemplate>& layout) {
    cache.last.name.assign(name);
    cache.last.theme = theme;
    cache.last.turn = turn;
    cache.last.layout = layout;
    return layout;
  };
  std::string key(name);
  auto named = cache.names.find(key);
  // The same relative name leads to another file under another theme, so a changed theme folder
  // forces the path to be resolved again.
  if (named == cache.names.end() || named->second.first != theme) {
    named = cache.names.insert_or_assign(key, std::make_pair(theme, GlobalManager::ResolvePath(theme, key))).first;
  }
  const std::string& path = named->second.second;
  auto it = cache.files.find(path);
  if (it != cache.files.end() && it->second.checked_turn == turn) return remember(it->second.layout);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (log_errors) LOG(ERROR) << "failed to load layout [" << path << "]: file not found";
    return nullptr;
  }
  if (it != cache.files.end() && it->second.size == st.st_size && it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
      it->second.mtime.tv_nsec == st.st_mtim.tv_nsec) {
    it->second.checked_turn = turn;
    return remember(it->second.layout);
  }
  // The path refers into the name map, which another thread may change once the lock is gone,
  // hence the copy.
  std::string file = path;
  // Parsing runs unlocked so other threads are not held up. Two threads may then parse the same
  // file; the later one replaces the entry, and both results stay usable.
  lock.unlock();
  pugi::xml_document doc;
  pugi::xml_parse_result result = doc.load_file(file.c_str());
  if (!result) {
    if (log_errors) LOG(ERROR) << "failed to load layout [" << file << "]: " << result.description();
    return nullptr;
  }
  std::shared_ptr<const LayoutTemplate> layout = CompileDocument(doc);
  lock.lock();
  // The size and time were read before parsing, so a file written to meanwhile will differ at a
  // later check and be parsed again. The old iterator is not used here, as the map may have
  // changed.
  cache.files[file] = {st.st_size, st.st_mtim, turn, layout};
  return remember(layout);
}

}  // namespace

Box* WindowBuilder::Create(std::string_view xml_path, CreateControlCallback callback, Box* box,
                           Window* window) {
  std::shared_ptr<const LayoutTemplate> layout = LoadLayout(xml_path, true);
  if (!layout) return nullptr;
  return Build(*layout, std::move(callback), box, window);
}

Box* WindowBuilder::CreateFromString(const std::string& xml, CreateControlCallback callback, Box* box,
                                     Window* window) {
  pugi::xml_document doc;
  pugi::xml_parse_result result = doc.load_string(xml.c_str());
  if (!result) {
    LOG(ERROR) << "failed to parse layout: " << result.description();
    return nullptr;
  }
  // The temporary shared pointer lives until the end of this full expression, which covers the
  // whole build.
  return Build(*CompileDocument(doc), std::move(callback), box, window);
}

Control* WindowBuilder::CreateBuiltinControl(const std::string& c) {
  Factory factory = FindBuiltin(c);
  return factory ? factory() : nullptr;
}

}  // namespace ui
