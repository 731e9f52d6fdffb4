// The WinHTTP handle rules the WebSocket client is built on, tried on the bare API against the stand-in
// relays: what may be done to a WebSocket handle while another thread waits in WinHttpWebSocketReceive.
#include <gtest/gtest.h>
#include <windows.h>

#include <winhttp.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "platform/win32/internet_handle.h"
#include "relay_control.h"

namespace quillane::win32 {
namespace {

using testing::RelayControl;

// One WebSocket opened on the bare API, as the client opens it: no receive time-out, a short send time-out.
struct BareSocket {
  InternetHandle session;
  InternetHandle connection;
  InternetHandle request;
  HINTERNET socket = nullptr;  // closed by the case itself, which is what it tries
};

void open_bare(BareSocket& s, int port) {
  s.session.reset(WinHttpOpen(L"handle-rules", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0));
  ASSERT_TRUE(s.session);
  ASSERT_TRUE(WinHttpSetTimeouts(s.session.get(), 5000, 5000, 1000, 5000));
  s.connection.reset(WinHttpConnect(s.session.get(), L"localhost", static_cast<INTERNET_PORT>(port), 0));
  ASSERT_TRUE(s.connection);
  s.request.reset(WinHttpOpenRequest(s.connection.get(), L"GET", L"/relay", nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  ASSERT_TRUE(s.request);
  ASSERT_TRUE(WinHttpSetOption(s.request.get(), WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0));
  ASSERT_TRUE(WinHttpSendRequest(s.request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                                 0, 0, 0));
  ASSERT_TRUE(WinHttpReceiveResponse(s.request.get(), nullptr));
  DWORD endless = 0;
  ASSERT_TRUE(WinHttpSetOption(s.request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &endless, sizeof(endless)));
  s.socket = WinHttpWebSocketCompleteUpgrade(s.request.get(), 0);
  ASSERT_NE(s.socket, nullptr);
  s.request.reset();
}

// A receive on its own thread, as the client's receiving thread waits.
std::future<DWORD> receive_on_thread(HINTERNET socket) {
  return std::async(std::launch::async, [socket] {
    char buffer[1024];
    DWORD read = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
    return WinHttpWebSocketReceive(socket, buffer, sizeof(buffer), &read, &type);
  });
}

// Sends large frames until one fails: the relay reads nothing, so its buffers and then ours fill.
DWORD send_until_failure(HINTERNET socket) {
  std::string frame(150 * 1024, 'x');
  for (int i = 0; i < 2000; ++i) {
    DWORD rc = WinHttpWebSocketSend(socket, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, frame.data(),
                                    static_cast<DWORD>(frame.size()));
    if (rc != NO_ERROR) return rc;
  }
  return NO_ERROR;
}

class WebSocketHandleRules : public ::testing::Test {
 protected:
  void SetUp() override { control.reset("plain"); }
  void TearDown() override { control.reset("plain"); }

  int only_connection() { return control.connections("plain", 1).at(0).at("id").get<int>(); }

  RelayControl control = RelayControl::FromEnvironment();
};

// What the client does once a send has failed on a relay that stopped reading: it closes the WebSocket
// handle while its receiving thread still waits. The close must return at once and the wait must end
// soundly, with an error, no later than the TCP connection goes.
TEST_F(WebSocketHandleRules, ClosingTheHandleUnderAWaitingReceiveIsSafe) {
  struct Case {
    const char* name;
    bool stall_and_fail_a_send;
  };
  for (const Case& c : {Case{"healthy connection", false}, Case{"after a send timed out", true}}) {
    SCOPED_TRACE(c.name);
    control.reset("plain");
    BareSocket s;
    open_bare(s, control.port("plain"));
    if (::testing::Test::HasFatalFailure()) return;
    int id = only_connection();
    std::future<DWORD> receive = receive_on_thread(s.socket);
    ASSERT_EQ(receive.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the receive returned with nothing to receive";
    if (c.stall_and_fail_a_send) {
      control.stall("plain", id);
      EXPECT_NE(send_until_failure(s.socket), static_cast<DWORD>(NO_ERROR)) << "no send failed";
    }

    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(WinHttpCloseHandle(s.socket));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1)) << "the close waited";
    // Where the system does not end the wait on the close (Wine), the end of the TCP connection does.
    if (receive.wait_for(std::chrono::seconds(1)) == std::future_status::timeout) control.drop("plain", id);
    ASSERT_EQ(receive.wait_for(std::chrono::seconds(15)), std::future_status::ready) << "the receive hangs";
    EXPECT_NE(receive.get(), static_cast<DWORD>(NO_ERROR));
  }
}

// Why the client answers a close frame only from a thread that is not receiving: a close while another
// thread waits in the receive races that receive for the relay's answering close frame (under Wine either
// side gets it, from run to run). Neither call may hang, whichever wins.
TEST_F(WebSocketHandleRules, AWebSocketCloseUnderAWaitingReceiveRacesTheReceive) {
  BareSocket s;
  open_bare(s, control.port("plain"));
  if (::testing::Test::HasFatalFailure()) return;
  std::future<DWORD> receive = receive_on_thread(s.socket);
  ASSERT_EQ(receive.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  auto close = std::async(std::launch::async, [socket = s.socket] {
    return WinHttpWebSocketClose(socket, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
  });
  ASSERT_EQ(close.wait_for(std::chrono::seconds(15)), std::future_status::ready) << "the close hangs";
  ASSERT_EQ(receive.wait_for(std::chrono::seconds(15)), std::future_status::ready) << "the receive hangs";
  std::printf("close: %lu, waiting receive: %lu\n", static_cast<unsigned long>(close.get()),
              static_cast<unsigned long>(receive.get()));
  EXPECT_TRUE(WinHttpCloseHandle(s.socket));
}

}  // namespace
}  // namespace quillane::win32
