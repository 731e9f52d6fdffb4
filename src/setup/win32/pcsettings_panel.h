#pragma once

#include <windows.h>

#include <array>

#include "platform/platform.h"
#include "setup/pcsettings.h"
#include "setup/win32/ui.h"
#include "shared/globalvars.h"

namespace quillane::win32 {

// The "PC Settings" tab's controls over PCSettings: three groups with five read-only lists. Built inside
// `page`, which passes its WM_COMMAND on to handle() and draws the lists (handle_list_owner_draw).
class PCSettingsPanel final : public PCSettingsView {
 public:
  // `metrics` and the state record and platform must outlive the panel.
  PCSettingsPanel(HWND page, const Metrics& metrics, GlobalVars& gv, const Platform& pf);
  PCSettingsPanel(const PCSettingsPanel&) = delete;
  PCSettingsPanel& operator=(const PCSettingsPanel&) = delete;

  // True when the message was one of the panel's.
  bool handle(UINT message, WPARAM wparam, LPARAM lparam);
  void show(SettingList list, const std::string& text) override;

 private:
  HWND add_list(SettingList list, int x, int y, int chars);

  HWND page_;
  const Metrics& m_;
  PCSettings settings_;
  std::array<HWND, 6> lists_{};
};

}  // namespace quillane::win32
