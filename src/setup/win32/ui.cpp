#include "setup/win32/ui.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>
#include <uxtheme.h>

#include "platform/win32/wide.h"

namespace quillane::win32 {
namespace {

constexpr UINT_PTR kPaddedFieldSubclass = 1;
constexpr wchar_t kListTextProperty[] = L"QuillaneListText";

// Padding inside a text field's border: the client area is shrunk in WM_NCCALCSIZE, and the band between the
// border and the text is painted in the field's background, so the text sits centred with room on both
// sides. `data` holds the horizontal padding in the low word and the vertical in the high word.
LRESULT CALLBACK padded_field_proc(HWND field, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                   DWORD_PTR data) {
  const int pad_x = LOWORD(data);
  const int pad_y = HIWORD(data);
  switch (message) {
    case WM_NCCALCSIZE: {
      LRESULT result = DefSubclassProc(field, message, wparam, lparam);
      RECT* client =
          wparam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0] : reinterpret_cast<RECT*>(lparam);
      InflateRect(client, -pad_x, -pad_y);
      return result;
    }
    case WM_NCPAINT: {
      DefSubclassProc(field, message, wparam, lparam);
      RECT window;
      GetWindowRect(field, &window);
      RECT client;
      GetClientRect(field, &client);
      MapWindowPoints(field, nullptr, reinterpret_cast<POINT*>(&client), 2);
      OffsetRect(&client, -window.left, -window.top);
      OffsetRect(&window, -window.left, -window.top);
      RECT band = window;
      InflateRect(&band, -GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
      HDC dc = GetWindowDC(field);
      ExcludeClipRect(dc, client.left, client.top, client.right, client.bottom);
      bool editable = IsWindowEnabled(field) && (GetWindowLongW(field, GWL_STYLE) & ES_READONLY) == 0;
      FillRect(dc, &band, GetSysColorBrush(editable ? COLOR_WINDOW : COLOR_BTNFACE));
      ReleaseDC(field, dc);
      return 0;
    }
    case WM_NCHITTEST: {
      // A click on the padding reaches the field, as a click on its text does.
      LRESULT hit = DefSubclassProc(field, message, wparam, lparam);
      return hit == HTNOWHERE || hit == HTBORDER ? HTCLIENT : hit;
    }
    case WM_ENABLE:
      RedrawWindow(field, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(field, padded_field_proc, kPaddedFieldSubclass);
      break;
    default:
      break;
  }
  return DefSubclassProc(field, message, wparam, lparam);
}

// The owned text that a list shows in its field; freed with the list.
LRESULT CALLBACK list_text_proc(HWND list, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  if (message == WM_NCDESTROY) {
    delete static_cast<std::wstring*>(RemovePropW(list, kListTextProperty));
    RemoveWindowSubclass(list, list_text_proc, kPaddedFieldSubclass);
  }
  return DefSubclassProc(list, message, wparam, lparam);
}

}  // namespace

void init_common_controls() {
  static const bool done = [] {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
    if (!InitCommonControlsEx(&controls)) report_os_error("InitCommonControlsEx", GetLastError());
    return true;
  }();
  (void)done;
}

Metrics::Metrics(UINT dpi) : dpi_(dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi)) {
    font_.reset(CreateFontIndirectW(&metrics.lfMessageFont));
  } else {
    report_os_error("SystemParametersInfoForDpi", GetLastError());
  }
  if (font_.get() == nullptr) {
    // Still the message font's face, never the bold system font.
    LOGFONTW fallback{};
    fallback.lfHeight = -MulDiv(9, static_cast<int>(dpi), 72);
    lstrcpyW(fallback.lfFaceName, L"Segoe UI");
    font_.reset(CreateFontIndirectW(&fallback));
  }
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font_.get());
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The average of the alphabet's widths: tmAveCharWidth undercounts proportional fonts.
  SIZE alphabet{};
  GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &alphabet);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  line_ = tm.tmHeight;
  average_char_ = (alphabet.cx / 26 + 1) / 2;
}

int Metrics::text_width(const std::wstring& text) const {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font_.get());
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size.cx;
}

int Metrics::list_width(int chars) const {
  return chars * average_char_ + 2 * px(kPadX) + GetSystemMetricsForDpi(SM_CXVSCROLL, dpi_) + px(4);
}

HWND make_control(HWND parent, const Metrics& m, const wchar_t* cls, const std::wstring& text, DWORD style,
                  int id, RECT bounds, DWORD ex_style) {
  HWND control =
      CreateWindowExW(ex_style, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, bounds.left, bounds.top,
                      bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (control == nullptr) {
    report_os_error("CreateWindowExW(" + to_utf8(cls) + ")", GetLastError());
    return nullptr;
  }
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(m.font()), FALSE);
  return control;
}

