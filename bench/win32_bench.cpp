// Informational timings of the streaming and task-list work on the real system, run by hand under Wine on
// the test display (docs/performance.md); no test runs it. Google Benchmark is not part of the Windows
// build, so this program times its own rounds and prints the median and the spread of each.
//
//   win32_bench.exe [ROUNDS] [BACKDROP.bmp]
//
// With a backdrop, the picture is shown in a window over the whole screen, under an arrow pointer in the
// middle, so that the frame is a real desktop's: the JPEG's cost and size depend on what it shows. The
// frames timed are written as bench-frame-40.jpg and bench-frame-60.jpg to the working folder.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/gdi_screen.h"
#include "platform/win32/system_platform.h"
#include "service/image_sender.h"
#include "service/screenshot.h"
#include "service/service_context.h"
#include "service/task_list.h"

namespace quillane::bench {
namespace {

// Takes every frame and throws it away: the send is timed without a relay behind it.
class DiscardingConnection final : public WebSocketConnection {
 public:
  RunOutcome run() override { return RunOutcome::failed; }
  bool send(const std::string& text) override {
    bytes = text.size();
    return true;
  }
  bool ended() const override { return false; }
  std::size_t bytes = 0;
};

// Where a round fails, send_image would restart the process: here the restart is refused, so the round
// reports the failure instead. The benchmark runs no other program.
class NoRestart final : public Shell {
 public:
  bool restart_self() override { return false; }
  std::optional<int> run_command(const std::string&) override { return std::nullopt; }
  bool start_process(const std::string&) override { return false; }
};

std::string kilobytes(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  return text;
}

// Runs `round` `rounds` times after one untimed warm-up and prints its median, 10th and 90th percentile in
// milliseconds; `note` follows on the same line. `prepare`, when given, runs untimed before each round.
// The median, or no value when a round failed.
std::optional<double> time_rounds(const std::string& name, int rounds, const std::function<bool()>& round,
                                  const std::function<std::string()>& note,
                                  const std::function<void()>& prepare = {}) {
  if (prepare) prepare();
  if (!round()) {
    std::printf("%-44s failed\n", name.c_str());
    return std::nullopt;
  }
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    if (prepare) prepare();
    auto start = std::chrono::steady_clock::now();
    if (!round()) {
      std::printf("%-44s failed in round %d\n", name.c_str(), i + 1);
      return std::nullopt;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
  std::printf("%-44s median %7.3f ms  (p10 %7.3f, p90 %7.3f)  %s\n", name.c_str(), at(0.5), at(0.1), at(0.9),
              note().c_str());
  return at(0.5);
}

// A borderless window over the whole primary screen that shows a bitmap file, under an arrow pointer.
class Backdrop {
 public:
  explicit Backdrop(const char* bmp_path) {
    picture_ = static_cast<HBITMAP>(LoadImageA(nullptr, bmp_path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    if (picture_ == nullptr) {
      std::printf("backdrop %s could not be loaded (Windows error %lu)\n", bmp_path, GetLastError());
      return;
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"QuillaneBenchBackdrop";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"backdrop", WS_POPUP | WS_VISIBLE, 0, 0,
                              GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                              wc.hInstance, picture_);
    SetForegroundWindow(window_);
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2);
    SetCursor(wc.hCursor);
    // The X server shows the window a little after it is mapped.
    for (int i = 0; i < 20; ++i) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      Sleep(50);
    }
  }
  ~Backdrop() {
    if (window_ != nullptr) DestroyWindow(window_);
    if (picture_ != nullptr) DeleteObject(picture_);
  }
  Backdrop(const Backdrop&) = delete;
  Backdrop& operator=(const Backdrop&) = delete;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    } else if (message == WM_PAINT) {
      auto picture = reinterpret_cast<HBITMAP>(GetWindowLongPtrW(window, GWLP_USERDATA));
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      HDC memory = CreateCompatibleDC(dc);
      HGDIOBJ previous = SelectObject(memory, picture);
      BITMAP size{};
      GetObjectW(picture, sizeof size, &size);
      BitBlt(dc, 0, 0, size.bmWidth, size.bmHeight, memory, 0, 0, SRCCOPY);
      SelectObject(memory, previous);
      DeleteDC(memory);
      EndPaint(window, &paint);
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  HBITMAP picture_ = nullptr;
  HWND window_ = nullptr;
};

// A memory DC holding a bitmap of one frame's size, for the pointer drawn on its own.
class FrameDc {
 public:
  explicit FrameDc(ScreenSize size) {
    HDC screen = GetDC(nullptr);
    dc_ = CreateCompatibleDC(screen);
    bitmap_ = CreateCompatibleBitmap(screen, size.width, size.height);
    ReleaseDC(nullptr, screen);
    previous_ = SelectObject(dc_, bitmap_);
    SetStretchBltMode(dc_, HALFTONE);
    SetBrushOrgEx(dc_, 0, 0, nullptr);
  }
  ~FrameDc() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  FrameDc(const FrameDc&) = delete;
  FrameDc& operator=(const FrameDc&) = delete;
  [[nodiscard]] HDC get() const { return dc_; }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

std::string ratio(std::optional<double> part, std::optional<double> whole) {
  if (!part || !whole || *whole <= 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.2fx", *part / *whole);
  return text;
}

// One frame as the service takes it, step by step: the copy (in the mode before this version, in the
// cheapest one, and in the product's), the pointer, the pipeline (a frame like the last, and a changed one)
// and the framing, then the whole send_image on the still screen.
void time_frame(ServiceContext& ctx, const ScreenArea& screen, std::int64_t scale, std::int64_t quality,
                int rounds) {
  const Platform& pf = ctx.pf;
  const ScreenSize target = target_size(screen.size, scale);
  const std::string label = " " + std::to_string(scale) + " % q" + std::to_string(quality);
  const auto size_note = [&] { return std::to_string(target.width) + "x" + std::to_string(target.height); };
  Frame frame;
  const auto copy_with = [&](Screen& copier, PointerDrawing pointer) {
    return [&copier, &screen, target, &frame, pointer] {
      return copier.capture(screen, target, frame, pointer) == CaptureResult::captured;
    };
  };
  auto before = win32::create_gdi_screen(BLACKONWHITE);
  auto cheapest = win32::create_gdi_screen(COLORONCOLOR);
  const auto old_copy = time_rounds("copy, BLACKONWHITE (before)" + label, rounds,
                                    copy_with(*before, PointerDrawing::left_out), size_note);
  time_rounds("copy, COLORONCOLOR" + label, rounds, copy_with(*cheapest, PointerDrawing::left_out),
              size_note);
  const auto copy = time_rounds("copy, HALFTONE" + label, rounds,
                                copy_with(pf.screen, PointerDrawing::left_out), size_note);

  FrameDc pointer_dc(target);
  const auto pointer = time_rounds(
      "pointer alone" + label, rounds,
      [&] { return win32::draw_pointer(pointer_dc.get(), screen, target).failed_call == nullptr; },
      [] { return std::string(); });
  time_rounds("copy and pointer (the capture)" + label, rounds, copy_with(pf.screen, PointerDrawing::drawn),
              size_note);

  // Two frames of the screen that differ in one 64x64 area, as after a pointer moved.
  if (pf.screen.capture(screen, target, frame, PointerDrawing::drawn) != CaptureResult::captured) return;
  const Frame shown = frame;
  Frame moved = frame;
  for (int y = 0; y < std::min(64, moved.height); ++y) {
    for (int x = 0; x < std::min(64, moved.width) * 4; ++x) {
      auto& byte = moved.bgrx[static_cast<std::size_t>(y) * moved.width * 4 + x];
      byte = static_cast<std::uint8_t>(~byte);
    }
  }
  ScreenshotPipeline pipeline;
  const std::string user = ctx.gv.userhash.get();
  const Json token = ctx.gv.pctoken.get();
  const std::string* message = nullptr;
  const auto compose = [&] { return (message = pipeline.compose(quality, user, token)) != nullptr; };
  const auto message_note = [&] { return kilobytes(message->size()) + " message"; };
  time_rounds("pipeline, frame like the last" + label, rounds, compose, message_note,
              [&] { pipeline.next_frame() = shown; });
  bool flip = false;
  const auto changed =
      time_rounds("pipeline, frame changed (JPEG, framing)" + label, rounds, compose, message_note,
                  [&] { pipeline.next_frame() = (flip = !flip) ? moved : shown; });

  JpegEncoder encoder;
  const auto& jpeg = encoder.encode(shown.bgrx.data(), shown.width, shown.height, static_cast<int>(quality));
  // The frame that was timed, to be looked at.
  const std::string picture = "bench-frame-" + std::to_string(scale) + ".jpg";
  if (FILE* out = std::fopen(picture.c_str(), "wb")) {
    std::fwrite(jpeg.data(), 1, jpeg.size(), out);
    std::fclose(out);
  }
  std::string text;
  time_rounds(
      "framing alone (Base64, message)" + label, rounds,
      [&] {
        write_screenshot_message(jpeg.data(), jpeg.size(), user, token, text);
        return !text.empty();
      },
      [&] { return kilobytes(jpeg.size()) + " JPEG"; });

  ctx.gv.screenshotscale = scale;
  ctx.gv.screenshotquality = quality;
  ScreenSender sender;
  DiscardingConnection connection;
  time_rounds(
      "send_image, still screen" + label, rounds, [&] { return send_image(ctx, connection, sender); },
      [&] { return kilobytes(connection.bytes) + " message"; });

  std::optional<double> after;
  if (pointer && changed) after = *pointer + *changed;
  std::printf("%-44s HALFTONE copy %s of BLACKONWHITE; pointer and changed frame after it %s of the copy\n",
              ("ratios" + label).c_str(), ratio(copy, old_copy).c_str(), ratio(after, copy).c_str());
}

int run(int rounds, const char* backdrop_path) {
  std::optional<Backdrop> backdrop;
  if (backdrop_path != nullptr) backdrop.emplace(backdrop_path);
  win32::SystemPlatform system;
  NoRestart no_restart;
  const Platform& sys = system.platform;
  const Platform pf{sys.clock,   sys.environment, sys.files,  sys.http,    sys.crypto,
                    sys.dialogs, sys.websocket,   no_restart, sys.screen,  sys.processes,
                    sys.audio,   sys.idle,        sys.input,  sys.registry};
  auto screen = pf.screen.virtual_screen();
  if (!screen) return 1;
  std::printf("virtual screen %dx%d at (%d, %d), %d rounds each\n", screen->size.width, screen->size.height,
              screen->left, screen->top, rounds);

  GlobalVars gv(pf.clock.now());
  gv.userhash.set("5f4dcc3b5aa765d61d8327deb882cf99");
  gv.pctoken.set(Json("a1b2c3d4e5f6"));
  Deployment dep;
  UsageMeter usage(pf.processes, pf.clock);
  TaskListBuilder tasklists(pf.processes, pf.clock);
  ServiceContext ctx{gv, pf, dep, usage, tasklists};

  for (std::int64_t quality : {20, 40}) time_frame(ctx, *screen, quality >= 40 ? 60 : 40, quality, rounds);

  std::size_t processes = 0, text = 0;
  time_rounds(
      "task-list build", rounds, [&] { return (processes = tasklists.build().size()) > 0; },
      [&] { return std::to_string(processes) + " processes"; });
  time_rounds(
      "task-list build and text", rounds, [&] { return (text = dump_line(tasklists.build()).size()) > 0; },
      [&] { return kilobytes(text); });
  return 0;
}

}  // namespace
}  // namespace quillane::bench

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  return quillane::bench::run(rounds < 1 ? 200 : rounds, argc > 2 ? argv[2] : nullptr);
}
