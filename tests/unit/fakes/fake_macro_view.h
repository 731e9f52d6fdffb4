#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "macro/macros.h"

namespace quillane::testing {

// The Macros tab's widgets as plain values. The thread that made it is the GUI thread; tasks posted from
// other threads wait until run_posted().
class FakeMacroView final : public MacroView {
 public:
  void set_items(const std::vector<std::string>& list) override { items = list; }
  void set_record_button(const std::string& text, bool enabled) override {
    record_text = text;
    record_enabled = enabled;
  }
  void set_play_button(const std::string& text, bool enabled) override {
    play_text = text;
    play_enabled = enabled;
  }
  void set_status(const std::string& text) override { status = text; }
  bool on_gui_thread() const override { return std::this_thread::get_id() == gui_thread_; }
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }

  // Runs the posted tasks on this (the GUI) thread; how many ran.
  int run_posted() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(posted_);
    }
    for (auto& task : tasks) task();
    return static_cast<int>(tasks.size());
  }

  // "Record|on Play|off status" in one line, for tables of states.
  std::string state() const {
    return record_text + (record_enabled ? "|on " : "|off ") + play_text + (play_enabled ? "|on " : "|off ") +
           status;
  }

  std::vector<std::string> items;
  std::string record_text, play_text, status = "unset";
  bool record_enabled = true, play_enabled = true;

 private:
  std::thread::id gui_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace quillane::testing
