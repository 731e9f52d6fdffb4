#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "shared/globalvars.h"
#include "utils/record_file_management.h"

namespace quillane::testing {

// Event records as the recorder writes them.
inline Json move(int x, int y, double t) {
  return {{"type", "cursorMove"}, {"x", x}, {"y", y}, {"timestamp", t}};
}
inline Json click(const char* type, int x, int y, double t, bool pressed) {
  return {{"type", type}, {"x", x}, {"y", y}, {"timestamp", t}, {"pressed", pressed}};
}
inline Json scroll(int dx, int dy, double t) {
  return {{"type", "scrollEvent"}, {"dx", dx}, {"dy", dy}, {"timestamp", t}};
}
inline Json key(Json text, double t, bool pressed) {
  return {{"type", "keyboardEvent"}, {"key", std::move(text)}, {"timestamp", t}, {"pressed", pressed}};
}
inline Json array_of(std::initializer_list<Json> elements) {
  Json array = Json::array();
  for (const Json& element : elements) array.push_back(element);
  return array;
}
inline Json event_list(Json events) { return {{"events", std::move(events)}}; }

// Waits (without sleeping) until `done` holds, another thread's doing; fails the test after 10 s.
inline bool spin_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "gave up waiting";
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

// A program's state record with its Macros folder, and helpers to put macro files there.
struct MacroWorld {
  MacroWorld() {
    gv.macros_dir.set(kDir);
    EXPECT_TRUE(fake.files.create_directories(kDir));
  }
  std::string path(const std::string& name) const { return macro_file_path(gv, name); }
  void put_macro(const std::string& name, const Json& events) {
    fake.files.put(path(name), dump_macro_file(event_list(events)));
  }
  // A braced list of one event would otherwise become that event rather than a list.
  void put_macro(const std::string& name, std::initializer_list<Json> events) {
    put_macro(name, array_of(events));
  }
  void choose(const std::string& name) { gv.currentmacro.set(path(name)); }

  static constexpr const char* kDir = "C:\\Users\\op\\AppData\\Roaming\\Quillane\\Macros";
  FakePlatform fake;
  GlobalVars gv{fake.clock.now()};
};

}  // namespace quillane::testing
