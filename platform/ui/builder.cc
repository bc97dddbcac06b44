#include "ui/builder.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <pugixml.hpp>

#include "base/logging.h"
#include "ui/controls.h"
#include "ui/window.h"

namespace ui {
namespace {

struct Context {
  CreateControlCallback callback;
  Window* window = nullptr;
};

Control* MakeControl(const std::string& cls, const Context& ctx) {
  if (Control* c = WindowBuilder::CreateBuiltinControl(cls)) return c;
  if (ctx.callback) {
    if (Control* c = ctx.callback(cls)) return c;
  }
  if (Control* c = GlobalManager::CreateRegisteredControl(cls)) return c;
  if (auto* impl = dynamic_cast<WindowImplBase*>(ctx.window)) {
    if (Control* c = impl->CreateControl(cls)) return c;
  }
  return nullptr;
}

void ApplyAttributes(Control* control, const pugi::xml_node& node) {
  for (pugi::xml_attribute attr : node.attributes()) {
    control->SetAttribute(attr.name(), attr.value());
  }
}

void AddChild(Control* parent, Control* child) {
  if (auto* combo = dynamic_cast<Combo*>(parent)) {
    combo->Add(child);
  } else if (auto* box = dynamic_cast<Box*>(parent)) {
    box->Add(child);
  } else {
    delete child;
  }
}

void BuildChildren(Control* parent, const pugi::xml_node& node, const Context& ctx);

Control* BuildNode(const pugi::xml_node& node, const Context& ctx) {
  std::string cls = node.name();
  Control* control = MakeControl(cls, ctx);
  if (!control) {
    LOG(WARNING) << "unknown control class [" << cls << "] in layout";
    return nullptr;
  }
  ApplyAttributes(control, node);
  BuildChildren(control, node, ctx);
  return control;
}

void BuildChildren(Control* parent, const pugi::xml_node& node, const Context& ctx) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    std::string tag = child.name();
    if (tag == "Include") {
      auto* box = dynamic_cast<Box*>(parent);
      if (!box) continue;
      pugi::xml_document doc;
      std::string path = GlobalManager::GetThemeFile(child.attribute("source").as_string());
      if (!doc.load_file(path.c_str())) continue;
      pugi::xml_node root = doc.document_element();
      if (Control* c = BuildNode(root, ctx)) AddChild(parent, c);
      continue;
    }
    if (Control* c = BuildNode(child, ctx)) AddChild(parent, c);
  }
}

Box* Build(const pugi::xml_document& doc, CreateControlCallback callback, Box* box, Window* window) {
  Context ctx{std::move(callback), window};
  pugi::xml_node root = doc.document_element();
  if (std::string(root.name()) == "Window") {
    if (window) {
      auto size = ParseIntList(root.attribute("size").as_string());
      if (size.size() >= 2) window->SetInitSize(GlobalManager::Scale(size[0]), GlobalManager::Scale(size[1]));
    }
    pugi::xml_node first;
    for (pugi::xml_node child : root.children()) {
      if (child.type() == pugi::node_element) {
        first = child;
        break;
      }
    }
    if (!first) return box;
    root = first;
  }
  if (box) {
    ApplyAttributes(box, root);
    BuildChildren(box, root, ctx);
    return box;
  }
  Control* control = BuildNode(root, ctx);
  if (auto* made = dynamic_cast<Box*>(control)) return made;
  if (control) {
    auto* holder = new Box();
    holder->Add(control);
    return holder;
  }
  return nullptr;
}

// Lists build the same row layout thousands of times: a file is parsed once
// and parsed again only when its size or time changes.
struct ParsedLayout {
  off_t size = 0;
  struct timespec mtime {};
  std::shared_ptr<const pugi::xml_document> doc;
};

std::shared_ptr<const pugi::xml_document> LoadLayout(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, ParsedLayout> cache;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    LOG(ERROR) << "failed to load layout [" << path << "]: file not found";
    return nullptr;
  }
  {
    std::lock_guard lock(mutex);
    auto it = cache.find(path);
    if (it != cache.end() && it->second.size == st.st_size && it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
        it->second.mtime.tv_nsec == st.st_mtim.tv_nsec) {
      return it->second.doc;
    }
  }
  auto doc = std::make_shared<pugi::xml_document>();
  pugi::xml_parse_result result = doc->load_file(path.c_str());
  if (!result) {
    LOG(ERROR) << "failed to load layout [" << path << "]: " << result.description();
    return nullptr;
  }
  std::lock_guard lock(mutex);
  cache[path] = {st.st_size, st.st_mtim, doc};
  return doc;
}

}  // namespace

Box* WindowBuilder::Create(const std::string& xml_path, CreateControlCallback callback, Box* box,
                           Window* window) {
  std::shared_ptr<const pugi::xml_document> doc = LoadLayout(GlobalManager::GetThemeFile(xml_path));
  if (!doc) return nullptr;
  return Build(*doc, std::move(callback), box, window);
}

Box* WindowBuilder::CreateFromString(const std::string& xml, CreateControlCallback callback, Box* box,
                                     Window* window) {
  pugi::xml_document doc;
  pugi::xml_parse_result result = doc.load_string(xml.c_str());
  if (!result) {
    LOG(ERROR) << "failed to parse layout: " << result.description();
    return nullptr;
  }
  return Build(doc, std::move(callback), box, window);
}

Control* WindowBuilder::CreateBuiltinControl(const std::string& c) {
  if (c == "Control") return new Control();
  if (c == "Box") return new Box();
  if (c == "HBox") return new HBox();
  if (c == "VBox") return new VBox();
  if (c == "ScrollableBox") return new ScrollableBox();
  if (c == "VScrollableBox") return new ScrollableBox(new VLayout());
  if (c == "HScrollableBox") return new ScrollableBox(new HLayout());
  if (c == "ListBox" || c == "VListBox") return new ListBox(new VLayout());
  if (c == "HListBox") return new ListBox(new HLayout());
  if (c == "ListContainerElement") return new ListContainerElement();
  if (c == "HListContainerElement") return new ListContainerElement(new HLayout());
  if (c == "VListContainerElement") return new ListContainerElement(new VLayout());
  if (c == "Label") return new Label();
  if (c == "LabelBox") return new LabelBox();
  if (c == "Button") return new Button();
  if (c == "ButtonBox") return new ButtonBox();
  if (c == "CheckBox") return new CheckBox();
  if (c == "CheckBoxBox") return new CheckBoxBox();
  if (c == "Option") return new Option();
  if (c == "OptionBox") return new OptionBox();
  if (c == "Combo") return new Combo();
  if (c == "RichEdit") return new RichEdit();
  if (c == "Progress") return new Progress();
  if (c == "LabelImage") return new LabelImage();
  return nullptr;
}

}  // namespace ui
