#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "macro/macro.h"
#include "platform/platform.h"
#include "shared/deployment.h"
#include "shared/globalvars.h"
#include "utils/record_file_management.h"
#include "utils/user_settings.h"

namespace quillane {

// The Macros tab as its controller drives it. Every call but post() comes on the GUI thread.
class MacroView {
 public:
  virtual ~MacroView() = default;

  virtual void set_items(const std::vector<std::string>& items) = 0;
  virtual void set_record_button(const std::string& text, bool enabled) = 0;
  virtual void set_play_button(const std::string& text, bool enabled) = 0;
  virtual void set_status(const std::string& text) = 0;
  // Whether the caller runs on the GUI thread.
  [[nodiscard]] virtual bool on_gui_thread() const = 0;
  // Runs `task` on the GUI thread later; callable from any thread. Tasks still queued when the view goes
  // are dropped.
  virtual void post(std::function<void()> task) = 0;
};

// The macro controller: records into the chosen macro file, plays it, stops a playback. Idle, recording or
// playing; never recording and playing at once.
//
// Headless (no view): driven by calls alone. Every program makes one, `appt`, at start-up, before its own
// work; its Macro runs a keyboard hook for the program's whole life. The remote commands set `currentmacro`
// (macro_file_path of a name that passed is_valid_macro_name) and then call start_playback(), or call
// stop_playback(), both from one thread (the service's connection thread). Neither blocks: a run plays on a
// worker of its own, and a start while playing only stops that run.
//
// With a view: the Macros tab. The view's handlers call start_record, start_playback, refresh_combobox and
// on_combobox_selected on the GUI thread; the end of a run reaches stop_playback on the player's worker,
// which changes the flags at once and posts the widget changes to the GUI thread.
//
// A failure (a file that cannot be loaded or saved, a hook or worker that does not start) abandons the
// action where it arose, with one diagnostic line. `gv`, `pf`, `dep` and the view must outlive the
// controller; destroying it ends its playback worker and hooks.
class MacroApplication final : public MacroOwner {
 public:
  MacroApplication(GlobalVars& gv, const Platform& pf);
  MacroApplication(GlobalVars& gv, const Platform& pf, const Deployment& dep, MacroView& root);
  ~MacroApplication() override;
  MacroApplication(const MacroApplication&) = delete;
  MacroApplication& operator=(const MacroApplication&) = delete;

  // The record toggle (the Record button).
  void start_record();
  // The play toggle (the Play button, the remote start).
  void start_playback();
  // Stops a playback under way; nothing otherwise. Safe from any thread.
  void stop_playback() override;
  // The tab says so while the window in front does not get the run's input, and keeps saying it after such
  // a run has ended, so that the run does not look done. From the player's worker.
  void playback_reaches(bool reaches) override;
  // Releases at once what a run holds and ends it, before the program ends itself (the service's restart).
  void end_playback_now();
  void save_macro() { file_management.save_macro(); }
  void load_macro() { file_management.load_macro(); }

  // The tab's handlers: a press of the left button on the list box, before the list opens; an item chosen.
  void refresh_combobox();
  void on_combobox_selected(const std::string& name);

  [[nodiscard]] bool recording() const { return recording_; }
  [[nodiscard]] bool playing() const { return playback_; }
  [[nodiscard]] Macro& macro_instance() { return *macro_instance_; }

 private:
  MacroApplication(GlobalVars& gv, const Platform& pf, const Deployment* dep, MacroView* root);
  void show_idle_after_playback();
  // `task` on the GUI thread: at once when called there, posted otherwise.
  void on_gui_thread(std::function<void()> task);
  // The tab idle with a macro chosen: Record, and Play when the chosen file exists.
  void show_idle();

  GlobalVars& gv_;
  const Platform& pf_;
  const Deployment* dep_;
  MacroView* root;
  UserSettings settings;
  std::atomic<bool> recording_{false};
  std::atomic<bool> playback_{false};
  // Whether the window in front of the current or last run kept its input from it at some moment.
  std::atomic<bool> unreached_{false};
  RecordFileManagement file_management;
  // Last: its worker and hooks call back into the members above until it is gone.
  std::unique_ptr<Macro> macro_instance_;
};

}  // namespace quillane
