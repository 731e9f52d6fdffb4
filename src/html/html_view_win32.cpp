#include "html/html_view_win32.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>

#include "platform/win32/wide.h"
#include "platform/win32/window_class.h"
#include "shared/diag.h"

namespace quillane::win32 {
namespace {

constexpr int kLineStep = 20;  // pixels at 96 DPI
constexpr wchar_t kViewClass[] = L"QuillaneHtmlView";

COLORREF colorref(html::Color c) { return RGB(c.r, c.g, c.b); }

std::wstring system_message_face(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi) &&
      metrics.lfMessageFont.lfFaceName[0] != L'\0') {
    return metrics.lfMessageFont.lfFaceName;
  }
  return L"Segoe UI";
}

}  // namespace

GdiFonts::GdiFonts(UINT dpi)
    : dpi_(dpi), message_face_(system_message_face(dpi)), dc_(CreateCompatibleDC(nullptr)) {
  if (!dc_) report_os_error("CreateCompatibleDC", GetLastError());
  original_font_ = dc_ ? GetCurrentObject(dc_, OBJ_FONT) : nullptr;
}

GdiFonts::~GdiFonts() {
  clear();
  if (dc_) DeleteDC(dc_);
}

void GdiFonts::clear() {
  if (dc_) SelectObject(dc_, original_font_);
  for (Entry& e : fonts_) {
    if (e.font == GetStockObject(DEFAULT_GUI_FONT)) continue;
    if (DeleteObject(e.font)) {
      ++deleted_;
    } else {
      report_os_error("DeleteObject (cached font)", GetLastError());
    }
  }
  fonts_.clear();
}

GdiFonts::Entry& GdiFonts::entry(const html::FontSpec& font_spec) {
  for (Entry& e : fonts_) {
    if (e.font_spec == font_spec) return e;
  }
  if (fonts_.size() >= kMaxFonts) clear();
  LOGFONTW lf{};
  lf.lfHeight = -MulDiv(font_spec.size, static_cast<int>(dpi_), 96);
  lf.lfWeight = font_spec.bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = font_spec.italic ? TRUE : FALSE;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = CLEARTYPE_QUALITY;
  lf.lfPitchAndFamily = font_spec.monospace ? (FIXED_PITCH | FF_MODERN) : (DEFAULT_PITCH | FF_SWISS);
  std::wstring face = font_spec.monospace        ? L"Courier New"
                      : font_spec.family.empty() ? message_face_
                                                 : to_wide(font_spec.family.name());
  face.resize(std::min<std::size_t>(face.size(), LF_FACESIZE - 1));
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  if (font) {
    ++made_;
  } else {
    report_os_error("CreateFontIndirectW", GetLastError());
    font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  }
  html::LineMetrics metrics{font_spec.size * 4 / 5, font_spec.size - font_spec.size * 4 / 5};
  TEXTMETRICW tm{};
  if (dc_ && SelectObject(dc_, font) && GetTextMetricsW(dc_, &tm)) metrics = {tm.tmAscent, tm.tmDescent};
  fonts_.push_back(Entry{font_spec, font, metrics});
  return fonts_.back();
}

GdiFonts::Font GdiFonts::font(const html::FontSpec& font_spec) {
  const Entry& e = entry(font_spec);
  return Font{e.font, e.metrics};
}

int GdiFonts::text_width(const html::FontSpec& font_spec, std::string_view utf8) {
  HFONT font = entry(font_spec).font;
  std::wstring text = to_wide(utf8);
  SIZE size{};
  if (!dc_ || text.empty()) return 0;
  SelectObject(dc_, font);
  if (!GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &size)) return 0;
  return size.cx;
}

html::LineMetrics GdiFonts::line_metrics(const html::FontSpec& font_spec) { return entry(font_spec).metrics; }

