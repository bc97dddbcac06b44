// The frame shared by the advanced diagnostics lists: a box that asks a
// querier object for its records, keeps them sorted by the column the user
// picked, shows one row per record, hands them to the user data and takes
// them back from an opened user-data file. Each list is a traits struct (what
// it queries, where it is saved, its layouts and sort table) and a row class.
#ifndef CURAVEL_UI_PAGE_ADVANCED_DIAGNOSTICS_LIST_TAB_FRAME_H_
#define CURAVEL_UI_PAGE_ADVANCED_DIAGNOSTICS_LIST_TAB_FRAME_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/logging.h"
#include "curavel/ui/common/page_events.h"
#include "curavel/ui/common/ui_notify.h"
#include "curavel/ui/common/ui_services.h"
#include "curavel/ui/common/ui_text.h"
#include "ui/box.h"
#include "ui/builder.h"
#include "ui/controls.h"
#include "win/process.h"

namespace curavel {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Sets the flag every pending closure copied and hands out a fresh one.
void CancelAndRenewFlag(CancelFlag& flag);

// "yyyy-MM-dd HH:mm:ss" in local time; empty when the time is outside what
// the conversions take.
std::string FormatLocalTime(int64_t ms);

// Text and tooltip; "N/A" for an empty text. A null label is skipped.
void SetLabelTextOrNA(ui::Label* label, const std::string& text);

// Shows or hides "detail_box" and swaps "btn_expand" / "btn_contract".
void SetDetailExpanded(ui::Box* row, bool expanded);
// Binds the row's expand and collapse buttons and starts it collapsed.
void InitDetailRow(ui::Box* row);

template <typename T>
T* FindIn(ui::Box* box, const char* name) {
  return box ? dynamic_cast<T*>(box->FindSubControl(name)) : nullptr;
}

// Shows one plain label per text (text and tooltip) in a list box; labels
// beyond the texts are hidden.
void FillPlainLabels(ui::ListBox* list, const std::vector<std::pair<std::string, std::string>>& text_and_tip);

// A list from JSON: nullopt unless the value is an array of objects.
template <typename Record>
std::optional<std::vector<Record>> ReadRecordArray(const nlohmann::json& value,
                                                   Record (*read)(const nlohmann::json&)) {
  if (!value.is_array()) return std::nullopt;
  std::vector<Record> out;
  out.reserve(value.size());
  for (const nlohmann::json& item : value) {
    if (!item.is_object()) return std::nullopt;
    out.push_back(read(item));
  }
  return out;
}

inline constexpr const char* kQueryFailedTextId = "STRING_ADVANCED_DIAGNOSTICS_QUERY_FAILED";
inline constexpr const char* kRestartTextId = "STRING_TOAST_RESTART_TITLE_ACCESS_DENIED";

template <typename Record>
struct SortColumn {
  const char* button;
  bool (*less)(const Record&, const Record&);
  bool (*greater)(const Record&, const Record&);
};

// Traits: Record, Row (a ui::ListContainerElement with SetInfo(record)),
// kQuerierType, kUserDataKey, kLayout, kListName, kNeedsElevation,
// kInitialSortType, ReadRecord, ToJson and Columns() (sort type n is
// Columns()[n - 1]).
template <typename Traits>
class ListTab : public ui::Box {
 public:
  using Record = typename Traits::Record;

  ListTab() : ui::Box(new ui::Layout()) { ui::WindowBuilder::Create(Traits::kLayout, nullptr, this); }

  void Init() override {
    refresh_ = FindSubControl("refresh_button");
    list_ = dynamic_cast<ui::ListBox*>(FindSubControl(Traits::kListName));
    loading_ = FindSubControl("loading_icon");
    if (loading_) loading_->SetVisible(false);
    empty_ = FindSubControl("empty_list_label");
    if (empty_) empty_->SetVisible(false);
    if (refresh_) refresh_->AttachClick(ui::BindForSupportsWeakPtr(&ListTab::OnRefreshEvent, this));
    const auto& columns = Traits::Columns();
    for (size_t i = 0; i < columns.size(); ++i) {
      auto* button = dynamic_cast<ui::Control*>(FindSubControl(columns[i].button));
      if (!button) continue;
      int type = static_cast<int>(i + 1);
      auto weak = GetWeakPtr();
      button->AttachClick([weak, this, type](ui::EventArgs*) {
        if (weak) SortInfo(type);
        return true;
      });
    }
    InitExtraControls();
    GetToolsKit();
  }

