// The shared window-class helper, on the real window manager: a window whose owner is torn down half-built
// keeps no link to it.
#include <gtest/gtest.h>
#include <windows.h>

#include "macro/macros_view_win32.h"
#include "platform/win32/window_class.h"
#include "shared/deployment.h"
#include "shared/globalvars.h"
#include "win32_platform.h"

namespace quillane::win32 {
namespace {

// Refuses the creation of every window of one class on this thread, as Windows refuses a window when it runs
// out of resources.
class RefuseClass {
 public:
  explicit RefuseClass(const wchar_t* cls) {
    refused_ = cls;
    hook_ = SetWindowsHookExW(WH_CBT, hook, nullptr, GetCurrentThreadId());
  }
  ~RefuseClass() {
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
  }
  RefuseClass(const RefuseClass&) = delete;
  RefuseClass& operator=(const RefuseClass&) = delete;
  [[nodiscard]] bool active() const { return hook_ != nullptr; }

 private:
  static LRESULT CALLBACK hook(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_CREATEWND) {
      const wchar_t* cls = reinterpret_cast<CBT_CREATEWNDW*>(lparam)->lpcs->lpszClass;
      wchar_t name[64] = L"";
      if (IS_INTRESOURCE(cls)) {
        GetClassNameW(reinterpret_cast<HWND>(wparam), name, 64);
        cls = name;
      }
      if (lstrcmpiW(cls, refused_) == 0) return 1;
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  static inline const wchar_t* refused_ = nullptr;
  HHOOK hook_ = nullptr;
};

// A top-level window to hold the panel, destroyed with the test.
struct Host {
  Host() {
    register_window_class(L"QuillaneTestHost", DefWindowProcW, GetSysColorBrush(COLOR_BTNFACE));
    window = CreateWindowExW(0, L"QuillaneTestHost", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~Host() {
    if (IsWindow(window)) DestroyWindow(window);
  }
  HWND window = nullptr;
};

// A Macros panel whose list cannot be made throws from its constructor after its window exists. Its window
// used to stay behind with the freed panel in its user data, so that its WM_DESTROY (when the host closed)
// read freed memory.
TEST(Win32WindowClass, APanelWhoseConstructorThrowsLeavesNoWindowBehind) {
  testing::Win32Platform system;
  GlobalVars gv(system.platform.clock.now());
  Deployment dep;
  dep.url = "https://localhost:9/api/";
  bool busy = false;
  Host host;
  ASSERT_NE(host.window, nullptr);
  {
    RefuseClass refuse(L"ComboBox");
    ASSERT_TRUE(refuse.active());
    EXPECT_EQ(create_macros_tab(host.window, gv, system.platform, dep, busy), nullptr);
  }
  EXPECT_EQ(FindWindowExW(host.window, nullptr, L"QuillaneMacrosPanel", nullptr), nullptr)
      << "the half-built panel's window is still there";
  EXPECT_EQ(GetWindow(host.window, GW_CHILD), nullptr) << "none of its controls is left either";
  EXPECT_TRUE(DestroyWindow(host.window));

  // Made whole, the panel is there and goes with its tab.
  Host second;
  auto tab = create_macros_tab(second.window, gv, system.platform, dep, busy);
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(FindWindowExW(second.window, nullptr, L"QuillaneMacrosPanel", nullptr), tab->panel());
  tab.reset();
  EXPECT_EQ(GetWindow(second.window, GW_CHILD), nullptr);
}

// Once its owner let go of it, a window's messages go to DefWindowProcW, and the owner's handle() sees none
// of its destruction.
TEST(Win32WindowClass, AnOwnedWindowIsCutFromItsOwnerBeforeItIsDestroyed) {
  struct Owner {
    LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
      if (message == WM_NCCREATE) owned.adopt(window);
      if (message == WM_DESTROY) ++destroys_seen;
      if (message == WM_CREATE) ++creates_seen;
      return DefWindowProcW(window, message, wparam, lparam);
    }
    OwnedWindow owned;
    int creates_seen = 0;
    int destroys_seen = 0;
  } owner;
  register_window_class(L"QuillaneTestOwned", owned_window_procedure<Owner>, nullptr);
  HWND window = owner.owned.create(0, L"QuillaneTestOwned", L"", WS_POPUP, {0, 0, 10, 10}, nullptr, &owner);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(owner.owned.get(), window);
  EXPECT_EQ(owner.creates_seen, 1);
  owner.owned.reset();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(owner.owned.get(), nullptr);
  EXPECT_EQ(owner.destroys_seen, 0);
}

}  // namespace
}  // namespace quillane::win32
