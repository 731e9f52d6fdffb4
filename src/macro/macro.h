#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/input.h"
#include "platform/platform.h"
#include "shared/globalvars.h"
#include "shared/jsonform.h"

namespace quillane {

// What a Macro calls back when a playback run ends by itself or a key fails.
class MacroOwner {
 public:
  virtual ~MacroOwner() = default;
  virtual void stop_playback() = 0;
};

// The recorder and player under one macro controller, which is its only caller.
//
// Creating it starts a system-wide keyboard hook that runs until it is destroyed; it only forms key texts
// unless a recording is under way. A recording fills `macro_events` from the keyboard hook and a mouse hook
// of its own; a playback run performs a copy of `macro_events` on a worker thread, waiting each event's
// `timestamp` after the previous one was performed.
//
// Threads: start_record, stop_record, start_playback and stop_playback are called on the controller's
// thread; the worker calls the owner's stop_playback on its own thread. Each run has a stop token of its
// own, so a stopped run's worker never goes on once a new run has started, and only a run that is still
// current reports its end. Destroying the Macro ends every worker (a wait under way is cut short) and both
// hooks; `owner`, `gv` and `pf` must outlive it.
class Macro {
 public:
  Macro(MacroOwner& owner, GlobalVars& gv, const Platform& pf);
  ~Macro();
  Macro(const Macro&) = delete;
  Macro& operator=(const Macro&) = delete;

  // Throws Failure when the mouse hook cannot be started; the keyboard then records nothing.
  void start_record();
  void stop_record();
  // Throws Failure when the worker cannot be started.
  void start_playback();
  void stop_playback();

  // Waits until every worker has ended (a run ends by itself after its last event).
  void join_workers();

  [[nodiscard]] bool recording() const { return record_; }
  [[nodiscard]] bool playing() const { return playback_; }
  // The time base of the recording (system-clock seconds).
  [[nodiscard]] double time() const;

 private:
  using RunToken = std::shared_ptr<std::atomic<bool>>;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void on_key(const KeyEvent& key);
  void on_mouse(const MouseEvent& event);
  // Appends the event `build(interval)` makes and moves the time base, in one step under the list's lock.
  template <typename Build>
  void append(Build build);

  void play_events(const RunToken& run, const Json& events);
  // Performs one event after its wait; false when it is malformed (reported, skipped without a wait).
  [[nodiscard]] bool check_event(const Json& event) const;
  void perform(const RunToken& run, const Json& event, std::vector<InjectedKey>& keyToUnpress);
  void unPressEverything(const std::vector<InjectedKey>& keyToUnpress);
  // Waits `seconds` less what earlier waits overshot (`late`); gives how late the run then is.
  [[nodiscard]] double wait(double seconds, double late);
  // The worker's report that its run ended; only a run that nobody stopped reports.
  void finish_run(const RunToken& run);
  [[nodiscard]] bool running(const RunToken& run) const { return *run && !shutting_down_; }

  MacroOwner& main_app;
  GlobalVars& gv_;
  const Platform& pf_;
  std::unique_ptr<MouseInjector> mouseControl;
  std::unique_ptr<KeyInjector> keyboardControl;
  std::atomic<bool> record_{false};
  std::atomic<bool> playback_{false};
  std::atomic<bool> mouseBeingListened{false};
  std::atomic<bool> keyboardBeingListened{false};
  // Moved under the lock of `macro_events`, with each append.
  double time_ = 0;

  // Taken by the controller's start and stop and by a worker's report of its end, so that a report and a
  // new run never cross; recursive because the report comes back through the owner into stop_playback.
  std::recursive_mutex run_mutex_;
  RunToken current_run_;
  std::vector<Worker> workers_;
  std::atomic<bool> shutting_down_{false};

  // Last: the hooks call the members above until they are gone.
  std::unique_ptr<InputHook> mouse_listener;
  std::unique_ptr<InputHook> keyboard_listener;
};

}  // namespace quillane
