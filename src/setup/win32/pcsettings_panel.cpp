#include "setup/win32/pcsettings_panel.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include "platform/win32/wide.h"

namespace quillane::win32 {
namespace {

constexpr int kFirstListId = 301;

constexpr SettingList kLists[] = {SettingList::fps,       SettingList::quality, SettingList::max,
                                  SettingList::from_hour, SettingList::to_hour, SettingList::shutdown};

int id_of(SettingList list) { return kFirstListId + static_cast<int>(list); }

}  // namespace

PCSettingsPanel::PCSettingsPanel(HWND page, const Metrics& metrics, GlobalVars& gv, const Platform& pf)
    : page_(page), m_(metrics), settings_(gv, pf) {
  RECT area;
  GetClientRect(page_, &area);
  const int edge = m_.px(5);
  const int inset = m_.px(10);
  const int gap = m_.px(6);
  const int group_left = edge;
  const int group_right = area.right - edge;
  const int caption = m_.line() + m_.px(6);
  const int list_h = m_.list_field_height() + 2 * GetSystemMetricsForDpi(SM_CYEDGE, m_.dpi());
  // A label beside a list sits on the list's middle.
  auto label_beside = [&](const wchar_t* text, int x, int y) {
    int w = m_.text_width(text);
    int top = y + (list_h - m_.line()) / 2;
    make_control(page_, m_, WC_STATICW, text, SS_LEFT, -1, {x, top, x + w, top + m_.line()});
    return x + w + gap;
  };
  auto group = [&](const wchar_t* title, int top, int content_height) {
    make_control(page_, m_, WC_BUTTONW, title, BS_GROUPBOX, -1,
                 {group_left, top, group_right, top + caption + content_height + inset});
    return top + caption + content_height + inset + edge;
  };

  // Group boxes are made first so that the lists above them are drawn on top.
  int top = edge;
  int row = top + caption;
  int next = group(L"Screen Monitoring", top, list_h);
  int x = label_beside(L"FPS", group_left + inset, row);
  add_list(SettingList::fps, x, row, 8);
  x += m_.list_width(8) + 2 * gap;
  x = label_beside(L"Quality", x, row);
  add_list(SettingList::quality, x, row, 8);

  top = next;
  row = top + caption;
  next = group(L"Volume Limit", top, m_.line() + m_.px(3) + list_h);
  const int max_x = group_left + inset;
  const int from_x = max_x + m_.list_width(3) + 2 * gap;
  make_control(page_, m_, WC_STATICW, L"Max", SS_LEFT, -1, {max_x, row, from_x - gap, row + m_.line()});
  make_control(page_, m_, WC_STATICW, L"Schedule", SS_LEFT, -1,
               {from_x, row, from_x + m_.list_width(6), row + m_.line()});
  const int lists_row = row + m_.line() + m_.px(3);
  add_list(SettingList::max, max_x, lists_row, 3);
  add_list(SettingList::from_hour, from_x, lists_row, 6);
  x = label_beside(L"to", from_x + m_.list_width(6) + gap, lists_row);
  add_list(SettingList::to_hour, x, lists_row, 6);

  top = next;
  row = top + caption;
  group(L"Inactivity", top, list_h);
  x = label_beside(L"Turn off computer", group_left + inset, row);
  add_list(SettingList::shutdown, x, row, 18);
}

HWND PCSettingsPanel::add_list(SettingList list, int x, int y, int chars) {
  HWND control = make_list(page_, m_, id_of(list), {x, y, x + m_.list_width(chars), y});
  if (control == nullptr) return nullptr;
  for (const std::string& entry : PCSettings::entries(list))
    SendMessageW(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(to_wide(entry).c_str()));
  set_list_text(control, to_wide(settings_.shown(list)));
  lists_[static_cast<std::size_t>(list)] = control;
  return control;
}

bool PCSettingsPanel::handle(UINT message, WPARAM wparam, LPARAM) {
  if (message != WM_COMMAND) return false;
  const UINT code = HIWORD(wparam);
  if (code != CBN_SELCHANGE && code != CBN_SELENDOK) return false;
  for (SettingList list : kLists) {
    if (LOWORD(wparam) != id_of(list)) continue;
    HWND control = lists_[static_cast<std::size_t>(list)];
    // An entry is chosen when the open list closes on it (CBN_SELENDOK, also for the entry already shown,
    // which a re-choice writes again), or when the arrow keys move through the closed list (CBN_SELCHANGE
    // alone). The selection changes that the keys make while the list is open are no choice yet.
    if (code == CBN_SELCHANGE && SendMessageW(control, CB_GETDROPPEDSTATE, 0, 0)) return true;
    LRESULT index = SendMessageW(control, CB_GETCURSEL, 0, 0);
    if (index != CB_ERR) settings_.choose(list, static_cast<std::size_t>(index), *this);
    set_list_text(control, to_wide(settings_.shown(list)));
    return true;
  }
  return false;
}

void PCSettingsPanel::show(SettingList list, const std::string& text) {
  if (HWND control = lists_[static_cast<std::size_t>(list)]) set_list_text(control, to_wide(text));
}

}  // namespace quillane::win32