  void HandleMessageTemplate(ui::EventArgs& msg) override {
    if (msg.Type != PageNotifyEvent) {
      ui::Box::HandleMessageTemplate(msg);
      return;
    }
    if (msg.wParam == kPageNotifyCollectUserData) {
      SaveUserData();
    } else if (msg.wParam == kPageNotifyRecoverState) {
      recover_mode_ = msg.lParam != 0;
      CancelAndRenewFlag(cancel_);
      // The dropped reply would otherwise leave the button disabled.
      SetInFlight(false);
    }
  }

  // The first show fetches; later fetches come from the refresh button.
  void OnVisibleChanged(bool shown) {
    if (!shown || !need_first_fetch_) return;
    need_first_fetch_ = false;
    FetchInfo();
  }

  const std::vector<Record>& records() const { return records_; }
  int sort_type() const { return sort_type_; }
  bool ascending() const { return ascending_; }

 protected:
  virtual void InitExtraControls() {}
  // Whether the record gets a row in this rebuild.
  virtual bool ShowsRecord(const Record&) const { return true; }
  virtual ui::Control* MakeRow(const Record& record) {
    using Row = typename Traits::Row;
    if constexpr (requires(Row& row) { row.SetInfo(record); }) {
      auto* row = new Row();
      row->SetInfo(record);
      return row;
    } else {
      return nullptr;  // rows that take more than the record come from the tab's own MakeRow
    }
  }
  // Shows the record in a row made before; false when the row cannot take it.
  virtual bool UpdateRow(ui::Control* control, const Record& record) {
    using Row = typename Traits::Row;
    if constexpr (requires(Row& row) { row.SetInfo(record); }) {
      auto* row = dynamic_cast<Row*>(control);
      if (!row) return false;
      row->SetInfo(record);
      return true;
    } else {
      return false;
    }
  }

  void FetchInfo() {
    if (Traits::kNeedsElevation && !win::IsProcessElevated()) return;
    CancelAndRenewFlag(cancel_);
    SetInFlight(true);
    if (recover_mode_) {
      SetInFlight(false);
      return;
    }
    UiServices* services = GetUiServices();
    std::shared_ptr<zel::Engine> engine = services ? services->GetEngine() : nullptr;
    if (!engine) {
      OnQueryFailed();
      return;
    }
    auto weak = GetWeakPtr();
    CancelFlag flag = cancel_;
    engine->CreateObject(Traits::kQuerierType, "", [weak, flag](std::shared_ptr<zel::Object> object) {
      if (!weak || *flag) return;
      auto* self = static_cast<ListTab*>(weak.get());
      if (!object) {
        LOG(WARNING) << "querier not created: " << Traits::kQuerierType;
        self->OnQueryFailed();
        return;
      }
      object->Invoke("query", "", [weak, flag, object](bool ok, std::string result) {
        if (!weak || *flag) return;
        static_cast<ListTab*>(weak.get())->OnReply(ok, result);
      });
    });
  }

  // 0 applies the current order again.
  void SortInfo(int type) {
    if (type != 0) {
      ascending_ = type != sort_type_ ? true : !ascending_;
    } else {
      type = sort_type_;
    }
    const auto& columns = Traits::Columns();
    size_t index = type >= 1 && static_cast<size_t>(type) <= columns.size() ? static_cast<size_t>(type - 1) : 0;
    std::function<bool(const Record&, const Record&)> compare =
        ascending_ ? columns[index].less : columns[index].greater;
    std::sort(records_.begin(), records_.end(), compare);
    if (list_) {
      // Rows are reused by position: a sort or a filter over thousands of
      // records changes texts instead of building every row again. Each
      // shown row starts collapsed and unselected, as a new one would.
      if (ui::ListContainerElement* selected = list_->GetSelectedItem()) selected->Selected(false, false);
      // The rows of a list are all of one kind: whether they fold out is
      // asked of the first one only.
      auto* first = list_->GetCount() > 0 ? dynamic_cast<ui::Box*>(list_->GetItemAt(0)) : nullptr;
      const bool detail_rows = first && first->FindSubControl("detail_box");
      size_t shown = 0;
      for (const Record& record : records_) {
        if (!ShowsRecord(record)) continue;
        if (shown < list_->GetCount()) {
          ui::Control* row = list_->GetItemAt(shown);
          if (UpdateRow(row, record)) {
            if (detail_rows) SetDetailExpanded(static_cast<ui::Box*>(row), false);
            ++shown;
            continue;
          }
          list_->RemoveAt(shown);
        }
        if (ui::Control* row = MakeRow(record)) {
          list_->AddAt(row, shown);
          ++shown;
        }
      }
      while (list_->GetCount() > shown) list_->RemoveAt(list_->GetCount() - 1);
    }
    sort_type_ = type;
    ShowEmptyLine();
  }

