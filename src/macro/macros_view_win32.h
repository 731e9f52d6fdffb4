#pragma once

#include <windows.h>

#include <memory>

#include "macro/macros.h"
#include "platform/platform.h"
#include "shared/deployment.h"
#include "shared/globalvars.h"

namespace quillane::win32 {

class MacrosPanel;

// The Macros tab: its controls in a panel that fills a parent window, and the controller behind them.
//
// Create it on the GUI thread that owns `parent` (for the home window, its "Macros" tab page) and destroy it
// there, before the parent. The panel follows the parent's size (call resize() from the parent's WM_SIZE, or
// let the tab page do it). The controller's worker posts its widget changes to the panel, so the GUI
// thread's message loop must run while the tab lives. `busy` is the hosting window's flag of an action that
// waits for the web service: the list's refresh sets it and starts none while it is set. `gv`, `pf`, `dep`
// and `busy` must outlive it.
class MacrosTab {
 public:
  MacrosTab(HWND parent, GlobalVars& gv, const Platform& pf, const Deployment& dep, bool& busy);
  ~MacrosTab();
  MacrosTab(const MacrosTab&) = delete;
  MacrosTab& operator=(const MacrosTab&) = delete;

  [[nodiscard]] MacroApplication& controller() { return *controller_; }
  // The panel window that holds the controls.
  [[nodiscard]] HWND panel() const;
  // Fits the panel to the parent's client area again.
  void resize();

 private:
  std::unique_ptr<MacrosPanel> panel_;
  std::unique_ptr<MacroApplication> controller_;
};

// The one entry point for a window that hosts the tab: builds it in `parent` and hands back its owner.
// Returns no value (after a diagnostic line) when the panel's windows cannot be made.
[[nodiscard]] std::unique_ptr<MacrosTab> create_macros_tab(HWND parent, GlobalVars& gv, const Platform& pf,
                                                           const Deployment& dep, bool& busy);

}  // namespace quillane::win32
