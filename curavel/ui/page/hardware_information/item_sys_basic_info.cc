/*
 * Shows an icon, a title and a list of text rows, with as many rows as there are lines. Init looks
 * up the controls, and each later use skips one that was not found. The CPU item remembers its
 * last row and that row's text at the first clock value; ClearLines must run before new content is
 * set, because only it forgets them.
 */
#include "curavel/ui/page/hardware_information/item_sys_basic_info.h"

#include <fmt/format.h>

#include "ui/builder.h"

namespace curavel {

ItemSysBasicInfoText::ItemSysBasicInfoText() = default;
ItemSysBasicInfoText::~ItemSysBasicInfoText() = default;

void ItemSysBasicInfoText::Init() { label_ = dynamic_cast<ui::Label*>(FindSubControl("item_info")); }

ItemSysBasicInfo::ItemSysBasicInfo() = default;
ItemSysBasicInfo::~ItemSysBasicInfo() = default;

void ItemSysBasicInfo::Init() {
  icon_ = dynamic_cast<ui::Label*>(FindSubControl("label_icon"));
  title_ = dynamic_cast<ui::Label*>(FindSubControl("label_device_name"));
  lines_ = dynamic_cast<ui::ListBox*>(FindSubControl("list_box_text"));
}

void ItemSysBasicInfo::ClearLines() {
  if (lines_) lines_->RemoveAll();
}

void ItemSysBasicInfo::SetContent(const std::string& icon, const std::string& title,
                                  const std::vector<std::string>& lines) {
  if (!icon.empty() && icon_) icon_->SetBkImage(icon);
  if (!title.empty() && title_) title_->SetText(title);
  if (lines.empty() || !lines_) return;
  // Rows are reused and only the difference is built or removed: going from 2 lines to 5 adds
  // three rows, going back removes the last three.
  while (lines_->GetCount() < lines.size()) {
    auto* line = new ItemSysBasicInfoText();
    ui::WindowBuilder::Create(kBasicInfoTextLayout, nullptr, line);
    lines_->Add(line);
  }
  while (lines_->GetCount() > lines.size()) lines_->RemoveAt(lines_->GetCount() - 1);
  for (size_t i = 0; i < lines.size(); ++i) {
    auto* line = static_cast<ItemSysBasicInfoText*>(lines_->GetItemAt(i));
    if (line->label()) line->label()->SetText(lines[i]);
  }
}

std::vector<std::string> ItemSysBasicInfo::Lines() const {
  std::vector<std::string> out;
  if (!lines_) return out;
  for (ui::Control* item : lines_->items()) {
    auto* line = static_cast<ItemSysBasicInfoText*>(item);
    out.push_back(line->label() ? line->label()->GetText() : std::string());
  }
  return out;
}

ItemSysBasicInfoCpu::~ItemSysBasicInfoCpu() = default;

void ItemSysBasicInfoCpu::ClearLines() {
  // The pointer refers to a row of the list about to be emptied, so it must not outlive the rows.
  clock_line_ = nullptr;
  base_text_.clear();
  ItemSysBasicInfo::ClearLines();
}

void ItemSysBasicInfoCpu::UpdateCurrentSpeed(int32_t mhz) {
  // Later calls start from base_text_, not from the label, so the clock is replaced, not appended
  // again: "8 cores, 3600MHz" becomes "8 cores, 3700MHz".
  if (!clock_line_) {
    if (!lines_ || lines_->GetCount() == 0) return;
    clock_line_ = static_cast<ItemSysBasicInfoText*>(lines_->GetItemAt(lines_->GetCount() - 1));
    base_text_ = clock_line_->label() ? clock_line_->label()->GetText() : std::string();
  }
  if (clock_line_->label()) clock_line_->label()->SetText(fmt::format("{}, {}MHz", base_text_, mhz));
}

}  // namespace curavel
