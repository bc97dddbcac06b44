// A top page with its own row of sub-page tabs: a tab list across the top
// and one content per sub page below it, only the selected one visible. The
// main window's page notifications are passed on to every sub page.
#ifndef CURAVEL_UI_COMMON_TAB_PAGE_H_
#define CURAVEL_UI_COMMON_TAB_PAGE_H_

#include <string>
#include <vector>

#include "ui/box.h"
#include "ui/controls.h"

namespace curavel {

// A box of the kit built with a layout of its own.
template <typename Self, typename BoxType, typename LayoutType>
class TabContent : public BoxType {
 public:
  TabContent() : BoxType(new LayoutType()) {}
};

class TabPage : public TabContent<TabPage, ui::Box, ui::Layout> {
 public:
  struct SubPage {
    std::string name;
    std::string title_id;
    std::string extra;
    ui::Control* content = nullptr;
  };

  TabPage();
  ~TabPage() override;

  std::string GetType() const override { return "TabPage"; }

  // Before Init only; `content` must not be null.
  void AddSubPage(std::string name, std::string title_id, std::string extra, ui::Control* content);

  void Init() override;
  void SetAnimatedVisible(bool visible) override;
  void HandleEvent(ui::EventArgs& msg) override;

  virtual void OnSubPageShow(std::string name, bool shown, ui::Control* content);
  virtual void OnSubPageClick(std::string name, ui::Control* content);

  const std::vector<SubPage>& sub_pages() const { return sub_pages_; }
  ui::ListBox* tab_list() const { return tab_list_; }
  ui::Box* tab_content() const { return tab_content_; }

 private:
  bool OnTabSelected(ui::EventArgs* args);

  ui::ListBox* tab_list_ = nullptr;
  ui::Box* tab_content_ = nullptr;
  std::vector<SubPage> sub_pages_;
  bool visible_ = false;
  bool forwarding_ = false;
};

}  // namespace curavel

#endif  // CURAVEL_UI_COMMON_TAB_PAGE_H_