void paint_layout(HDC dc, const html::PageLayout& page, int scroll_y, const RECT& client, GdiFonts& fonts) {
  auto fill = [dc](int left, int top, int right, int bottom, html::Color c) {
    RECT r{left, top, right, bottom};
    HBRUSH brush = CreateSolidBrush(colorref(c));
    FillRect(dc, &r, brush);
    DeleteObject(brush);
  };
  fill(client.left, client.top, client.right, client.bottom, page.background);
  int view_bottom = scroll_y + (client.bottom - client.top);
  for (const html::Box& b : page.boxes) {
    if (b.y + b.height < scroll_y || b.y > view_bottom) continue;
    fill(b.x, b.y - scroll_y, b.x + b.width, b.y + b.height - scroll_y, b.color);
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_BASELINE | TA_LEFT | TA_NOUPDATECP);
  HGDIOBJ original = GetCurrentObject(dc, OBJ_FONT);
  for (const html::TextRun& r : page.runs) {
    if (r.y + r.height < scroll_y || r.y > view_bottom) continue;
    if (r.x >= client.right || r.x + r.width <= client.left) continue;
    int top = r.y - scroll_y;
    if (r.background) fill(r.x, top, r.x + r.width, top + r.height, *r.background);
    // Fetching a font may empty the cache, whose fonts cannot be deleted while one of them is selected:
    // the DC's own font goes back in first.
    SelectObject(dc, original);
    GdiFonts::Font font = fonts.font(r.font);
    html::LineMetrics m = font.metrics;
    SelectObject(dc, font.font);
    SetTextColor(dc, colorref(r.color));
    std::wstring text = to_wide(r.text);
    int baseline = top + r.baseline;
    ExtTextOutW(dc, r.x, baseline, 0, nullptr, text.c_str(), static_cast<UINT>(text.size()), nullptr);
    int thickness = std::max(1, m.ascent / 12);
    if (r.underline) fill(r.x, baseline + 1, r.x + r.width, baseline + 1 + thickness, r.color);
    if (r.strike) {
      int middle = baseline - m.ascent * 3 / 10;
      fill(r.x, middle, r.x + r.width, middle + thickness, r.color);
    }
  }
  SelectObject(dc, original);
}

