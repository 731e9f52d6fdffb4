#include "service/remote_commands.h"

#include <gtest/gtest.h>

#include "fakes/fake_message_windows.h"
#include "fakes/fake_service.h"
#include "fakes/fake_websocket.h"
#include "service/protocol.h"

namespace quillane {
namespace {

using testing::FakeService;

// The relay's commands through the service's own message handling, with the dispatcher wired in.
struct WiredService : FakeService {
  WiredService() {
    gv.userhash.set("uh");
    gv.pctoken.set(Json("tok"));
    wire_remote_commands(ctx, windows);
  }
  void receive(const std::string& command_members) {
    on_message(ctx, *connection,
               R"({"action": "cmdcommand", "userhash": "uh", "pctoken": "tok", )" + command_members + "}");
  }
  testing::FakeMessageWindows windows;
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

}  // namespace
}  // namespace quillane
