#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace quillane::win32 {

// What every window of the setup application shares: sizes in 96-DPI units scaled to the window's DPI, the
// system's message font, padded text fields and lists, and the colours of notes and error lines. All of it
// is used on the GUI thread.

inline constexpr COLORREF kRed = RGB(255, 0, 0);
inline constexpr COLORREF kBlue = RGB(0, 0, 255);
// The inner spacing of fields, buttons, lists and tabs: left and right, top and bottom.
inline constexpr int kPadX = 10;
inline constexpr int kPadY = 5;

// Registers the common controls (v6 through the program's manifest) once.
void init_common_controls();

// Owns a GDI object and deletes it once.
class GdiObject {
 public:
  GdiObject() = default;
  explicit GdiObject(HGDIOBJ object) : object_(object) {}
  ~GdiObject() { reset(); }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  void reset(HGDIOBJ object = nullptr) {
    if (object_ != nullptr) DeleteObject(object_);
    object_ = object;
  }
  [[nodiscard]] HGDIOBJ get() const { return object_; }

 private:
  HGDIOBJ object_ = nullptr;
};

// The metrics a window lays its controls out with, for its DPI.
class Metrics {
 public:
  explicit Metrics(UINT dpi);
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  [[nodiscard]] UINT dpi() const { return dpi_; }
  [[nodiscard]] int px(int units) const { return MulDiv(units, static_cast<int>(dpi_), 96); }
  [[nodiscard]] HFONT font() const { return static_cast<HFONT>(font_.get()); }
  // Height of a line of text in the message font.
  [[nodiscard]] int line() const { return line_; }
  [[nodiscard]] int average_char() const { return average_char_; }
  [[nodiscard]] int text_width(const std::wstring& text) const;
  // A single-line text field: the line, the padding and the sunken border.
  [[nodiscard]] int field_height() const {
    return line_ + 2 * px(kPadY) + 2 * GetSystemMetricsForDpi(SM_CYEDGE, dpi_);
  }
  // A push button: the line, the padding and the button's frame.
  [[nodiscard]] int button_height() const { return line_ + 2 * px(kPadY) + px(8); }
  [[nodiscard]] int button_width(const std::wstring& text) const {
    return text_width(text) + 2 * px(kPadX) + px(8);
  }
  // A drop-down list wide enough for `chars` average characters.
  [[nodiscard]] int list_width(int chars) const;
  [[nodiscard]] int list_field_height() const { return line_ + 2 * px(kPadY); }

 private:
  UINT dpi_;
  GdiObject font_;
  int line_ = 0;
  int average_char_ = 0;
};

// Creates a child control with the message font. `id` is its control identifier.
HWND make_control(HWND parent, const Metrics& m, const wchar_t* cls, const std::wstring& text, DWORD style,
                  int id, RECT bounds, DWORD ex_style = 0);
// A single-line text field with the padding inside its border.
HWND make_field(HWND parent, const Metrics& m, const std::wstring& text, DWORD style, int id, RECT bounds);
// A drop-down list that only offers its entries and shows the text set with set_list_text, which need not be
// one of them. Its parent passes WM_MEASUREITEM and WM_DRAWITEM to handle_list_owner_draw.
HWND make_list(HWND parent, const Metrics& m, int id, RECT bounds);
void set_list_text(HWND list, const std::wstring& text);
[[nodiscard]] bool handle_list_owner_draw(UINT message, LPARAM lparam, const Metrics& m);

[[nodiscard]] std::wstring window_text(HWND window);
// A top-level window's outer rectangle for a client area of `width` x `height` 96-DPI units at `dpi`.
// Its top-left corner is the screen's whole-number half less `left_of_centre` and `above_centre` units.
void place_window(HWND window, UINT dpi, int width, int height, int left_of_centre, int above_centre);
// Sets the outer size for a client area of `width` x `height` units at `dpi`, leaving the position alone.
void size_window(HWND window, UINT dpi, int width, int height);
// For WM_DPICHANGED: the new DPI, after the window has taken the rectangle that Windows suggests.
[[nodiscard]] UINT take_suggested_rect(HWND window, WPARAM wparam, LPARAM lparam);
// Destroys every child window of `parent` (a window laid out again makes its controls anew).
void destroy_children(HWND parent);

// `text` with line breaks where it would be wider than `max_width` pixels in the metrics' font: between
// words, or inside a word that alone is wider. Existing line breaks stay.
[[nodiscard]] std::wstring wrap_text(const Metrics& m, const std::wstring& text, int max_width);

// While a window's action calls the web service: the boxes it shows belong to the window, `buttons` are
// disabled, and `busy` tells the window's other actions to start no second call (a box's message loop lets
// the window's messages through). started() is false when another action is running.
class BusyAction {
 public:
  BusyAction(bool& busy, Dialogs& dialogs, HWND window, std::initializer_list<HWND> buttons);
  ~BusyAction();
  BusyAction(const BusyAction&) = delete;
  BusyAction& operator=(const BusyAction&) = delete;
  [[nodiscard]] bool started() const { return started_; }

 private:
  bool& busy_;
  Dialogs& dialogs_;
  bool started_ = false;
  HWND focus_ = nullptr;
  std::vector<HWND> buttons_;
};

// Sent by the message loop to a top-level window on Ctrl+Tab (wparam 1) and Ctrl+Shift+Tab (wparam 0): a
// window with tabs shows the next or the previous one and answers TRUE.
inline constexpr UINT kSwitchTabMessage = WM_APP + 40;

// The outer size for a client area of `width` x `height` with the window's styles and DPI.
[[nodiscard]] SIZE outer_size(DWORD style, DWORD ex_style, UINT dpi, int width, int height);

// The background colour of pages in a tab control: white under the visual styles, the face colour without.
[[nodiscard]] COLORREF page_colour(HWND tabs);

// Runs the thread's message loop until WM_QUIT; each top-level window moves the focus with Tab and the
// arrow keys as a dialog does, and gets kSwitchTabMessage on Ctrl+Tab.
void run_message_loop();

}  // namespace quillane::win32