  void OnRefreshClick() {
    if (!Traits::kNeedsElevation) {
      FetchInfo();
      return;
    }
    if (recover_mode_) return;
    if (win::IsProcessElevated()) {
      FetchInfo();
      return;
    }
    UINotify::GetInstance()->ShowToast(
        GetLanguageText(std::string(kRestartTextId)), kToastRestart,
        [](BtnType type) {
          if (type == kBtnTypeToast) UINotify::GetInstance()->RestartAsAdmin();
        },
        -1);
  }

  ui::Control* refresh_ = nullptr;
  ui::ListBox* list_ = nullptr;
  ui::Control* loading_ = nullptr;
  ui::Control* empty_ = nullptr;
  // A list has been read (a reply or a user-data file): only then does an
  // empty list say that nothing was found.
  bool listed_ = false;
  bool in_flight_ = false;
  CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<Record> records_;
  int sort_type_ = Traits::kInitialSortType;
  bool ascending_ = false;
  bool need_first_fetch_ = true;
  bool recover_mode_ = false;
  std::shared_ptr<zel::Object> tools_kit_;

 private:
  bool OnRefreshEvent(ui::EventArgs*) {
    OnRefreshClick();
    return true;
  }

  // While a query runs the rows give way to the loading icon, so a refresh
  // that brings the same rows back is still seen to run.
  void SetInFlight(bool in_flight) {
    in_flight_ = in_flight;
    if (refresh_) refresh_->SetEnabled(!in_flight);
    if (loading_) loading_->SetVisible(in_flight);
    if (list_) list_->SetVisible(!in_flight);
    ShowEmptyLine();
  }

  void ShowEmptyLine() {
    if (empty_) empty_->SetVisible(listed_ && !in_flight_ && list_ && list_->GetCount() == 0);
  }

  void OnQueryFailed() {
    SetInFlight(false);
    UINotify::GetInstance()->ShowToast(GetLanguageText(std::string(kQueryFailedTextId)), kToastError, nullptr, 2000);
  }

  void OnReply(bool ok, const std::string& result) {
    SetInFlight(false);
    if (!ok) {
      LOG(WARNING) << "query failed: " << Traits::kQuerierType;
      OnQueryFailed();
      return;
    }
    auto list = ReadRecordArray<Record>(base::ParseJsonText(result), &Traits::ReadRecord);
    if (!list) {
      LOG(WARNING) << "query reply is not a list of records: " << Traits::kQuerierType;
      OnQueryFailed();
      return;
    }
    records_ = std::move(*list);
    listed_ = true;
    SortInfo(0);
  }

  void GetToolsKit() {
    UiServices* services = GetUiServices();
    std::shared_ptr<zel::Engine> engine = services ? services->GetEngine() : nullptr;
    if (!engine) return;
    auto weak = GetWeakPtr();
    engine->GetGlobalObject("tools_kit", [weak](std::shared_ptr<zel::Object> object) {
      if (!weak || !object) return;
      auto* self = static_cast<ListTab*>(weak.get());
      self->tools_kit_ = object;
      object->RegisterEventCallback(
          "event.parse.userdata",
          [weak](std::string payload) {
            if (weak) static_cast<ListTab*>(weak.get())->OnParseUserData(payload);
          },
          nullptr);
    });
  }

  void SaveUserData() {
    if (!tools_kit_) return;
    nlohmann::json array = nlohmann::json::array();
    for (const Record& record : records_) array.push_back(Traits::ToJson(record));
    nlohmann::json item = {{"key", Traits::kUserDataKey}, {"json_value", base::WriteJsonText(array)}};
    tools_kit_->Invoke("action.add.userdata", base::WriteJsonText(item), nullptr);
  }

  void OnParseUserData(const std::string& payload) {
    nlohmann::json event = base::ParseJsonText(payload);
    if (!event.is_object()) return;
    auto it = event.find("json_value");
    if (it == event.end() || !it->is_string()) return;
    nlohmann::json file = base::ParseJsonText(it->get<std::string>());
    if (!file.is_object()) return;
    auto key = file.find(Traits::kUserDataKey);
    if (key == file.end()) {
      records_.clear();
    } else {
      auto list = ReadRecordArray<Record>(*key, &Traits::ReadRecord);
      if (!list) {
        LOG(WARNING) << "saved list is not a list of records: " << Traits::kUserDataKey;
        return;
      }
      records_ = std::move(*list);
    }
    listed_ = true;
    SortInfo(0);
  }
};

}  // namespace curavel

#endif  // CURAVEL_UI_PAGE_ADVANCED_DIAGNOSTICS_LIST_TAB_FRAME_H_
