// The idle seam against the real system: the last-input tick follows injected input, and XInput, loaded at
// run time, reports the controllers there are (none on this test display), so the monitor measures idle
// time from the keyboard and mouse as it always did.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "platform/idle.h"
#include "platform/input.h"
#include "service/inactivity.h"

namespace quillane {
namespace {

TEST(Win32Idle, TicksFollowInputAndNoControllerGivesEmptySlots) {
  auto idle = Idle::Create();
  auto input = Input::Create();
  auto mouse = input->create_mouse_injector();
  const std::uint32_t before = idle->tick_count();
  ASSERT_EQ(mouse->move(2, 2), Injection::sent);
  auto last = idle->last_input_tick();
  ASSERT_TRUE(last.has_value());
  EXPECT_GE(static_cast<std::int32_t>(*last - before), 0);
  EXPECT_LE(static_cast<std::int32_t>(*last - idle->tick_count()), 0);
  for (const auto& slot : idle->controller_states()) EXPECT_FALSE(slot.has_value());
}

// With the pointer in a corner, where no window comes and goes under it.
TEST(Win32Idle, WithoutAControllerTheMonitorAsksAfterTheThresholdAsBefore) {
  auto idle = Idle::Create();
  auto input = Input::Create();
  auto mouse = input->create_mouse_injector();
  ControllerActivity controllers;
  std::atomic<bool> asked{false};
  ASSERT_EQ(mouse->move(1, 1), Injection::sent);
  monitor_inactivity_pass(1, *idle, controllers, asked);
  EXPECT_FALSE(asked);
  Sleep(1500);
  monitor_inactivity_pass(1, *idle, controllers, asked);
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace quillane
