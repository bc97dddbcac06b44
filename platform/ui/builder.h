#ifndef UI_BUILDER_H_
#define UI_BUILDER_H_

// Builds controls from XML layouts.

#include <string>
#include <string_view>

#include "ui/box.h"
#include "ui/global_manager.h"

namespace ui {

class Window;

class WindowBuilder {
 public:
  // Reads the layout (a path relative to the theme folder, or absolute) and
  // fills `box` with it: the root element's attributes go to the box, its
  // children become the box's children. Without a box the root element's
  // control is created. Classes the kit does not know come from `callback`,
  // then the registered creators, then the window. Answers the box (or the
  // new root), or null when the file cannot be read.
  static Box* Create(std::string_view xml_path, CreateControlCallback callback = nullptr,
                     Box* box = nullptr, Window* window = nullptr);
  static Box* CreateFromString(const std::string& xml, CreateControlCallback callback = nullptr,
                               Box* box = nullptr, Window* window = nullptr);
  // A control of one of the kit's own classes, or null.
  static Control* CreateBuiltinControl(const std::string& class_name);
};

}  // namespace ui

#endif  // UI_BUILDER_H_
