#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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
  // Whether the window in front gets the current run's input: false once it is a window that Windows keeps
  // our input from (an elevated program's), true again when the run's input reaches the window in front.
  // Called on the run's worker, only when it changes, and never for a run that a newer one replaced.
  virtual void playback_reaches(bool reaches) { (void)reaches; }
};

// The recorder and player under one macro controller, which is its only caller.
//
// Creating it starts a system-wide keyboard hook that runs until it is destroyed; it only forms key texts
// unless a recording is under way. A recording fills `macro_events` from the keyboard hook and a mouse hook
// of its own, with intervals on the monotonic clock; a playback run performs a copy of `macro_events` on a
// worker thread, waiting each event's `timestamp` after the previous one was performed.
//
// Threads: start_record, stop_record, start_playback, stop_playback and end_playback_now are called on the
// controller's thread; the worker calls the owner's stop_playback on its own thread, and only for a run that
// ended by itself or on a key that fails. A stop from the owner never calls back into it.
//
// Runs: a stopped run still performs the pointer or button event it waits for, then releases what it holds
// and ends. A run that a newer one replaced performs nothing more: the newer run takes over the keys it
// holds, and its worker ends at the next slice of its wait. end_playback_now (the program's end, a restart)
// releases what the current run holds at once and leaves it nothing more to do. Destroying the Macro does
// the same, waits for every worker and stops both hooks; `owner`, `gv` and `pf` must outlive it.
//
// A desktop that refuses input (the lock screen, an elevation prompt) ends the run and refuses its releases
// too. What it held stays held in Windows, so the Macro keeps it and releases it when input is accepted
// again: at the next start_playback, or by the ended run's worker, which tries once a second;
// end_playback_now tries once more.
class Macro {
 public:
  Macro(MacroOwner& owner, GlobalVars& gv, const Platform& pf);
  ~Macro();
  Macro(const Macro&) = delete;
  Macro& operator=(const Macro&) = delete;

  // Throws Failure when the mouse hook cannot be started; nothing has changed then (the list stays).
  void start_record();
  void stop_record();
  // Throws Failure when the worker cannot be started.
  void start_playback();
  // Stops the current run; it reports nothing back.
  void stop_playback();
  // Releases at once what the current run holds (its keys, the left and middle buttons) and ends it, a
  // wait under way included; nothing is reported back.
  void end_playback_now();

  // Waits until every worker has ended (a run ends by itself after its last event).
  void join_workers();

  [[nodiscard]] bool recording() const { return record_; }
  [[nodiscard]] bool playing() const { return playback_; }
  // The time base of the recording (monotonic-clock seconds).
  [[nodiscard]] double time() const;

 private:
  // One playback run, shared by its worker and the controller's calls.
  struct Run {
    // playing; stopped: the pending pointer event still happens, then the releases; ended: nothing more.
    enum class State { playing, stopped, ended };
    std::atomic<State> state{State::playing};
    // Held while the worker performs an event and while anyone releases or hands over `held`, so that no
    // event is performed after the run has ended.
    std::mutex mutex;
    // keyToUnpress: the keys pressed in the run, each once, in the order of their first press.
    std::vector<InjectedKey> held;
    // The worker's own: the window in front when it last looked, and whether the run's input reaches it.
    std::optional<std::uint64_t> target;
    bool reaches = true;
    bool told_unreached = false;
    // Set by an injection that the desktop refused: the run releases what it holds and ends.
    bool desktop_refused = false;
  };
  using RunToken = std::shared_ptr<Run>;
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
  // Whether an event can be performed; one diagnostic line when it is malformed.
  [[nodiscard]] bool check_event(const Json& event) const;
  // Before the run and before each event: when the window in front has changed, whether the run's input
  // reaches it; one diagnostic line per run when it does not, and the owner told of every change.
  void check_target(const RunToken& run);
  // Performs one event, under the run's lock; gives the key text that cannot be pressed, if any.
  [[nodiscard]] std::optional<std::string> perform(Run& run, const Json& event);
  void unPressEverything(const std::vector<InjectedKey>& keyToUnpress);
  // The run's releases, once: false when it had ended already; `was_playing` tells whether nobody had
  // stopped it.
  bool release(Run& run, bool* was_playing = nullptr);
  // Tries again the releases that a refusing desktop kept back, one line when they went in; true when
  // nothing is left held.
  bool release_unreleased();
  // After a run's releases: while a refusing desktop keeps any of them back, tries them again every second,
  // until they go in, a newer run takes over or the Macro is destroyed.
  void retry_unreleased(const RunToken& run);
  // Waits `seconds` less what earlier waits overshot (`late`), or until the run has ended; gives how late
  // the run then is.
  [[nodiscard]] double wait(const Run& run, double seconds, double late);
  // The worker's report that its run ended; only the current run reports.
  void finish_run(const RunToken& run);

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

  // Taken by the controller's calls and by a worker's report of its end, so that a report and a new run never
  // cross; recursive because the report goes through the owner, which stops the player in turn.
  std::recursive_mutex run_mutex_;
  RunToken current_run_;
  std::vector<Worker> workers_;

  // What a refusing desktop (the lock screen, an elevation prompt) kept us from releasing: Windows still
  // holds it down, so it is released as soon as input is accepted again, at the next run's start or by the
  // retry of the worker that met the refusal. Taken last: never held while taking run_mutex_ or a run's
  // mutex.
  std::mutex unreleased_mutex_;
  std::vector<InjectedKey> unreleased_keys_;
  bool unreleased_buttons_ = false;
  std::atomic<bool> closing_{false};

  // Last: the hooks call the members above until they are gone.
  std::unique_ptr<InputHook> mouse_listener;
  std::unique_ptr<InputHook> keyboard_listener;
};

}  // namespace quillane
