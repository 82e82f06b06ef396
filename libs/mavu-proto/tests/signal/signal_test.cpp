/*
 * Pins the JSON that the signal messages are written as and read from. Client messages are
 * compared with exact text and server messages are read from hand-written text; each kind is also
 * taken back through the opposite reader or writer. Candidate lists, platforms and auth modes are
 * tested on their own too, because they can be members of other documents. Refusals are compared
 * by their full error text, position included, so a change of wording or of the reported column
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavu_base/gcc_warnings.hpp"
#include "mavu_proto/signal.hpp"

using namespace mavu_proto;
namespace json = mavu_base::json;

namespace {

// Consecutive bytes from a chosen start, so keys made with different starts can be told apart when
// two fields are swapped.
Key32 key(uint8_t first) {
  Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(first + i);
  return k;
}

// Writes bytes as a JSON array of decimal numbers, the form keys have in the messages. The count
// is a parameter so that a test can also make an array of the wrong length.
std::string bytes_text(const uint8_t* b, std::size_t n) {
  std::string s = "[";
  // g++ 12 misreads the insert at 0 behind "literal" + string as overlapping.
  MAVU_GCC_IGNORE_BEGIN("-Wrestrict")
  for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(b[i]);
  MAVU_GCC_IGNORE_END
  return s + "]";
}

std::string key_text(const Key32& k) { return bytes_text(k.data(), k.size()); }

const Candidate kHost4{SocketAddr::v4({192, 168, 1, 4}, 5000), CandidateKind::Host};
const Candidate kSrflx{SocketAddr::v4({203, 0, 113, 9}, 40000), CandidateKind::ServerReflexive};
// IPv6 addresses are given as 16 bytes in network order; this one is written as 2001:db8::1.
const Candidate kRelay6{SocketAddr::v6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3478),
                        CandidateKind::Relayed};

// Gives the error text of a refused message and an empty string for an accepted one, so a test can
// compare with "" to demand success.
std::string fault(std::string_view text) {
  try {
    read_server_msg(text);
  } catch (const json::ParseError& e) {
    return e.what();
  }
  return "";
}

// The peer of a server message, as text, with the members in the given order.
std::string peer_text(std::string_view extra_first = "") {
  // Whatever goes in front is pasted in as it is, so it must end with a comma. The default leaves
  // out relay and net, which makes them absent rather than null.
  return "{" + std::string(extra_first) + "\"session\":9,\"device_id\":123456789,\"pubkey\":" + key_text(key(1)) +
         ",\"name\":\"Ann's Mac\",\"platform\":\"Ios\",\"candidates\":[{\"kind\":\"Host\",\"addr\":\"10.0.0.2:1\"}]"
         ",\"relay_token\":" +
         key_text(key(100)) + "}";
}

}  // namespace

// Member order, the absence of spaces and the choice between null and a missing member are all
// part of the expected text.
TEST(SignalWrite, ClientMessagesExactBytes) {
  client_msg::Hello hello{2, "Büro \"Mac\"", Platform::MacOs, key(0), Bytes{1, 2, 255}, {kHost4}, 7, "1.0.3"};
  // hedge and app_version are left out when unset, not written as null, so the bare text ends
  // after the candidates.
  client_msg::Hello bare = hello;
  bare.hedge.reset();
  bare.app_version.reset();
  NetSummary measured{true, false, true, true, false, NatMapping::Port, true, 3};
  // With nothing measured, symmetric is still written as null, while mapping, in_order and
  // port_rate are left out.
  NetSummary unmeasured{};
  struct Case {
    ClientMsg msg;
    std::string text;
  };
  // A message without fields, such as GetIce, is a bare string instead of an object. An Answer
  // without a summary writes net as null. Connect writes warm when it is true and drops it when it
  // is false. The target 18446744073709551615 is the largest u64 and must come out with all its
  // digits, which a detour through a double would lose.
  const std::vector<Case> cases = {
      {client_msg::Ping{42}, R"({"Ping":{"t":42}})"},
      {client_msg::GetIce{}, R"("GetIce")"},
      {client_msg::Answer{9, false, {}, std::nullopt},
       R"({"Answer":{"session":9,"accept":false,"candidates":[],"net":null}})"},
      {client_msg::Answer{1, true, {kHost4}, unmeasured},
       R"({"Answer":{"session":1,"accept":true,"candidates":[{"addr":"192.168.1.4:5000","kind":"Host"}],)"
       R"("net":{"proxy":false,"bound":false,"srflx":false,"ipv6":false,"symmetric":null}}})"},
      {client_msg::Answer{1, true, {}, measured},
       R"({"Answer":{"session":1,"accept":true,"candidates":[],"net":{"proxy":true,"bound":false,"srflx":true,)"
       R"("ipv6":true,"symmetric":false,"mapping":"port","in_order":true,"port_rate":3}}})"},
      {hello, R"({"Hello":{"version":2,"name":"Büro \"Mac\"","platform":"MacOs","pubkey":)" + key_text(key(0)) +
                  R"(,"sig":[1,2,255],"candidates":[{"addr":"192.168.1.4:5000","kind":"Host"}],"hedge":7,)"
                  R"("app_version":"1.0.3"}})"},
      {bare, R"({"Hello":{"version":2,"name":"Büro \"Mac\"","platform":"MacOs","pubkey":)" + key_text(key(0)) +
                 R"(,"sig":[1,2,255],"candidates":[{"addr":"192.168.1.4:5000","kind":"Host"}]}})"},
      {client_msg::UpdateCandidates{{kSrflx, kRelay6}},
       R"({"UpdateCandidates":{"candidates":[{"addr":"203.0.113.9:40000","kind":"ServerReflexive"},)"
       R"({"addr":"[2001:db8::1]:3478","kind":"Relayed"}]}})"},
      {client_msg::Connect{3, 18446744073709551615u, AuthMode::Approval, {}, false},
       R"({"Connect":{"req_id":3,"target":18446744073709551615,"mode":"Approval","candidates":[]}})"},
      {client_msg::Connect{3, 4, AuthMode::Account, {}, true},
       R"({"Connect":{"req_id":3,"target":4,"mode":"Account","candidates":[],"warm":true}})"},
      {client_msg::Nudge{5}, R"({"Nudge":{"target":5}})"},
      {client_msg::Trickle{6, {kHost4}},
       R"({"Trickle":{"session":6,"candidates":[{"addr":"192.168.1.4:5000","kind":"Host"}]}})"},
      {client_msg::Watch{}, R"({"Watch":{"ids":[]}})"},
      {client_msg::Watch{{1, 0}}, R"({"Watch":{"ids":[1,0]}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_client_msg(c.msg), c.text);
    // A test server reads what we write back to the same message.
    ClientMsg back = read_client_msg(c.text);
    // Compares texts, not structs: whatever the reader drops or changes would show up in the
    // second writing.
    EXPECT_EQ(write_client_msg(back), c.text);
  }
}

TEST(SignalWrite, StringEscapes) {
  client_msg::Hello h;
  h.name = "q\" b\\ \b\f\n\r\t \x01\x1f\x7f é/";
  std::string text = write_client_msg(h);
  // The raw literals hold the escapes as visible backslashes. The byte 0x7F has to come from an
  // ordinary literal in between, because raw literals do not process \x.
  EXPECT_NE(text.find(R"("name":"q\" b\\ \b\f\n\r\t \u0001\u001f)"
                      "\x7f"
                      R"( é/")"),
            std::string::npos)
      << text;
}

TEST(SignalWrite, CandidateListIsByteExact) {
  EXPECT_EQ(write_candidates({}), "[]");
  // The last candidate has scope id 5, which must appear in the address text as %5.
  std::vector<Candidate> list = {kHost4, kSrflx, kRelay6,
                                 {SocketAddr::v6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 7, 5),
                                  CandidateKind::Host}};
  EXPECT_EQ(write_candidates(list),
            R"([{"addr":"192.168.1.4:5000","kind":"Host"},{"addr":"203.0.113.9:40000","kind":"ServerReflexive"},)"
            R"({"addr":"[2001:db8::1]:3478","kind":"Relayed"},{"addr":"[fe80::2%5]:7","kind":"Host"}])");
  // Embedded in a larger document the list keeps its bytes.
  json::Json doc = json::Json::object();
  doc["n"] = 1;
  doc["cands"] = candidates_json(list);
  // Looks for the standalone text inside the document, so the list may not gain spaces or change
  // its member order when it is embedded.
  EXPECT_NE(json::write(doc).find(write_candidates(list)), std::string::npos);
}

TEST(SignalRead, MembersOfALargerObject) {
  // The candidate has an unknown member x, which the reader must skip, and its IPv4-mapped address
  // must keep the dotted form.
  json::Value q = json::parse(
      R"({"p":"Android","m":"Resume","cands":[{"addr":"[::ffff:10.0.0.1]:9","kind":"Host","x":1}],"z":0})");
  EXPECT_EQ(read_platform(*q.find("p")), Platform::Android);
  EXPECT_EQ(read_auth_mode(*q.find("m")), AuthMode::Resume);
  auto cands = read_candidates(*q.find("cands"));
  ASSERT_EQ(cands.size(), 1u);
  EXPECT_EQ(cands[0].addr.to_string(), "[::ffff:10.0.0.1]:9");
  EXPECT_EQ(cands[0].kind, CandidateKind::Host);
  // The usual member reading works with these types.
  Platform p{};
  AuthMode m{};
  std::vector<Candidate> c;
  // The member z is in the object but not in the field list, and reading still succeeds.
  json::read_members(q, "struct Query", {json::field("p", p), json::field("m", m), json::field("cands", c)});
  EXPECT_EQ(p, Platform::Android);

  // Picks the member v out of a parsed document and gives the error text of reading it. The
  // positions in the messages refer to the original text, so a parsed value must still know where
  // it stood.
  auto member_fault = [](const char* text, auto read) {
    try {
      json::Value v = json::parse(text);
      read(*v.find("v"));
    } catch (const json::ParseError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // Variant names are case-sensitive. Column 12 is the closing quote of "macOS", so a bad string
  // is reported at its end.
  EXPECT_EQ(member_fault(R"({"v":"macOS"})", [](const json::Value& v) { read_platform(v); }),
            "unknown variant `macOS`, expected one of `Windows`, `MacOs`, `Linux`, `Ios`, `Android` at line 1 "
            "column 12");
  EXPECT_EQ(member_fault(R"({"v":"password"})", [](const json::Value& v) { read_auth_mode(v); }),
            "unknown variant `password`, expected one of `Password`, `Approval`, `Resume`, `Account` at line 1 "
            "column 15");
  // A missing member is noticed when the object ends, so column 26 is the closing brace of the
  // candidate.
  EXPECT_EQ(member_fault(R"({"v":[{"addr":"1.2.3.4:5"}]})", [](const json::Value& v) { read_candidates(v); }),
            "missing field `kind` at line 1 column 26");
  // An address without a port is refused as a whole, at the closing quote in column 23.
  EXPECT_EQ(member_fault(R"({"v":[{"addr":"1.2.3.4","kind":"Host"}]})",
                         [](const json::Value& v) { read_candidates(v); }),
            "invalid socket address syntax at line 1 column 23");
  EXPECT_EQ(member_fault(R"({"v":[{"addr":5,"kind":"Host"}]})", [](const json::Value& v) { read_candidates(v); }),
            "invalid type: integer `5`, expected socket address at line 1 column 15");
  EXPECT_EQ(member_fault(R"({"v":[{"addr":"1.2.3.4:5","kind":"host"}]})",
                         [](const json::Value& v) { read_candidates(v); }),
            "unknown variant `host`, expected one of `Host`, `ServerReflexive`, `Relayed` at line 1 column 39");
}

TEST(SignalRead, ServerMessagesRead) {
  {
    // This Welcome leaves out trickle, hedge and presence, and each of them must then read as
    // false.
    auto m = std::get<server_msg::Welcome>(
        read_server_msg(R"({"Welcome":{"device_id":12345678,"observed_ip":"203.0.113.1","stun":["stun:a:3478"]}})"));
    EXPECT_EQ(m.device_id, 12345678u);
    EXPECT_EQ(m.stun, std::vector<std::string>{"stun:a:3478"});
    EXPECT_FALSE(m.trickle || m.hedge || m.presence);
    // The same members in reverse order, to show that reading does not depend on their place.
    auto all = std::get<server_msg::Welcome>(read_server_msg(
        R"({"Welcome":{"presence":true,"hedge":true,"trickle":true,"stun":[],"observed_ip":"x","device_id":1}})"));
    EXPECT_TRUE(all.trickle && all.hedge && all.presence);
  }
  {
    // Spaces around the colon and a line break after the message are accepted. The missing warm
    // must read as false.
    auto m = std::get<server_msg::Incoming>(
        read_server_msg(" {\"Incoming\" : {\"peer\":" + peer_text() + ",\"mode\":\"Password\"}}\n"));
    EXPECT_FALSE(m.warm);
    EXPECT_EQ(m.mode, AuthMode::Password);
    EXPECT_EQ(m.peer.session, 9u);
    EXPECT_EQ(m.peer.device_id, 123456789u);
    EXPECT_EQ(m.peer.pubkey, key(1));
    EXPECT_EQ(m.peer.name, "Ann's Mac");
    EXPECT_EQ(m.peer.platform, Platform::Ios);
    ASSERT_EQ(m.peer.candidates.size(), 1u);
    EXPECT_EQ(m.peer.candidates[0].addr, SocketAddr::v4({10, 0, 0, 2}, 1));
    EXPECT_EQ(m.peer.relay, std::nullopt);
    EXPECT_EQ(m.peer.relay_token, key(100));
    EXPECT_EQ(m.peer.net, std::nullopt);
    // Here the peer comes after the mode, and relay and net lead the peer. A partial net summary
    // is enough: the members not given keep their defaults. The port rate 4294967295 is the
    // largest 32-bit value.
    auto with = std::get<server_msg::Incoming>(read_server_msg(
        "{\"Incoming\":{\"mode\":\"Approval\",\"warm\":true,\"peer\":" +
        peer_text(R"("relay":"[2001:db8::5]:3478","net":{"symmetric":true,"port_rate":4294967295},)") + "}}"));
    EXPECT_TRUE(with.warm);
    EXPECT_EQ(with.peer.relay->to_string(), "[2001:db8::5]:3478");
    EXPECT_EQ(with.peer.net->symmetric, true);
    EXPECT_EQ(with.peer.net->port_rate, 4294967295u);
    EXPECT_FALSE(with.peer.net->proxy);
    EXPECT_EQ(with.peer.net->mapping, std::nullopt);
    // An explicit null reads the same as an absent member for relay and net.
    auto nulls = std::get<server_msg::Incoming>(read_server_msg(
        "{\"Incoming\":{\"mode\":\"Resume\",\"peer\":" + peer_text(R"("relay":null,"net":null,)") + "}}"));
    EXPECT_EQ(nulls.peer.relay, std::nullopt);
    EXPECT_EQ(nulls.peer.net, std::nullopt);
  }
  {
    auto m = std::get<server_msg::ConnectReply>(read_server_msg(R"({"ConnectReply":{"req_id":3,"result":{"Err":"Offline"}}})"));
    EXPECT_EQ(m.req_id, 3u);
    EXPECT_EQ(std::get<ConnectError>(m.result), ConnectError::Offline);
    // The result is an object with one key, Ok or Err, and the key decides which side of the
    // variant is filled. Here result also stands before req_id.
    auto ok = std::get<server_msg::ConnectReply>(
        read_server_msg("{\"ConnectReply\":{\"result\":{\"Ok\":" + peer_text() + "},\"req_id\":4}}"));
    EXPECT_EQ(std::get<PeerInfo>(ok.result).device_id, 123456789u);
  }
  {
    // Unknown members are skipped whatever they hold, here an array with an object inside.
    auto p = std::get<server_msg::Pong>(read_server_msg(R"({"Pong":{"t":1,"extra":[1,{"a":2}]}})"));
    EXPECT_EQ(p.t, 1u);
    auto e = std::get<server_msg::Error>(read_server_msg(R"({"Error":{"message":"old"}})"));
    EXPECT_EQ(e.message, "old");
    EXPECT_FALSE(e.code || e.min_version || e.update_url);
    e = std::get<server_msg::Error>(read_server_msg(
        R"({"Error":{"message":"old","code":"update_required","min_version":"1.2","update_url":null}})"));
    EXPECT_EQ(e.code, "update_required");
    EXPECT_EQ(e.min_version, "1.2");
    // Both lists may be missing and then read as empty. An explicit null is a different case,
    // which the refusal table expects to fail.
    auto pr = std::get<server_msg::Presence>(read_server_msg(R"({"Presence":{}})"));
    EXPECT_TRUE(pr.online.empty() && pr.offline.empty());
    auto ch = std::get<server_msg::Changed>(read_server_msg(R"({"Changed":{"what":"requests"}})"));
    EXPECT_EQ(ch.what, "requests");
    EXPECT_EQ(ch.host, std::nullopt);
    ch = std::get<server_msg::Changed>(read_server_msg("{\"Changed\":{\"what\":\"x\",\"host\":" + key_text(key(7)) + "}}"));
    EXPECT_EQ(ch.host, key(7));
    // The second server has just an empty URL list, so user name, credential and site are
    // optional.
    auto ice = std::get<server_msg::Ice>(read_server_msg(
        R"({"Ice":{"servers":[{"urls":["turn:a"],"username":"u","credential":"c","site":"fra"},{"urls":[]}]}})"));
    ASSERT_EQ(ice.servers.size(), 2u);
    EXPECT_EQ(ice.servers[0].site, "fra");
    EXPECT_EQ(ice.servers[1].username, std::nullopt);
    auto ch2 = std::get<server_msg::Challenge>(read_server_msg(R"({"Challenge":{"nonce":"00ff"}})"));
    EXPECT_EQ(ch2.nonce, "00ff");
    auto tr = std::get<server_msg::Trickle>(read_server_msg(R"({"Trickle":{"session":2,"candidates":[]}})"));
    EXPECT_EQ(tr.session, 2u);
    EXPECT_EQ(std::get<server_msg::Nudge>(read_server_msg(R"({"Nudge":{"from":8}})")).from, 8u);
  }
}

TEST(SignalRead, ServerWriterRoundTrips) {
  PeerInfo peer{1, 2, key(3), "n", Platform::Linux, {kHost4, kRelay6}, SocketAddr::v4({1, 2, 3, 4}, 5), key(9),
                NetSummary{false, true, false, true, std::nullopt, NatMapping::Cone, std::nullopt, 2}};
  // One row per message type, with a second ConnectReply for the error side, so a new type needs a
  // row added by hand. Options are set in some rows and absent in others.
  std::vector<ServerMsg> msgs = {
      server_msg::Challenge{"ab"},
      server_msg::Welcome{1, "ip", {"s"}, true, false, true},
      server_msg::Ice{{IceServer{{"stun:x"}, "u", std::nullopt, "s"}}},
      server_msg::Incoming{AuthMode::Account, peer, true},
      server_msg::ConnectReply{5, peer},
      server_msg::ConnectReply{5, ConnectError::SelfConnect},
      server_msg::Pong{18446744073709551615u},
      server_msg::Error{"m", "c", std::nullopt, "u"},
      server_msg::Nudge{3},
      server_msg::Trickle{4, {kSrflx}},
      server_msg::Presence{{1}, {2, 3}},
      server_msg::Changed{"requests", key(2)},
  };
  for (const auto& m : msgs) {
    std::string text = write_server_msg(m);
    ServerMsg back = read_server_msg(text);
    // The value comparison finds a member lost on the way, and the text comparison below finds one
    // written differently the second time.
    EXPECT_EQ(back, m) << text;
    EXPECT_EQ(write_server_msg(back), text);
  }
}

TEST(SignalRead, RefusedFrames) {
  std::string k31 = bytes_text(key(0).data(), 31);
  std::string k33 = key_text(key(0));
  // Puts one more number in front of the closing bracket, which makes 33.
  k33.insert(k33.size() - 1, ",1");
  std::string k256 = key_text(key(0));
  // The first number of key(0) is the single digit 0 right after the bracket. Replacing that one
  // character with 256 gives a value one too large for a byte.
  k256.replace(1, 1, "256");
  auto incoming_with = [&](const std::string& pubkey) {
    return "{\"Incoming\":{\"mode\":\"Password\",\"peer\":{\"session\":9,\"device_id\":1,\"pubkey\":" + pubkey +
           ",\"name\":\"n\",\"platform\":\"Ios\",\"candidates\":[],\"relay_token\":" + key_text(key(1)) + "}}}";
  };
  struct Case {
    std::string text;
    std::string fault;
  };
  // A fault in a name or string is reported at its closing quote, while a message of the wrong
  // overall shape gives column 0. 18446744073709551616 is one past the largest u64, so it is taken
  // as a floating point number and refused by type. In the key rows the array opens at column 75:
  // 256 ends at column 78, the list of 31 closes at 158, and the 33rd number stands at 162.
  const std::vector<Case> cases = {
      {R"({"Pong":{"t":1,"t":2}})", "duplicate field `t` at line 1 column 18"},
      {R"({"Bogus":{}})", "unknown variant `Bogus`, expected one of `Challenge`, `Welcome`, `Ice`, `Incoming`, "
                          "`ConnectReply`, `Pong`, `Error`, `Nudge`, `Trickle`, `Presence`, `Changed` at line 1 "
                          "column 8"},
      {R"({"pong":{"t":1}})", "unknown variant `pong`, expected one of `Challenge`, `Welcome`, `Ice`, `Incoming`, "
                              "`ConnectReply`, `Pong`, `Error`, `Nudge`, `Trickle`, `Presence`, `Changed` at line 1 "
                              "column 7"},
      {R"({"Pong":{"t":1}} x)", "trailing characters at line 1 column 18"},
      {R"({"Pong":{"t":1},"Nudge":{"from":1}})", "invalid value: map, expected map with a single key at line 1 column 0"},
      {R"({})", "invalid value: map, expected map with a single key at line 1 column 0"},
      {R"("Pong")", "invalid type: unit variant, expected struct variant at line 1 column 6"},
      {R"([1])", "invalid type: sequence, expected enum ServerMsg at line 1 column 0"},
      {R"({"Pong":{}})", "missing field `t` at line 1 column 10"},
      {R"({"Pong":{"t":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 15"},
      {R"({"Pong":{"t":1.0}})", "invalid type: floating point `1.0`, expected u64 at line 1 column 16"},
      {R"({"Pong":{"t":1e3}})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 16"},
      {R"({"Pong":{"t":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 33"},
      {R"({"Pong":{"t":null}})", "invalid type: null, expected u64 at line 1 column 17"},
      {R"({"Pong":[1]})", "invalid type: sequence, expected struct variant ServerMsg::Pong at line 1 column 8"},
      {R"({"Welcome":{"device_id":1,"observed_ip":"x"}})", "missing field `stun` at line 1 column 44"},
      {R"({"Welcome":{"device_id":1,"observed_ip":"x","stun":[],"hedge":null}})",
       "invalid type: null, expected a boolean at line 1 column 66"},
      {R"({"Presence":{"online":null}})", "invalid type: null, expected a sequence at line 1 column 26"},
      {R"({"ConnectReply":{"req_id":3,"result":"Ok"}})",
       "invalid type: unit variant, expected newtype variant at line 1 column 41"},
      {R"({"ConnectReply":{"req_id":3,"result":{"Err":"offline"}}})",
       "unknown variant `offline`, expected one of `UnknownDevice`, `Offline`, `Rejected`, `Timeout`, "
       "`RateLimited`, `SelfConnect` at line 1 column 53"},
      {R"({"ConnectReply":{"req_id":3,"result":{"Fail":"Offline"}}})",
       "unknown variant `Fail`, expected `Ok` or `Err` at line 1 column 44"},
      {R"({"Challenge":{"nonce":"00ff"})", "EOF while parsing an object at line 1 column 29"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {incoming_with(k31), "invalid length 31, expected an array of length 32 at line 1 column 158"},
      {incoming_with(k33), "trailing characters at line 1 column 162"},
      {incoming_with(k256), "invalid value: integer `256`, expected u8 at line 1 column 78"},
      {"{\"Incoming\":{\"mode\":\"Password\",\"peer\":{\"session\":9,\"device_id\":1,\"pubkey\":" + key_text(key(0)) +
           ",\"name\":\"n\",\"platform\":\"Ios\",\"candidates\":[]}}}",
       "missing field `relay_token` at line 1 column 206"},
      {R"({"Changed":{"what":"x","host":[1,2]}})", "invalid length 2, expected an array of length 32 at line 1 column 35"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.text), c.fault) << c.text;
}

TEST(SignalRead, NestingLimit) {
  // The arrays sit in the unknown member x, so this also shows that the depth is limited for
  // content the message does not use.
  auto nested = [](int depth) {
    return R"({"Pong":{"t":1,"x":)" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + "}}";
  };
  // Two levels are the message and its body.
  EXPECT_EQ(fault(nested(126)), "");
  EXPECT_NE(fault(nested(127)).find("recursion limit exceeded"), std::string::npos);
}

TEST(SignalRead, NetSummaryDefaults) {
  NetSummary n = read_net_summary(json::parse("{}"));
  // An empty object is a valid summary and equals the default one.
  EXPECT_EQ(n, NetSummary{});
  // A null mapping counts as absent, but in_order false must come back as a set value and not as
  // nullopt. The name mapping2 must not be taken for mapping.
  n = read_net_summary(json::parse(R"({"mapping":null,"symmetric":null,"in_order":false,"mapping2":1})"));
  EXPECT_EQ(n.mapping, std::nullopt);
  EXPECT_EQ(n.in_order, false);
  n = read_net_summary(json::parse(R"({"mapping":"address"})"));
  // Mapping names are lower case here, unlike the platform and candidate kind names.
  EXPECT_EQ(n.mapping, NatMapping::Address);
}
