// The items of the basic information panel: an icon, a title and lines of
// text; the CPU item also appends the current clock to its last line.
#ifndef CURAVEL_UI_PAGE_HARDWARE_INFORMATION_ITEM_SYS_BASIC_INFO_H_
#define CURAVEL_UI_PAGE_HARDWARE_INFORMATION_ITEM_SYS_BASIC_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "ui/box.h"
#include "ui/controls.h"

namespace curavel {

inline constexpr char kBasicInfoItemLayout[] = "curavel/ui_hardware_information/sys_basic_info_item.xml";
inline constexpr char kBasicInfoTextLayout[] = "curavel/ui_hardware_information/sys_basic_info_item_text.xml";

class ItemSysBasicInfoText : public ui::ListContainerElement {
 public:
  ItemSysBasicInfoText();
  ~ItemSysBasicInfoText() override;
  std::string GetType() const override { return "ItemSysBasicInfoText"; }
  void Init() override;
  ui::Label* label() const { return label_; }

 private:
  ui::Label* label_ = nullptr;
};

class ItemSysBasicInfo : public ui::VBox {
 public:
  ItemSysBasicInfo();
  ~ItemSysBasicInfo() override;
  std::string GetType() const override { return "ItemSysBasicInfo"; }
  void Init() override;
  virtual void ClearLines();

  // Sets the icon and title when not empty and shows exactly `lines`; an
  // empty vector leaves the lines as they are.
  void SetContent(const std::string& icon, const std::string& title, const std::vector<std::string>& lines);
  // The lines and the title as shown.
  std::vector<std::string> Lines() const;
  std::string Title() const { return title_ ? title_->GetText() : std::string(); }

 protected:
  ui::Label* icon_ = nullptr;
  ui::Label* title_ = nullptr;
  ui::ListBox* lines_ = nullptr;
};

class ItemSysBasicInfoCpu : public ItemSysBasicInfo {
 public:
  ~ItemSysBasicInfoCpu() override;
  std::string GetType() const override { return "ItemSysBasicInfoCpu"; }
  void ClearLines() override;
  void UpdateCurrentSpeed(int32_t mhz);

 private:
  ItemSysBasicInfoText* clock_line_ = nullptr;
  std::string base_text_;
};

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_HARDWARE_INFORMATION_ITEM_SYS_BASIC_INFO_H_
