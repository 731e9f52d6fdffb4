#include "service/remote_commands.h"

#include <gtest/gtest.h>

#include "fakes/fake_message_windows.h"
#include "fakes/fake_service.h"
#include "fakes/fake_websocket.h"
#include "macro/macros.h"
#include "macro_fixture.h"
#include "service/protocol.h"
#include "utils/record_file_management.h"

namespace quillane {
namespace {

using testing::DiagCapture;
using testing::FakeService;
using testing::key;

constexpr const char* kMacros = "C:\\Users\\operator\\AppData\\Roaming\\Quillane\\Macros";

// The relay's commands through the service's own message handling, with the dispatcher wired in over the
// real headless macro controller.
struct WiredService : FakeService {
  WiredService() {
    gv.userhash.set("uh");
    gv.pctoken.set(Json("tok"));
    gv.macros_dir.set(kMacros);
    EXPECT_TRUE(fake.files.create_directories(kMacros));
    ctx.appt = &appt;
    wire_remote_commands(ctx, windows);
  }
  void receive(const std::string& command_members) {
    on_message(ctx, *connection,
               R"({"action": "cmdcommand", "userhash": "uh", "pctoken": "tok", )" + command_members + "}");
  }
  void put_macro(const std::string& name, std::initializer_list<Json> events) {
    fake.files.put(macro_file_path(gv, name),
                   dump_macro_file(testing::event_list(testing::array_of(events))));
  }
  void start(const std::string& name) {
    receive(R"("command": "cmdstartmacro", "data": {"macroname": )" + Json(name).dump() + "}");
  }
  testing::FakeMessageWindows windows;
  MacroApplication appt{gv, fake.platform};
  std::shared_ptr<testing::FakeConnection> connection = testing::open_connection();
};

TEST(RemoteCommands, ReachTheShellTheVolumeAndTheWindowsAndAnswerNothing) {
  WiredService s;
  s.receive(R"("command": "cmdreboot")");
  s.receive(R"("command": "cmdsetvolume", "data": {"volumevalue": 0.25})");
  s.receive(R"("command": "cmdsendmessage", "data": {"title": "T", "message": "<p>m</p>"})");
  EXPECT_EQ(s.fake.shell.commands(), std::vector<std::string>{"shutdown /r /f /t 0"});
  EXPECT_EQ(s.fake.audio.levels_set(), std::vector<double>{0.25});
  EXPECT_EQ(std::get<double>(s.gv.maxvolume.get()), 25.0);
  ASSERT_EQ(s.threads.names(), std::vector<std::string>{"show_notification"});
  s.threads.started[0].body();
  ASSERT_EQ(s.windows.shown().size(), 1u);
  EXPECT_EQ(s.windows.shown()[0].title, "T");
  s.receive(R"("command": "cmdclosemessage")");
  EXPECT_TRUE(s.gv.closemessage);
  EXPECT_TRUE(s.connection->sent().empty());
}

TEST(RemoteCommands, StartAndStopDriveTheMacroController) {
  WiredService s;
  s.put_macro("greet", {key("h", 10, true), key("h", 0.1, false)});
  // A stop whose data is null stops the run during its first wait; one without data would not.
  std::atomic<int> sleeps{0};
  s.fake.clock.on_sleep = [&](double) {
    if (sleeps++ != 0) return;
    s.receive(R"("command": "cmdstopmacro")");
    EXPECT_TRUE(s.appt.playing()) << "a stop without data stops nothing";
    s.receive(R"("command": "cmdstopmacro", "data": null)");
  };
  s.start("greet");
  EXPECT_EQ(s.gv.currentmacro.get(), std::string(kMacros) + "\\greet.pmr");
  s.appt.macro_instance().join_workers();
  EXPECT_FALSE(s.appt.playing());
  EXPECT_EQ(s.fake.input.log(), (std::vector<std::string>{"release left", "release middle"}));

  // A start while a macro plays stops it and starts nothing.
  sleeps = 0;
  s.fake.input.clear_log();
  s.fake.clock.on_sleep = [&](double) {
    if (sleeps++ == 0) s.start("greet");
  };
  s.start("greet");
  s.appt.macro_instance().join_workers();
  EXPECT_FALSE(s.appt.playing());
  EXPECT_EQ(s.fake.input.log(), (std::vector<std::string>{"release left", "release middle"}));

  // A name without a file leaves the controller idle; the next good name plays to its end.
  s.fake.clock.on_sleep = nullptr;
  s.fake.input.clear_log();
  {
    DiagCapture diag;
    s.start("missing");
    EXPECT_EQ(diag.lines().size(), 1u);
  }
  EXPECT_EQ(s.gv.currentmacro.get(), std::string(kMacros) + "\\missing.pmr");
  EXPECT_FALSE(s.appt.playing());
  s.start("greet");
  s.appt.macro_instance().join_workers();
  std::vector<std::string> played = s.fake.input.log();
  ASSERT_GE(played.size(), 2u);
  EXPECT_EQ(played[0], "press char h");
  EXPECT_EQ(played[1], "release char h");
  EXPECT_TRUE(s.connection->sent().empty());
}

TEST(RemoteCommands, MacroNamesThatAreNoPlainFileNameAreRefused) {
  for (const char* name : {"..", ".", "a\\b", "a/b", "CON", "aux.txt", "COM1", "x:stream"}) {
    WiredService s;
    s.gv.currentmacro.set("before");
    DiagCapture diag;
    s.start(name);
    EXPECT_EQ(s.gv.currentmacro.get(), "before") << name;
    EXPECT_EQ(diag.lines().size(), 1u) << name;
    EXPECT_FALSE(s.appt.playing()) << name;
  }
}

}  // namespace
}  // namespace quillane