HWND make_field(HWND parent, const Metrics& m, const std::wstring& text, DWORD style, int id, RECT bounds) {
  HWND field = make_control(parent, m, WC_EDITW, text, WS_TABSTOP | ES_AUTOHSCROLL | style, id, bounds,
                            WS_EX_CLIENTEDGE);
  if (field == nullptr) return nullptr;
  DWORD_PTR padding = MAKELONG(m.px(kPadX), m.px(kPadY));
  SetWindowSubclass(field, padded_field_proc, kPaddedFieldSubclass, padding);
  // The frame is measured again with the padding.
  SetWindowPos(field, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  return field;
}

HWND make_list(HWND parent, const Metrics& m, int id, RECT bounds) {
  // The height given at creation is the field and its opened list together.
  bounds.bottom = bounds.top + m.list_field_height() + m.px(12) * (m.line() + m.px(6));
  HWND list = make_control(parent, m, WC_COMBOBOXW, L"",
                           WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS,
                           id, bounds);
  if (list == nullptr) return nullptr;
  SetPropW(list, kListTextProperty, new std::wstring());
  SetWindowSubclass(list, list_text_proc, kPaddedFieldSubclass, 0);
  SendMessageW(list, CB_SETMINVISIBLE, 12, 0);
  return list;
}

void set_list_text(HWND list, const std::wstring& text) {
  if (auto* shown = static_cast<std::wstring*>(GetPropW(list, kListTextProperty))) *shown = text;
  // The selection follows the text when it is an entry, so the list opens at it.
  LRESULT index =
      SendMessageW(list, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(list, CB_SETCURSEL, index == CB_ERR ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(index), 0);
  InvalidateRect(list, nullptr, TRUE);
}

bool handle_list_owner_draw(UINT message, LPARAM lparam, const Metrics& m) {
  if (message == WM_MEASUREITEM) {
    auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
    if (item->CtlType != ODT_COMBOBOX) return false;
    // Item -1 is the field: the line and the padding.
    item->itemHeight = item->itemID == static_cast<UINT>(-1) ? m.list_field_height() : m.line() + m.px(6);
    return true;
  }
  if (message != WM_DRAWITEM) return false;
  auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
  if (item->CtlType != ODT_COMBOBOX) return false;
  std::wstring text;
  if ((item->itemState & ODS_COMBOBOXEDIT) != 0) {
    if (auto* shown = static_cast<std::wstring*>(GetPropW(item->hwndItem, kListTextProperty))) text = *shown;
  } else if (item->itemID != static_cast<UINT>(-1)) {
    LRESULT length = SendMessageW(item->hwndItem, CB_GETLBTEXTLEN, item->itemID, 0);
    if (length > 0) {
      text.resize(static_cast<std::size_t>(length) + 1);
      SendMessageW(item->hwndItem, CB_GETLBTEXT, item->itemID, reinterpret_cast<LPARAM>(text.data()));
      text.resize(static_cast<std::size_t>(length));
    }
  }
  const bool selected = (item->itemState & ODS_SELECTED) != 0;
  const bool disabled = (item->itemState & ODS_DISABLED) != 0;
  FillRect(item->hDC, &item->rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  SetBkMode(item->hDC, TRANSPARENT);
  SetTextColor(item->hDC, GetSysColor(disabled   ? COLOR_GRAYTEXT
                                      : selected ? COLOR_HIGHLIGHTTEXT
                                                 : COLOR_WINDOWTEXT));
  HGDIOBJ old = SelectObject(item->hDC, m.font());
  RECT text_box = item->rcItem;
  text_box.left += m.px(kPadX) - m.px(3);
  DrawTextW(item->hDC, text.c_str(), static_cast<int>(text.size()), &text_box,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  SelectObject(item->hDC, old);
  if ((item->itemState & ODS_FOCUS) != 0 && (item->itemState & ODS_NOFOCUSRECT) == 0)
    DrawFocusRect(item->hDC, &item->rcItem);
  return true;
}

std::wstring window_text(HWND window) {
  int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  int copied = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied));
  return text;
}

SIZE outer_size(DWORD style, DWORD ex_style, UINT dpi, int width, int height) {
  RECT rect{0, 0, width, height};
  if (!AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi)) {
    report_os_error("AdjustWindowRectExForDpi", GetLastError());
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

void place_window(HWND window, UINT dpi, int width, int height, int left_of_centre, int above_centre) {
  auto style = static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
  auto ex_style = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
  SIZE outer = outer_size(style, ex_style, dpi, MulDiv(width, static_cast<int>(dpi), 96),
                          MulDiv(height, static_cast<int>(dpi), 96));
  int x = GetSystemMetrics(SM_CXSCREEN) / 2 - MulDiv(left_of_centre, static_cast<int>(dpi), 96);
  int y = GetSystemMetrics(SM_CYSCREEN) / 2 - MulDiv(above_centre, static_cast<int>(dpi), 96);
  SetWindowPos(window, nullptr, x, y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void size_window(HWND window, UINT dpi, int width, int height) {
  if (IsIconic(window)) return;
  // The frame as it is drawn (at the window's DPI on Windows; Wine keeps the system's), so that the client
  // area gets exactly its size.
  RECT outer;
  RECT client;
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  const int frame_x = (outer.right - outer.left) - client.right;
  const int frame_y = (outer.bottom - outer.top) - client.bottom;
  SetWindowPos(window, nullptr, 0, 0, MulDiv(width, static_cast<int>(dpi), 96) + frame_x,
               MulDiv(height, static_cast<int>(dpi), 96) + frame_y,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

UINT take_suggested_rect(HWND window, WPARAM wparam, LPARAM lparam) {
  // Both words carry the same DPI: windows scale alike in both directions.
  const UINT dpi = LOWORD(wparam) != 0 ? LOWORD(wparam) : 96;
  if (const auto* suggested = reinterpret_cast<const RECT*>(lparam)) {
    SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return dpi;
}

void destroy_children(HWND parent) {
  while (HWND child = GetWindow(parent, GW_CHILD)) {
    if (!DestroyWindow(child)) break;
  }
}

std::wstring wrap_text(const Metrics& m, const std::wstring& text, int max_width) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, m.font());
  auto width = [&](const std::wstring& piece) {
    SIZE size{};
    GetTextExtentPoint32W(dc, piece.c_str(), static_cast<int>(piece.size()), &size);
    return static_cast<int>(size.cx);
  };
  std::wstring out;
  std::wstring line;
  // Appends one word (with the blank before it) to the current line, breaking first where it would not fit.
  auto add_word = [&](const std::wstring& blank, std::wstring word) {
    if (!line.empty() && width(line + blank + word) <= max_width) {
      line += blank + word;
      return;
    }
    if (!line.empty()) {
      out += line + L"\n";
      line.clear();
    }
    // A word wider than a line alone is cut where the width runs out (at least one character a line).
    while (width(word) > max_width && word.size() > 1) {
      std::size_t fits = 1;
      while (fits < word.size() && width(word.substr(0, fits + 1)) <= max_width) ++fits;
      out += word.substr(0, fits) + L"\n";
      word.erase(0, fits);
    }
    line = word;
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring paragraph = text.substr(start, end - start);
    std::size_t i = 0;
    bool first = true;
    while (i < paragraph.size() || first) {
      std::size_t blank_end = paragraph.find_first_not_of(L' ', i);
      if (blank_end == std::wstring::npos) blank_end = paragraph.size();
      std::size_t word_end = paragraph.find(L' ', blank_end);
      if (word_end == std::wstring::npos) word_end = paragraph.size();
      add_word(paragraph.substr(i, blank_end - i), paragraph.substr(blank_end, word_end - blank_end));
      i = word_end;
      first = false;
    }
    out += line;
    line.clear();
    if (end == text.size()) break;
    out += L"\n";
    start = end + 1;
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return out;
}

BusyAction::BusyAction(bool& busy, Dialogs& dialogs, HWND window, std::initializer_list<HWND> buttons)
    : busy_(busy), dialogs_(dialogs) {
  if (busy_) return;
  busy_ = true;
  started_ = true;
  focus_ = GetFocus();
  dialogs_.set_owner(window);
  for (HWND button : buttons) {
    if (button == nullptr || !IsWindowEnabled(button)) continue;
    EnableWindow(button, FALSE);
    buttons_.push_back(button);
  }
}

BusyAction::~BusyAction() {
  if (!started_) return;
  for (HWND button : buttons_) {
    if (IsWindow(button)) EnableWindow(button, TRUE);
  }
  // A disabled button loses the keyboard: the control that had it gets it back.
  if (focus_ != nullptr && IsWindow(focus_) && IsWindowEnabled(focus_) && GetForegroundWindow() != nullptr &&
      GetAncestor(focus_, GA_ROOT) == GetForegroundWindow())
    SetFocus(focus_);
  dialogs_.set_owner(nullptr);
  busy_ = false;
}

COLORREF page_colour(HWND tabs) {
  // Under the visual styles a tab's body is drawn white; without them, in the face colour.
  HTHEME theme = OpenThemeData(tabs, L"TAB");
  if (theme == nullptr) return GetSysColor(COLOR_BTNFACE);
  CloseThemeData(theme);
  return GetSysColor(COLOR_WINDOW);
}

void run_message_loop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    HWND top = msg.hwnd == nullptr ? nullptr : GetAncestor(msg.hwnd, GA_ROOT);
    if (top != nullptr && msg.message == WM_KEYDOWN && msg.wParam == VK_TAB &&
        (GetKeyState(VK_CONTROL) & 0x8000) &&
        SendMessageW(top, kSwitchTabMessage, (GetKeyState(VK_SHIFT) & 0x8000) ? 0 : 1, 0))
      continue;
    if (top != nullptr && IsDialogMessageW(top, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace quillane::win32
