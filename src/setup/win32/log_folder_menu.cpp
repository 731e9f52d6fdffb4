#include "setup/win32/log_folder_menu.h"

#include <shellapi.h>

#include "platform/win32/log_file.h"
#include "platform/win32/wide.h"

namespace quillane::win32 {
namespace {

// System-menu commands of our own must be below 0xF000 with the low four bits clear: the system uses those
// bits itself.
constexpr UINT kOpenLogFolder = 0x0110;

}  // namespace

void add_log_folder_item(HWND window) {
  HMENU menu = GetSystemMenu(window, FALSE);
  if (menu == nullptr) return;
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kOpenLogFolder, L"Open log folder");
}

bool handle_log_folder_command(HWND window, WPARAM command) {
  if ((command & 0xFFF0) != kOpenLogFolder) return false;
  auto folder = make_log_folder();
  if (!folder) return true;
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(window, L"explore", folder->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecute reports failure as a value of 32 or less.
  if (result <= 32) report_os_error("ShellExecuteW(log folder)", static_cast<DWORD>(result));
  return true;
}

}  // namespace quillane::win32
