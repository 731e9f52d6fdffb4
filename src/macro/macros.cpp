#include "macro/macros.h"

#include <variant>

#include "shared/api.h"
#include "shared/diag.h"
#include "shared/failure.h"

namespace quillane {
namespace {

constexpr const char* kRecord = "Record";
constexpr const char* kStopSave = "Stop/Save";
constexpr const char* kPlay = "Play";
constexpr const char* kStop = "Stop";
constexpr const char* kRecording = "Status: Recording...";
constexpr const char* kPlaying = "Status: Playing...";
// Windows drops input sent to an elevated program's window and says nothing of it.
constexpr const char* kUnreached = "Status: Blocked (admin window)";

// The names of a macro list answer, or no value when it is not a list of items that each have a name.
std::optional<std::vector<std::string>> macro_names(const Json& data) {
  if (!data.is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const Json& item : data) {
    if (!item.is_object()) return std::nullopt;
    auto name = item.find("macroname");
    if (name == item.end() || !name->is_string()) return std::nullopt;
    names.push_back(name->get<std::string>());
  }
  return names;
}

}  // namespace

MacroApplication::MacroApplication(GlobalVars& gv, const Platform& pf)
    : MacroApplication(gv, pf, nullptr, nullptr) {}

MacroApplication::MacroApplication(GlobalVars& gv, const Platform& pf, const Deployment& dep, MacroView& root)
    : MacroApplication(gv, pf, &dep, &root) {}

MacroApplication::MacroApplication(GlobalVars& gv, const Platform& pf, const Deployment* dep, MacroView* view)
    : gv_(gv), pf_(pf), dep_(dep), root(view), settings(gv), file_management(gv, pf) {
  // The tab first, then the recorder and player, whose creation starts the keyboard hook.
  if (root != nullptr) {
    root->set_items(gv_.macrolist.get());
    root->set_status("");
    root->set_record_button(kRecord, false);
    root->set_play_button(kPlay, false);
  }
  macro_instance_ = std::make_unique<Macro>(*this, gv_, pf_);
}

MacroApplication::~MacroApplication() {
  // The program's end cuts a wait short and performs nothing but the releases of a run's end (a closed
  // window must neither hang for the rest of an interval nor move the pointer after it is gone). A run that
  // ended by itself may be reporting that end right now, through `macro_instance_`: the worker is joined
  // while the pointer still holds the player, and only then is the player destroyed.
  playback_ = false;
  macro_instance_->end_playback_now();
  macro_instance_->join_workers();
  macro_instance_.reset();
}

void MacroApplication::start_record() {
  if (playback_) return;
  if (!recording_) {
    recording_ = true;
    if (root != nullptr) {
      root->set_record_button(kStopSave, true);
      root->set_status(kRecording);
      root->set_play_button(kPlay, false);
    }
    try {
      macro_instance_->start_record();
    } catch (const Failure& failure) {
      // Nothing is recorded, so there must be no "Stop/Save" that would write an empty list over the file.
      diag(failure.what());
      recording_ = false;
      show_idle();
    }
    return;
  }
  recording_ = false;
  macro_instance_->stop_record();
  try {
    save_macro();
  } catch (const Failure& failure) {
    // The tab keeps showing the recording; the next Record press starts a new one.
    diag(failure.what());
    return;
  }
  if (root != nullptr) {
    root->set_record_button(kRecord, true);
    root->set_status("");
    root->set_play_button(kPlay, true);
  }
}

void MacroApplication::start_playback() {
  if (playback_) {
    stop_playback();
    return;
  }
  // Play is disabled while recording; a call that comes anyway starts nothing.
  if (recording_) return;
  try {
    load_macro();
  } catch (const Failure& failure) {
    diag(failure.what());
    return;
  }
  playback_ = true;
  unreached_ = false;
  if (root != nullptr) {
    root->set_record_button(kRecord, false);
    root->set_play_button(kStop, true);
    root->set_status(kPlaying);
  }
  try {
    macro_instance_->start_playback();
  } catch (const Failure& failure) {
    diag(failure.what());
    playback_ = false;
    show_idle();
  }
}

void MacroApplication::end_playback_now() {
  bool was_playing = playback_.exchange(false);
  macro_instance_->end_playback_now();
  if (was_playing) on_gui_thread([this] { show_idle_after_playback(); });
}

void MacroApplication::stop_playback() {
  // Tested and cleared in one step: a remote stop and the end of the run never both act.
  if (!playback_.exchange(false)) return;
  macro_instance_->stop_playback();
  on_gui_thread([this] { show_idle_after_playback(); });
}

void MacroApplication::playback_reaches(bool reaches) {
  if (!reaches) unreached_ = true;
  on_gui_thread([this, reaches] {
    // A change posted by the worker may come after its run ended; the idle tab keeps the warning anyway.
    if (playback_) root->set_status(reaches ? kPlaying : kUnreached);
  });
}

void MacroApplication::on_gui_thread(std::function<void()> task) {
  if (root == nullptr) return;
  if (root->on_gui_thread()) {
    task();
  } else {
    root->post(std::move(task));
  }
}

void MacroApplication::show_idle_after_playback() {
  // A change posted by a worker may arrive after a new run or recording began; it then no longer applies.
  if (playback_ || recording_) return;
  root->set_record_button(kRecord, true);
  root->set_status(unreached_ ? kUnreached : "");
  root->set_play_button(kPlay, true);
}

void MacroApplication::show_idle() {
  if (root == nullptr) return;
  root->set_record_button(kRecord, true);
  root->set_status("");
  root->set_play_button(kPlay, pf_.files.file_exists(gv_.currentmacro.get()));
}

void MacroApplication::refresh_combobox() {
  if (dep_ == nullptr || root == nullptr) return;
  try {
    MacroListResult result = getmacrolist(gv_, pf_, *dep_);
    const Json* data = std::get_if<Json>(&result);
    if (data == nullptr) return;
    auto names = macro_names(*data);
    if (!names) {
      diag("The macro list answer is not a list of macro names");
      return;
    }
    gv_.macrolist.set(*names);
    root->set_items(*names);
  } catch (const Failure& failure) {
    diag(failure.what());
  }
}

void MacroApplication::on_combobox_selected(const std::string& name) {
  if (name.empty() || !is_valid_macro_name(name)) return;
  gv_.currentmacro.set(macro_file_path(gv_, name));
  if (recording_ || playback_) return;
  show_idle();
}

}  // namespace quillane
