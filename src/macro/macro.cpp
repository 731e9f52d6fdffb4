#include "macro/macro.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "shared/diag.h"
#include "shared/failure.h"
#include "utils/get_key_pressed.h"
#include "utils/keys.h"

namespace quillane {
namespace {

// The longest single sleep of a wait: how long a run that has ended may still sit in its wait.
constexpr double kLongestSleep = 0.25;
// How often releases that a refusing desktop kept back are tried again.
constexpr double kUnreleasedRetry = 1.0;

struct ClickKind {
  const char* type;
  MouseButton button;
};
// click_func: the button of each click event.
constexpr ClickKind kClickFunc[] = {
    {"leftClickEvent", MouseButton::left},
    {"rightClickEvent", MouseButton::right},
    {"middleClickEvent", MouseButton::middle},
};

const ClickKind* click_kind(const std::string& type) {
  for (const ClickKind& kind : kClickFunc)
    if (type == kind.type) return &kind;
  return nullptr;
}

const char* click_type(MouseButton button) {
  for (const ClickKind& kind : kClickFunc)
    if (kind.button == button) return kind.type;
  return nullptr;
}

bool is_int(const Json& event, const char* member) {
  auto it = event.find(member);
  if (it == event.end() || !it->is_number_integer()) return false;
  auto value = it->get<std::int64_t>();
  return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

bool is_bool(const Json& event, const char* member) {
  auto it = event.find(member);
  return it != event.end() && it->is_boolean();
}

// What a run leaves held when the desktop refuses its releases: its keys and the two buttons it releases.
std::string held_text(std::size_t keys) {
  return std::to_string(keys) + (keys == 1 ? " key" : " keys") + " and the left and middle buttons";
}

int int_of(const Json& event, const char* member) {
  return static_cast<int>(event[member].get<std::int64_t>());
}

}  // namespace

Macro::Macro(MacroOwner& owner, GlobalVars& gv, const Platform& pf)
    : main_app(owner),
      gv_(gv),
      pf_(pf),
      mouseControl(pf.input.create_mouse_injector()),
      keyboardControl(pf.input.create_key_injector()) {
  keyboard_listener = pf.input.start_keyboard_hook([this](const KeyEvent& key) { on_key(key); });
  if (!keyboard_listener) diag("The keyboard hook could not be started; no keys will be recorded");
}

Macro::~Macro() {
  closing_ = true;
  end_playback_now();
  join_workers();
  keyboard_listener.reset();
  mouse_listener.reset();
}

double Macro::time() const {
  return gv_.macro_events.update([this](Json&) { return time_; });
}

template <typename Build>
void Macro::append(Build build) {
  gv_.macro_events.update([&](Json& list) {
    // Monotonic: a wall clock set back (time sync) would give a negative interval, which playback skips.
    double now = pf_.clock.monotonic();
    double interval = now - time_;
    time_ = now;
    if (auto event = build(interval)) {
      Json& events = list["events"];
      if (!events.is_array()) events = Json::array();
      events.push_back(std::move(*event));
    }
  });
}

void Macro::on_key(const KeyEvent& key) {
  // The text is formed for every key on the PC, recording or not.
  std::string text = getKeyPressed(key);
  if (!keyboardBeingListened) return;
  append([&](double interval) {
    return std::optional<Json>(
        Json{{"type", "keyboardEvent"}, {"key", text}, {"timestamp", interval}, {"pressed", key.pressed}});
  });
}

void Macro::on_mouse(const MouseEvent& event) {
  // The hook starts just before the recording's list does.
  if (!record_) return;
  switch (event.kind) {
    case MouseEvent::Kind::move:
      append([&](double interval) {
        return std::optional<Json>(
            Json{{"type", "cursorMove"}, {"x", event.x}, {"y", event.y}, {"timestamp", interval}});
      });
      break;
    case MouseEvent::Kind::button:
      // Other buttons record nothing but still move the time base.
      append([&](double interval) -> std::optional<Json> {
        const char* type = click_type(event.button);
        if (type == nullptr) return std::nullopt;
        return Json{{"type", type},
                    {"x", event.x},
                    {"y", event.y},
                    {"timestamp", interval},
                    {"pressed", event.pressed}};
      });
      break;
    case MouseEvent::Kind::wheel:
      append([&](double interval) {
        return std::optional<Json>(
            Json{{"type", "scrollEvent"}, {"dx", event.dx}, {"dy", event.dy}, {"timestamp", interval}});
      });
      break;
  }
}

void Macro::start_record() {
  // The hook first: when it cannot start, the recording never began and the list stays as it was.
  mouse_listener = pf_.input.start_mouse_hook([this](const MouseEvent& event) { on_mouse(event); });
  if (!mouse_listener) throw Failure("The mouse hook could not be started; nothing is recorded");
  gv_.macro_events.update([this](Json& list) {
    list = Json{{"events", Json::array()}};
    record_ = true;
    time_ = pf_.clock.monotonic();
  });
  mouseBeingListened = true;
  keyboardBeingListened = true;
}

void Macro::stop_record() {
  if (!record_) return;
  record_ = false;
  if (mouseBeingListened) {
    mouse_listener.reset();
    mouseBeingListened = false;
  }
  keyboardBeingListened = false;
}

void Macro::start_playback() {
  std::lock_guard lock(run_mutex_);
  // Keys an earlier run was refused the release of come up before the new run's first event.
  release_unreleased();
  // Workers of earlier runs that have ended are joined here, so they never pile up.
  std::erase_if(workers_, [](Worker& worker) {
    if (!*worker.done) return false;
    worker.thread.join();
    return true;
  });
  auto run = std::make_shared<Run>();
  if (current_run_) {
    // The run before, stopped but perhaps still waiting, does nothing more; what it still holds is the new
    // run's to release at its end, so it is never released in the middle of the new run.
    std::lock_guard old(current_run_->mutex);
    current_run_->state = Run::State::ended;
    run->held = std::move(current_run_->held);
  }
  current_run_ = run;
  playback_ = true;
  auto done = std::make_shared<std::atomic<bool>>(false);
  Json events = gv_.macro_events.get();
  try {
    std::thread thread([this, run, done, events = std::move(events)] {
      play_events(run, events);
      *done = true;
    });
    workers_.push_back(Worker{std::move(thread), done});
  } catch (const std::system_error& e) {
    run->state = Run::State::ended;
    playback_ = false;
    throw Failure(std::string("The playback worker could not be started: ") + e.what());
  }
}

void Macro::stop_playback() {
  std::lock_guard lock(run_mutex_);
  playback_ = false;
  if (!current_run_) return;
  std::lock_guard run(current_run_->mutex);
  auto playing = Run::State::playing;
  current_run_->state.compare_exchange_strong(playing, Run::State::stopped);
}

void Macro::end_playback_now() {
  std::lock_guard lock(run_mutex_);
  playback_ = false;
  if (current_run_) release(*current_run_);
  // The last chance for what a refusing desktop kept held: no worker of this process retries after its end.
  release_unreleased();
}

void Macro::join_workers() {
  std::vector<Worker> workers;
  {
    std::lock_guard lock(run_mutex_);
    workers.swap(workers_);
  }
  for (Worker& worker : workers) worker.thread.join();
}

bool Macro::release(Run& run, bool* was_playing) {
  std::lock_guard lock(run.mutex);
  Run::State state = run.state.exchange(Run::State::ended);
  if (was_playing != nullptr) *was_playing = state == Run::State::playing;
  if (state == Run::State::ended) return false;
  unPressEverything(run.held);
  run.held.clear();
  return true;
}

void Macro::finish_run(const RunToken& run) {
  // Held across the report: a new run cannot start between the owner's flag change and its stop of the
  // player, which would otherwise stop that new run.
  std::lock_guard lock(run_mutex_);
  if (run != current_run_) return;
  playback_ = false;
  main_app.stop_playback();
}

void Macro::play_events(const RunToken& run, const Json& events) {
  double late = 0;
  auto list = events.is_object() ? events.find("events") : events.end();
  if (list == events.end() || !list->is_array()) {
    diag("The macro holds no list of events; nothing is played");
  } else {
    check_target(run);
    for (const Json& event : *list) {
      if (run->state != Run::State::playing) break;
      if (!check_event(event)) continue;
      late = wait(*run, event["timestamp"].get<double>(), late);
      check_target(run);
      std::optional<std::string> failed_key;
      {
        std::lock_guard lock(run->mutex);
        if (run->state == Run::State::ended) return;
        failed_key = perform(*run, event);
      }
      if (run->desktop_refused) {
        diag(
            "Windows refuses input on this desktop (an elevation prompt or the lock screen is in front); the "
            "run ends");
        break;
      }
      if (!failed_key) continue;
      // The box holds only this worker, and no lock: the controller stays free meanwhile.
      pf_.dialogs.error("Error",
                        "Error during playback \"" + *failed_key + "\". Please open an issue on Github.");
      auto playing = Run::State::playing;
      if (run->state.compare_exchange_strong(playing, Run::State::stopped)) finish_run(run);
    }
  }
  bool was_playing = false;
  if (release(*run, &was_playing) && was_playing) finish_run(run);
  retry_unreleased(run);
}

void Macro::retry_unreleased(const RunToken& run) {
  for (;;) {
    {
      std::lock_guard lock(unreleased_mutex_);
      if (unreleased_keys_.empty() && !unreleased_buttons_) return;
    }
    for (double slept = 0; slept < kUnreleasedRetry; slept += kLongestSleep) {
      if (closing_) return;
      pf_.clock.sleep(kLongestSleep);
    }
    {
      // A newer run has taken over: its start tried already, and its own worker retries.
      std::lock_guard lock(run_mutex_);
      if (run != current_run_) return;
    }
    if (release_unreleased()) return;
  }
}

bool Macro::release_unreleased() {
  std::lock_guard lock(unreleased_mutex_);
  if (unreleased_keys_.empty() && !unreleased_buttons_) return true;
  std::vector<InjectedKey> still;
  bool refused = false;
  for (const InjectedKey& key : unreleased_keys_) {
    const Injection done = keyboardControl->release(key);
    if (done == Injection::desktop_refused) still.push_back(key);
    if (done == Injection::failed) diag("Playback could not release a key");
  }
  if (unreleased_buttons_) {
    for (MouseButton button : {MouseButton::left, MouseButton::middle})
      refused = mouseControl->button(button, false) == Injection::desktop_refused || refused;
  }
  const std::string what = held_text(unreleased_keys_.size());
  unreleased_keys_ = std::move(still);
  unreleased_buttons_ = refused;
  if (!unreleased_keys_.empty() || unreleased_buttons_) return false;
  diag("Windows accepts input again: " + what + " held since it refused input are released");
  return true;
}

bool Macro::check_event(const Json& event) const {
  auto malformed = [&](const std::string& why) {
    diag("A macro event is skipped (" + why + "): " + dump_line(event).substr(0, 200));
    return false;
  };
  if (!event.is_object()) return malformed("not an object");
  auto type = event.find("type");
  if (type == event.end() || !type->is_string()) return malformed("no type");
  auto timestamp = event.find("timestamp");
  if (timestamp == event.end() || !timestamp->is_number()) return malformed("no timestamp");
  double seconds = timestamp->get<double>();
  if (!std::isfinite(seconds) || seconds < 0) return malformed("a timestamp that is no interval");
  const std::string& kind = type->get_ref<const std::string&>();
  bool fits = true;
  if (kind == "cursorMove") {
    fits = is_int(event, "x") && is_int(event, "y");
  } else if (click_kind(kind) != nullptr) {
    fits = is_int(event, "x") && is_int(event, "y") && is_bool(event, "pressed");
  } else if (kind == "scrollEvent") {
    fits = is_int(event, "dx") && is_int(event, "dy");
  } else if (kind == "keyboardEvent") {
    auto key = event.find("key");
    fits = key != event.end() && (key->is_null() || key->is_string()) && is_bool(event, "pressed");
  }
  return fits ? true : malformed("a member missing or of the wrong kind");
}

void Macro::check_target(const RunToken& run) {
  const std::uint64_t window = pf_.input.foreground_window();
  if (run->target == window) return;
  run->target = window;
  const bool reaches = window == 0 || pf_.input.input_reaches(window);
  if (reaches == run->reaches) return;
  run->reaches = reaches;
  if (!reaches && !run->told_unreached) {
    run->told_unreached = true;
    diag(
        "Playback goes to a window of a program that runs as administrator: Windows drops the input sent to "
        "it, so this run does not reach it");
  }
  std::lock_guard lock(run_mutex_);
  if (run == current_run_) main_app.playback_reaches(reaches);
}

std::optional<std::string> Macro::perform(Run& run, const Json& event) {
  // Whether it was sent; a refusal of the desktop is said once for the run, by the worker.
  auto report = [&run](Injection done, const char* what) {
    if (done == Injection::failed) diag(std::string("Playback could not ") + what);
    if (done == Injection::desktop_refused) run.desktop_refused = true;
    return done == Injection::sent;
  };
  const std::string& type = event["type"].get_ref<const std::string&>();
  if (type == "cursorMove") {
    report(mouseControl->move(int_of(event, "x"), int_of(event, "y")), "move the pointer");
  } else if (const ClickKind* click = click_kind(type)) {
    report(mouseControl->move(int_of(event, "x"), int_of(event, "y")), "move the pointer");
    report(mouseControl->button(click->button, event["pressed"].get<bool>()), "change a mouse button");
  } else if (type == "scrollEvent") {
    report(mouseControl->scroll(int_of(event, "dx"), int_of(event, "dy")), "turn the wheel");
  } else if (type == "keyboardEvent") {
    const Json& key = event["key"];
    if (key.is_null()) return std::nullopt;
    const std::string& text = key.get_ref<const std::string&>();
    auto resolved = resolve_key(text);
    // Only the keyboard looks at the stop again after the wait: a stopped run presses no more keys.
    if (run.state != Run::State::playing || !resolved) return std::nullopt;
    InjectedKey injected;
    if (resolved->named) {
      injected.vk = resolved->named->vk;
      injected.extended = resolved->named->extended;
    } else if (auto character = single_character(resolved->text)) {
      injected.character = *character;
    } else {
      return text;
    }
    bool pressed = event["pressed"].get<bool>();
    if (pressed) {
      if (!report(keyboardControl->press(injected), "press a key")) return std::nullopt;
      if (std::find(run.held.begin(), run.held.end(), injected) == run.held.end())
        run.held.push_back(injected);
    } else {
      report(keyboardControl->release(injected), "release a key");
    }
  }
  return std::nullopt;
}

void Macro::unPressEverything(const std::vector<InjectedKey>& keyToUnpress) {
  // What a refusing desktop refuses stays down in Windows: it is kept for when input is accepted again.
  std::vector<InjectedKey> refused;
  for (const InjectedKey& key : keyToUnpress) {
    const Injection done = keyboardControl->release(key);
    if (done == Injection::failed) diag("Playback could not release a key");
    if (done == Injection::desktop_refused) refused.push_back(key);
  }
  // Left and middle only: a macro may end holding the right button on purpose.
  bool buttons_refused = false;
  for (auto [button, name] :
       {std::pair{MouseButton::left, "left"}, std::pair{MouseButton::middle, "middle"}}) {
    const Injection done = mouseControl->button(button, false);
    if (done == Injection::failed) diag(std::string("Playback could not release the ") + name + " button");
    buttons_refused = buttons_refused || done == Injection::desktop_refused;
  }
  if (refused.empty() && !buttons_refused) return;
  std::lock_guard lock(unreleased_mutex_);
  const bool told = !unreleased_keys_.empty() || unreleased_buttons_;
  for (const InjectedKey& key : refused)
    if (std::find(unreleased_keys_.begin(), unreleased_keys_.end(), key) == unreleased_keys_.end())
      unreleased_keys_.push_back(key);
  unreleased_buttons_ = unreleased_buttons_ || buttons_refused;
  if (!told)
    diag("Windows refuses to release " + held_text(unreleased_keys_.size()) +
         "; they are released as soon as it accepts input again");
}

double Macro::wait(const Run& run, double seconds, double late) {
  // Each wait starts when the previous event has been performed, so the time spent performing is never made
  // up for. What the system's sleeps overshoot is: it comes off the next waits, so that a macro of many
  // short intervals does not stretch by a timer's lateness at every event.
  const double start = pf_.clock.monotonic();
  const double deadline = start + std::max(seconds - late, 0.0);
  for (;;) {
    if (run.state == Run::State::ended) break;
    double left = deadline - pf_.clock.monotonic();
    if (left <= 0) break;
    pf_.clock.sleep(std::min(left, kLongestSleep));
  }
  return std::max(pf_.clock.monotonic() - (start + seconds - late), 0.0);
}

}  // namespace quillane
