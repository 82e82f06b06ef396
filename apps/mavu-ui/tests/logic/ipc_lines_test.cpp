// The socket path and the decoding of the agent's event lines.
#include <gtest/gtest.h>

#include "mavu_ui/ipc_client.hpp"

namespace {

using namespace mavu_ui;
namespace ipc = mavu_proto::ipc;
using mavu_base::Env;

// An empty MAVU_AGENT_DATA still wins over HOME and leaves a path relative to the working
// directory, just as a missing HOME does.
TEST(SocketPath, Rules) {
  EXPECT_EQ(socket_path(Env::table({{"MAVU_AGENT_DATA", "/d"}, {"HOME", "/h"}})), "/d/agent.sock");
  EXPECT_EQ(socket_path(Env::table({{"MAVU_AGENT_DATA", ""}, {"HOME", "/h"}})), "agent.sock") << "present counts";
  EXPECT_EQ(socket_path(Env::table({{"HOME", "/h"}})), "/h/Library/Application Support/Mavu Host/agent.sock");
  EXPECT_EQ(socket_path(Env::table({})), "Library/Application Support/Mavu Host/agent.sock");
}

// On macOS sun_path holds 104 bytes, so 103 characters plus the closing NUL is the longest path
// that fits.
TEST(SocketPath, UnixAddressLimit) {
  EXPECT_TRUE(usable_socket_path(std::string(103, 'a')));
  EXPECT_FALSE(usable_socket_path(std::string(104, 'a')));
  // The explicit length 8 keeps the NUL inside the string; without it the string would end at
  // "/tmp/a" and be an ordinary usable path.
  EXPECT_FALSE(usable_socket_path(std::string("/tmp/a\0b", 8)));
  EXPECT_TRUE(usable_socket_path("agent.sock"));
}

// A status with just the fields the decoder insists on; the cases below append to it to test what
// may follow the object.
const std::string kStatus =
    R"({"event":"status","device_name":"Mac","temp_password":"x","online":true,"has_fixed_password":false})";

// Trailing spaces, tabs and a carriage return are accepted, but a second value on the line is not.
// Key order is free, while a missing field or a wrong type, such as "7" in quotes for the request
// number, rejects the whole line, even when it sits in a nested session.
TEST(DecodeLine, StrictOneEventPerLine) {
  struct Case {
    std::string line;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {kStatus, true},
      {kStatus + "\r", true},
      {kStatus + " \t\r", true},
      {kStatus + " x", false},
      {kStatus + kStatus, false},
      {"", false},
      {"not json", false},
      {R"({"event":"ok"})", true},
      {R"({"event":"error","message":"no"})", true},
      {R"({"event":"error"})", false},
      {R"({"event":"whatever"})", false},
      {R"({"request":7,"event":"approval_closed"})", true},
      {R"({"event":"approval_closed","request":"7"})", false},
      {R"({"event":"approval_request","request":1,"name":"n","device_id":"d","code":"c"})", true},
      {R"({"event":"approval_request","request":1,"name":"n","device_id":"d"})", false},
      {R"({"event":"status","device_name":"Mac","temp_password":"x","online":true})", false},
      {R"({"event":"status","device_name":"Mac","temp_password":"x","online":true,"has_fixed_password":false,"sessions":[{"peer_name":"a"}]})",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_line(c.line).has_value(), c.decodes) << c.line;
  // An unknown field is skipped instead of failing the line, so an agent that sends more fields
  // can still be read.
  auto ev = decode_line(R"({"request":7,"event":"approval_closed","extra":[1,2]})");
  ASSERT_TRUE(ev);
  EXPECT_EQ(std::get<ipc::event::ApprovalClosed>(*ev).request, 7u);
}

TEST(Requests, ThePanelsFourLines) {
  EXPECT_EQ(ipc::write_request(ipc::cmd::Subscribe{}), "{\"cmd\":\"subscribe\"}\n");
  EXPECT_EQ(ipc::write_request(ipc::cmd::Subscribe{}).size(), 20u);  // 19 bytes and the line feed
  // The largest 64-bit value must come out digit for digit; a detour through double would round it
  // and the answer would name another request.
  EXPECT_EQ(ipc::write_request(ipc::cmd::Approve{18446744073709551615ull}),
            "{\"cmd\":\"approve\",\"request\":18446744073709551615}\n");
  EXPECT_EQ(ipc::write_request(ipc::cmd::Deny{3}), "{\"cmd\":\"deny\",\"request\":3}\n");
  EXPECT_EQ(ipc::write_request(ipc::cmd::AnswerLogin{"demo", true}),
            "{\"cmd\":\"answer_login\",\"id\":\"demo\",\"allow\":true}\n");
}

}  // namespace
