#include "service/reporters.h"

#include <exception>
#include <string>

#include "service/framerate.h"
#include "service/messages.h"
#include "service/process_kill.h"
#include "service/protocol.h"
#include "shared/diag.h"

namespace quillane {

bool tasklist(ServiceContext& ctx, WebSocketConnection& connection) {
  return connection.send(updatetasklist_message(ctx.gv, ctx.tasklists.build()));
}

void updateresourceusage(ServiceContext& ctx, WebSocketConnection& connection) {
  try {
    ResourceUsage usage = ctx.usage.measure();
    if (!connection.send(updateresourceusage_message(ctx.gv, usage))) {
      diag("The usage report could not be sent");
      return;
    }
    adjustscreenshotfps(ctx.gv, ctx.pf.clock);
  } catch (const std::exception& e) {
    diag(std::string("No usage report this time: ") + e.what());
  }
}

bool resourceusage_pass(ServiceContext& ctx, WebSocketConnection& connection) {
  if (!connection.send(setpcisalive_message(ctx.gv))) return false;
  if (checkapppcalive(ctx.gv, ctx.pf)) updateresourceusage(ctx, connection);
  return true;
}

void resourceusage(ServiceContext& ctx, const std::shared_ptr<WebSocketConnection>& connection) {
  while (resourceusage_pass(ctx, *connection)) ctx.pf.clock.sleep(kUsageReporterPause);
  diag("The usage reporter stops: \"setpcisalive\" could not be sent");
}

bool taskmanagerlist_pass(ServiceContext& ctx, WebSocketConnection& connection) {
  if (connection.ended()) {
    diag("The task-list reporter of an ended connection stops");
    return false;
  }
  if (!checkapppcalive(ctx.gv, ctx.pf)) return true;
  try {
    if (tasklist(ctx, connection)) return true;
    diag("The task-list reporter stops: the list could not be sent");
  } catch (const std::exception& e) {
    diag(std::string("The task-list reporter stops: ") + e.what());
  }
  return false;
}

void taskmanagerlist(ServiceContext& ctx, const std::shared_ptr<WebSocketConnection>& connection) {
  while (taskmanagerlist_pass(ctx, *connection)) ctx.pf.clock.sleep(kTaskListPeriod);
}

void wire_process_control(ServiceContext& ctx) {
  ctx.kill_process_hard = [&ctx](const Json& pid, WebSocketConnection& connection) {
    kill_process_hard(pid, ctx.pf.processes, [&ctx, &connection] { return tasklist(ctx, connection); });
  };
}

}  // namespace quillane
