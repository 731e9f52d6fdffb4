#include "shared/commands.h"

#include <exception>
#include <optional>

#include "shared/diag.h"
#include "shared/text.h"
#include "utils/record_file_management.h"

namespace quillane {
namespace {

void drop(const std::string& command, const std::string& why) {
  diag("The remote command " + command + " is dropped: " + why);
}

// The `data` object of a command; reports and gives nothing when it is missing or not an object.
const Json* data_object(const std::string& command, const Json& message) {
  auto data = message.find("data");
  if (data == message.end()) {
    drop(command, "it has no data");
    return nullptr;
  }
  if (!data->is_object()) {
    drop(command, "its data is not an object");
    return nullptr;
  }
  return &*data;
}

const std::string* text_member(const std::string& command, const Json& data, const char* name) {
  auto member = data.find(name);
  if (member == data.end() || !member->is_string()) {
    drop(command, std::string("its data has no text ") + name);
    return nullptr;
  }
  return member->get_ptr<const std::string*>();
}

void shutdown_command(const CommandTargets& t, const std::string& command, const char* command_line) {
  std::optional<int> exit_code = t.shell.run_command(command_line);
  // The shell seam has reported an interpreter that could not start; a tool that refused says so only by
  // its exit code.
  if (exit_code && *exit_code != 0) {
    diag("The remote command " + command + " ran \"" + command_line + "\", which ended with exit code " +
         std::to_string(*exit_code));
  }
}

void setvolume(const CommandTargets& t, const std::string& command, const Json& message) {
  const Json* data = data_object(command, message);
  if (!data) return;
  auto value = data->find("volumevalue");
  if (value == data->end() || !value->is_number()) {
    drop(command, "its data has no number volumevalue");
    return;
  }
  t.set_system_volume(value->get<double>() * 100.0);
}

void sendmessage(const CommandTargets& t, const std::string& command, const Json& message) {
  const Json* data = data_object(command, message);
  if (!data) return;
  const std::string* title = text_member(command, *data, "title");
  if (!title) return;
  const std::string* body = text_member(command, *data, "message");
  if (!body) return;
  if (body->size() > kMaxMessageBodyBytes) {
    drop(command, "its message is longer than " + std::to_string(kMaxMessageBodyBytes) + " bytes");
    return;
  }
  // A window's slot is taken here, before its thread starts, so that a burst of commands cannot open more
  // than the limit between two checks; the thread gives it back when its window has closed.
  std::atomic<int>& open = t.gv.openmessagewindows;
  for (int now = open.load();;) {
    if (now >= kMaxMessageWindows) {
      drop(command, std::to_string(kMaxMessageWindows) + " message windows are open already");
      return;
    }
    if (open.compare_exchange_weak(now, now + 1)) break;
  }
  MessageWindows& windows = t.windows;
  std::atomic<bool>& closemessage = t.gv.closemessage;
  try {
    const std::string shown(utf16_prefix(*title, kMaxMessageTitleLength));
    if (shown.size() < title->size()) {
      diag("The remote command " + command + " shows its title cut to " +
           std::to_string(kMaxMessageTitleLength) + " characters");
    }
    t.start_thread("show_notification", [&windows, &closemessage, &open, title = shown, body = *body] {
      struct Slot {
        std::atomic<int>& open;
        ~Slot() { --open; }
      } slot{open};
      try {
        windows.show_notification(title, body, closemessage);
      } catch (const std::exception& e) {
        diag(std::string("A message window failed: ") + e.what());
      }
    });
  } catch (...) {
    --open;
    throw;
  }
}

void startmacro(const CommandTargets& t, const std::string& command, const Json& message) {
  const Json* data = data_object(command, message);
  if (!data) return;
  const std::string* name = text_member(command, *data, "macroname");
  if (!name) return;
  if (!t.macro_name_valid(*name)) {
    drop(command, "the macro name breaks the macro name rule");
    return;
  }
  t.gv.currentmacro.set(macro_file_path(t.gv, *name));
  // A missing or unreadable file is reported by the controller, which then stays idle.
  t.start_playback();
}

void dispatch(const CommandTargets& t, const Json& message) {
  auto member = message.find("command");
  if (member == message.end()) {
    diag("A remote command message without a command is dropped");
    return;
  }
  if (!member->is_string()) {
    diag("A remote command message whose command is not text is dropped");
    return;
  }
  const std::string& command = member->get_ref<const std::string&>();
  if (command == "cmdpoweroff") {
    shutdown_command(t, command, kPowerOffCommandLine);
  } else if (command == "cmdreboot") {
    shutdown_command(t, command, kRebootCommandLine);
  } else if (command == "cmdsetvolume") {
    setvolume(t, command, message);
  } else if (command == "cmdclosemessage") {
    t.gv.closemessage = true;
  } else if (command == "cmdsendmessage") {
    sendmessage(t, command, message);
  } else if (command == "cmdstartmacro") {
    startmacro(t, command, message);
  } else if (command == "cmdstopmacro") {
    // The data is not read, but a stop without it is no stop.
    if (!message.contains("data")) {
      drop(command, "it has no data");
      return;
    }
    t.stop_playback();
  }
}

}  // namespace

void cmdcommand(const CommandTargets& targets, const Json& message) {
  try {
    if (!message.is_object()) {
      diag("A remote command message that is not an object is dropped");
      return;
    }
    dispatch(targets, message);
  } catch (const std::exception& e) {
    diag(std::string("A remote command failed: ") + e.what());
  }
}

}  // namespace quillane