namespace {

// Everything a view window owns; made in WM_NCCREATE, deleted in WM_NCDESTROY.
struct ViewState {
  explicit ViewState(UINT dpi) : dpi(dpi), fonts(dpi) {}
  UINT dpi;
  html::Document doc;
  GdiFonts fonts;
  html::PageLayout page;
  int laid_out_width = -1;
  int scroll = 0;
  int relayouts_in_progress = 0;
  bool reported_cut = false;
  bool reported_failure = false;
};

// One line for the first failure of a view; a failure that repeats at every repaint says nothing new.
void report_failure(ViewState* s, const char* step, const std::exception& e) {
  if (s && s->reported_failure) return;
  if (s) s->reported_failure = true;
  diag(std::string("The message window's view cannot ") + step + " its message: " + e.what());
}

// The view's state with the message parsed. A message the parse cannot hold (out of memory) leaves the
// document empty: the view shows nothing, after one line.
std::unique_ptr<ViewState> make_state(const std::string& html, UINT dpi) {
  auto state = std::make_unique<ViewState>(dpi);
  try {
    state->doc = html::parse(html);
  } catch (const std::exception& e) {
    state->doc = html::Document{};
    report_failure(state.get(), "parse", e);
  }
  if (!state->doc.cut.empty()) {
    diag("The message window shows its message cut short: " + state->doc.cut);
    state->reported_cut = true;
  }
  return state;
}

ViewState* state_of(HWND hwnd) {
  return reinterpret_cast<ViewState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

int line_step(const ViewState& s) { return MulDiv(kLineStep, static_cast<int>(s.dpi), 96); }

int client_height(HWND hwnd) {
  RECT rc{};
  GetClientRect(hwnd, &rc);
  return rc.bottom - rc.top;
}

void set_scroll(HWND hwnd, ViewState& s, int position) {
  int page = client_height(hwnd);
  int highest = std::max(s.page.height - page, 0);
  position = std::clamp(position, 0, highest);
  if (position == s.scroll) return;
  s.scroll = position;
  SCROLLINFO si{sizeof(si), SIF_POS, 0, 0, 0, position, 0};
  SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
  InvalidateRect(hwnd, nullptr, FALSE);
}

// Lays the text out for the view's width and sets the scroll bar. Showing or hiding the bar changes the
// width and sends WM_SIZE again, which lays out once more for the new width; a text that fits only without
// the bar could make that go on for ever, so one nested round is the limit.
void relayout(HWND hwnd, ViewState& s) {
  RECT rc{};
  GetClientRect(hwnd, &rc);
  int width = rc.right - rc.left;
  if (width != s.laid_out_width) {
    s.laid_out_width = width;
    try {
      s.page = html::layout(s.doc, width, s.fonts, layout_scale(s.dpi));
    } catch (const std::exception& e) {
      s.page = html::PageLayout{};
      s.page.width = width;
      report_failure(&s, "lay out", e);
    }
    if (!s.page.cut.empty() && !s.reported_cut) {
      diag("The message window shows its message cut short: " + s.page.cut);
      s.reported_cut = true;
    }
  }
  if (s.relayouts_in_progress > 1) return;
  ++s.relayouts_in_progress;
  int page = rc.bottom - rc.top;
  s.scroll = std::clamp(s.scroll, 0, std::max(s.page.height - page, 0));
  SCROLLINFO si{sizeof(si),
                SIF_RANGE | SIF_PAGE | SIF_POS,
                0,
                std::max(s.page.height - 1, 0),
                static_cast<UINT>(std::max(page, 0)),
                s.scroll,
                0};
  SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
  --s.relayouts_in_progress;
  InvalidateRect(hwnd, nullptr, FALSE);
}

void paint(HWND hwnd, ViewState& s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT rc{};
  GetClientRect(hwnd, &rc);
  // Drawn off screen first, so scrolling and resizing do not flicker.
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max<LONG>(rc.right, 1), std::max<LONG>(rc.bottom, 1));
  try {
    if (memory && bitmap) {
      HGDIOBJ old = SelectObject(memory, bitmap);
      paint_layout(memory, s.page, s.scroll, rc, s.fonts);
      BitBlt(dc, 0, 0, rc.right, rc.bottom, memory, 0, 0, SRCCOPY);
      SelectObject(memory, old);
    } else {
      paint_layout(dc, s.page, s.scroll, rc, s.fonts);
    }
  } catch (const std::exception& e) {
    // The DCs are still released and the paint ended, or the window would be asked to paint for ever.
    report_failure(&s, "paint", e);
  }
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
  EndPaint(hwnd, &ps);
}

LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
    const auto* html = static_cast<const std::string*>(create->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(make_state(*html, GetDpiForWindow(hwnd)).release()));
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  ViewState* s = state_of(hwnd);
  if (!s) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_NCDESTROY:
      delete s;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      return 0;
    case WM_SIZE:
      relayout(hwnd, *s);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      paint(hwnd, *s);
      return 0;
    case WM_VSCROLL: {
      SCROLLINFO si{sizeof(si), SIF_ALL, 0, 0, 0, 0, 0};
      GetScrollInfo(hwnd, SB_VERT, &si);
      int page = client_height(hwnd);
      int target = s->scroll;
      switch (LOWORD(wp)) {
        case SB_LINEUP:
          target -= line_step(*s);
          break;
        case SB_LINEDOWN:
          target += line_step(*s);
          break;
        case SB_PAGEUP:
          target -= page;
          break;
        case SB_PAGEDOWN:
          target += page;
          break;
        case SB_TOP:
          target = 0;
          break;
        case SB_BOTTOM:
          target = s->page.height;
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          target = si.nTrackPos;
          break;
        default:
          break;
      }
      set_scroll(hwnd, *s, target);
      return 0;
    }
    case WM_MOUSEWHEEL: {
      UINT lines = 3;
      SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
      const long long delta = GET_WHEEL_DELTA_WPARAM(wp);
      // "One screen at a time" in the mouse settings comes as WHEEL_PAGESCROLL (all bits set), which as a
      // count of lines would be -1 and turn the wheel around: a notch then moves a page.
      const long long step =
          lines == WHEEL_PAGESCROLL ? client_height(hwnd) : static_cast<long long>(lines) * line_step(*s);
      const long long target = s->scroll - delta * step / WHEEL_DELTA;
      set_scroll(hwnd, *s, static_cast<int>(std::clamp<long long>(target, INT_MIN, INT_MAX)));
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// Runs inside user32's frames, which no exception may unwind: a failure is reported and the message is
// taken as handled (a window that cannot even be made is not made).
LRESULT CALLBACK view_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  try {
    return handle(hwnd, msg, wp, lp);
  } catch (const std::exception& e) {
    report_failure(state_of(hwnd), "show", e);
    if (msg == WM_NCCREATE) return FALSE;
    if (msg == WM_PAINT) ValidateRect(hwnd, nullptr);
    return 0;
  }
}

}  // namespace

HWND create_html_view(HWND parent, const std::string& html, const RECT& rect) {
  // No background brush: the view paints every pixel itself, off screen first.
  if (!register_window_class(kViewClass, view_proc, nullptr)) return nullptr;
  HWND view = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL, rect.left, rect.top,
                              rect.right - rect.left, rect.bottom - rect.top, parent, nullptr,
                              GetModuleHandleW(nullptr), const_cast<std::string*>(&html));
  if (!view) report_os_error("CreateWindowExW (HTML view)", GetLastError());
  return view;
}

}  // namespace quillane::win32
