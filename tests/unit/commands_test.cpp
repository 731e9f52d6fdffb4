#include "shared/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_message_windows.h"
#include "fakes/fake_platform.h"
#include "fakes/fake_threads.h"

namespace quillane {
namespace {

using testing::DiagCapture;

// The dispatcher over fakes: what it ran, set, opened and played is recorded.
struct CommandFixture {
  CommandFixture() { gv.macros_dir.set("C:\\Users\\u\\AppData\\Roaming\\Quillane\\Macros"); }

  CommandTargets targets() {
    return CommandTargets{
        gv,
        pf.shell,
        windows,
        threads.starter(),
        [this](double percent) { volumes.push_back(percent); },
        [this] { calls.push_back("start " + gv.currentmacro.get()); },
        [this] { calls.push_back("stop"); },
        [](const std::string& name) { return name != ".." && name.find('\\') == std::string::npos; },
    };
  }

  void run(const std::string& message_text) { cmdcommand(targets(), Json::parse(message_text)); }

  // Runs the threads the dispatcher started, as the program would.
  void run_threads() {
    for (auto& t : threads.started) t.body();
  }

  testing::FakePlatform pf;
  GlobalVars gv{0};
  testing::FakeMessageWindows windows;
  testing::FakeThreads threads;
  std::vector<double> volumes;
  std::vector<std::string> calls;
};

// The members that the protocol checks first, around the command's own.
std::string message(const std::string& rest) {
  return R"({"action": "cmdcommand", "userhash": "u", "pctoken": "t")" + (rest.empty() ? "" : ", " + rest) +
         "}";
}

TEST(Cmdcommand, CarriesOutEveryRow) {
  CommandFixture f;
  f.run(message(R"("command": "cmdpoweroff")"));
  f.run(message(R"("command": "cmdreboot", "data": {"ignored": 1})"));
  f.run(message(R"("command": "cmdsetvolume", "data": {"volumevalue": 0.5})"));
  f.run(
      message(R"("command": "cmdsendmessage", "data": {"title": "Hello", "message": "<b>Hi</b><noclose>"})"));
  f.run(message(R"("command": "cmdstartmacro", "data": {"macroname": "login steps"})"));
  f.run(message(R"("command": "cmdstopmacro", "data": null)"));
  f.run(message(R"("command": "cmdstopmacro", "data": {})"));

  EXPECT_EQ(f.pf.shell.commands(), (std::vector<std::string>{"shutdown /s /f /t 0", "shutdown /r /f /t 0"}));
  EXPECT_EQ(f.volumes, std::vector<double>{50.0});
  EXPECT_EQ(f.calls,
            (std::vector<std::string>{
                "start C:\\Users\\u\\AppData\\Roaming\\Quillane\\Macros\\login steps.pmr", "stop", "stop"}));
  // The window opens on a thread of its own, not on the connection thread.
  EXPECT_TRUE(f.windows.shown().empty());
  ASSERT_EQ(f.threads.names(), std::vector<std::string>{"show_notification"});
  f.run_threads();
  ASSERT_EQ(f.windows.shown().size(), 1u);
  EXPECT_EQ(f.windows.shown()[0].title, "Hello");
  EXPECT_EQ(f.windows.shown()[0].body, "<b>Hi</b><noclose>");
}

TEST(Cmdcommand, EverySendmessageOpensOneMoreWindowAndCloseRequestsOne) {
  CommandFixture f;
  for (const char* title : {"one", "two"}) {
    f.run(message(std::string(R"("command": "cmdsendmessage", "data": {"title": ")") + title +
                  R"(", "message": "x"})"));
  }
  EXPECT_EQ(f.threads.started.size(), 2u);
  EXPECT_FALSE(f.gv.closemessage);
  f.run(message(R"("command": "cmdclosemessage")"));
  EXPECT_TRUE(f.gv.closemessage);
}

std::string sendmessage(const std::string& body) {
  return message(R"("command": "cmdsendmessage", "data": {"title": "t", "message": )" + Json(body).dump() +
                 "}");
}

TEST(Cmdcommand, ABodyOverTheLimitOpensNoWindow) {
  struct Case {
    const char* name;
    std::string body;
    bool opens;
  };
  const std::string e_acute = "\xC3\xA9";  // two bytes
  const Case cases[] = {
      {"at the limit", std::string(kMaxMessageBodyBytes, 'x'), true},
      {"one byte past", std::string(kMaxMessageBodyBytes + 1, 'x'), false},
      {"counted in UTF-8 bytes", std::string(kMaxMessageBodyBytes - 1, 'x') + e_acute, false},
  };
  for (const Case& c : cases) {
    CommandFixture f;
    DiagCapture diag;
    f.run(sendmessage(c.body));
    EXPECT_EQ(f.threads.started.size(), c.opens ? 1u : 0u) << c.name;
    ASSERT_EQ(diag.lines().size(), c.opens ? 0u : 1u) << c.name;
    if (!c.opens) {
      EXPECT_NE(diag.lines()[0].find("longer than 1048576 bytes"), std::string::npos);
    }
  }
}

TEST(Cmdcommand, ATitleIsCutToWhatACaptionShows) {
  struct Case {
    const char* name;
    std::string title;
    std::string shown;
  };
  const std::string euro = "\xE2\x82\xAC";      // three bytes, one UTF-16 unit
  const std::string clef = "\xF0\x9D\x84\x9E";  // four bytes, two UTF-16 units
  const std::string at_limit(kMaxMessageTitleLength, 'T');
  const Case cases[] = {
      {"at the limit", at_limit, at_limit},
      {"one past", at_limit + "U", at_limit},
      {"a megabyte", std::string(1 << 20, 'T'), at_limit},
      {"never inside a character", std::string(kMaxMessageTitleLength - 1, 'T') + euro + euro,
       std::string(kMaxMessageTitleLength - 1, 'T') + euro},
      {"a pair of units is not split", std::string(kMaxMessageTitleLength - 1, 'T') + clef,
       std::string(kMaxMessageTitleLength - 1, 'T')},
  };
  for (const Case& c : cases) {
    CommandFixture f;
    DiagCapture diag;
    f.run(message(R"("command": "cmdsendmessage", "data": {"title": )" + Json(c.title).dump() +
                  R"(, "message": "m"})"));
    f.run_threads();
    ASSERT_EQ(f.windows.shown().size(), 1u) << c.name;
    EXPECT_EQ(f.windows.shown()[0].title, c.shown) << c.name;
    const bool cut = c.shown.size() < c.title.size();
    ASSERT_EQ(diag.lines().size(), cut ? 1u : 0u) << c.name;
    if (cut) {
      EXPECT_NE(diag.lines()[0].find("title cut to 1024 characters"), std::string::npos) << c.name;
    }
  }
}

TEST(Cmdcommand, AtMostTwentyWindowsAreOpenAtOnce) {
  CommandFixture f;
  DiagCapture diag;
  for (int k = 0; k < kMaxMessageWindows; ++k) f.run(sendmessage("w" + std::to_string(k)));
  EXPECT_EQ(f.threads.started.size(), 20u);
  EXPECT_TRUE(diag.lines().empty());
  f.run(sendmessage("one past"));
  EXPECT_EQ(f.threads.started.size(), 20u);
  ASSERT_EQ(diag.lines().size(), 1u);
  EXPECT_NE(diag.lines()[0].find("20 message windows are open"), std::string::npos);
  // A close request still reaches the open windows.
  f.run(message(R"("command": "cmdclosemessage")"));
  EXPECT_TRUE(f.gv.closemessage);
  // One window closes (its thread ends): its slot is free again, once.
  f.threads.started[0].body();
  f.run(sendmessage("again"));
  f.run(sendmessage("past again"));
  EXPECT_EQ(f.threads.started.size(), 21u);
  EXPECT_EQ(diag.lines().size(), 2u);
  // A window that fails by an exception gives its slot back too, with one line, and the thread ends normally.
  f.windows.fail = true;
  f.threads.started[1].body();
  EXPECT_EQ(diag.lines().size(), 3u);
  EXPECT_NE(diag.lines()[2].find("A message window failed: no window"), std::string::npos);
  EXPECT_EQ(f.gv.openmessagewindows, 19);
}

TEST(Cmdcommand, DropsMalformedCommandsWithOneLineAndDoesNothing) {
  struct Case {
    const char* name;
    const char* members;
    bool reported;
  };
  const Case cases[] = {
      {"no command", R"("data": {})", true},
      {"command not text", R"("command": 5)", true},
      {"unknown command", R"("command": "cmdformatdisk", "data": {})", false},
      {"command differs in case", R"("command": "CMDPOWEROFF")", false},
      {"setvolume without data", R"("command": "cmdsetvolume")", true},
      {"setvolume with data not an object", R"("command": "cmdsetvolume", "data": 0.5)", true},
      {"setvolume without volumevalue", R"("command": "cmdsetvolume", "data": {})", true},
      {"setvolume with text volumevalue", R"("command": "cmdsetvolume", "data": {"volumevalue": "0.5"})",
       true},
      {"setvolume with true", R"("command": "cmdsetvolume", "data": {"volumevalue": true})", true},
      {"sendmessage without data", R"("command": "cmdsendmessage")", true},
      {"sendmessage without title", R"("command": "cmdsendmessage", "data": {"message": "m"})", true},
      {"sendmessage without message", R"("command": "cmdsendmessage", "data": {"title": "t"})", true},
      {"sendmessage with a number title",
       R"("command": "cmdsendmessage", "data": {"title": 1, "message": "m"})", true},
      {"startmacro without data", R"("command": "cmdstartmacro")", true},
      {"startmacro without macroname", R"("command": "cmdstartmacro", "data": {})", true},
      {"startmacro with a number", R"("command": "cmdstartmacro", "data": {"macroname": 7})", true},
      {"startmacro with dot dot", R"("command": "cmdstartmacro", "data": {"macroname": ".."})", true},
      {"startmacro with a backslash", R"("command": "cmdstartmacro", "data": {"macroname": "..\\x"})", true},
      {"stopmacro without data", R"("command": "cmdstopmacro")", true},
  };
  for (const Case& c : cases) {
    CommandFixture f;
    f.gv.currentmacro.set("before");
    DiagCapture diag;
    f.run(message(c.members));
    EXPECT_EQ(diag.lines().size(), c.reported ? 1u : 0u) << c.name;
    EXPECT_TRUE(f.pf.shell.commands().empty()) << c.name;
    EXPECT_TRUE(f.volumes.empty()) << c.name;
    EXPECT_TRUE(f.threads.started.empty()) << c.name;
    EXPECT_TRUE(f.calls.empty()) << c.name;
    EXPECT_FALSE(f.gv.closemessage) << c.name;
    EXPECT_EQ(f.gv.currentmacro.get(), "before") << c.name;
  }
}

TEST(Cmdcommand, ReportsAShutdownToolThatFailsAndNeverThrows) {
  CommandFixture f;
  f.pf.shell.command_exit_code = 1190;
  DiagCapture diag;
  f.run(message(R"("command": "cmdpoweroff")"));
  ASSERT_EQ(diag.lines().size(), 1u);
  EXPECT_NE(diag.lines()[0].find("1190"), std::string::npos);

  CommandTargets targets = f.targets();
  targets.set_system_volume = [](double) { throw std::runtime_error("no endpoint"); };
  cmdcommand(targets, Json::parse(message(R"("command": "cmdsetvolume", "data": {"volumevalue": 1})")));
  cmdcommand(targets, Json::array());
  EXPECT_EQ(diag.lines().size(), 3u);
}

}  // namespace
}  // namespace quillane
