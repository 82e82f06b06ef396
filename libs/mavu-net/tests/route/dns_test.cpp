// The DNS query we send past a tunnel and the answers we accept or ignore.
#include <gtest/gtest.h>

#include <vector>

#include "mavu_net/route.hpp"

namespace mavu_net::route {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(DnsQuery, Layout) {
  // The ID goes out high byte first, 0x0100 asks for recursion and the question count is 1. Each
  // label follows its length byte, a zero ends the name, then come type 28 (AAAA) and class 1
  // (IN).
  Bytes want = {0xAB, 0xCD, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0,  // header
                3,    'w',  'w',  'w',  7, 'E', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,
                0,    28,   0,    1};
  // The capital E is kept: names are sent in the case they were given.
  EXPECT_EQ(dns_query("www.Example.com", 0xABCD, true), want);
  // The trailing dots go; the type is A for IPv4.
  want[want.size() - 3] = 1;
  // The last four bytes are type and class, two each, so the byte at size - 3 is the low byte of
  // the type.
  EXPECT_EQ(dns_query("www.Example.com...", 0xABCD, false), want);
  // A 63-byte label is the longest.
  std::string l63(63, 'a');
  // Header 12, length byte 1, label 63, closing zero 1, type and class 4: 81 bytes.
  EXPECT_EQ(dns_query(l63, 1, false).size(), 12u + 1 + 63 + 1 + 4);
  // Bytes as given, no conversion of international names.
  auto q = dns_query("\xC3\xA9.fr", 1, false);
  // Cutting 12 bytes in front and 4 at the end leaves the name. The accented letter is two bytes
  // in UTF-8, so its label length is 2: lengths count bytes, not characters.
  EXPECT_EQ(Bytes(q.begin() + 12, q.end() - 4), (Bytes{2, 0xC3, 0xA9, 2, 'f', 'r', 0}));
}

TEST(DnsQuery, BadNames) {
  // Covers names with nothing in them, empty labels in the middle and at the start, and a label of
  // 64 bytes, one over the limit, alone and between other labels.
  for (std::string name : {std::string(""), std::string("."), std::string("a..b"), std::string(".a"),
                           std::string(64, 'a'), std::string("x.") + std::string(64, 'b') + ".com"}) {
    try {
      dns_query(name, 1, false);
      ADD_FAILURE() << name;
    } catch (const IoError& e) {
      EXPECT_EQ(e.kind(), IoKind::invalid_input);
      EXPECT_EQ(e.to_string(), "bad host name");
    }
  }
}

// An answer to `id` for "a.example" with the given records.
struct Answer {
  // Equals the default id of parse(), so an untouched Answer is accepted.
  uint16_t id = 0x1234;
  // Response bit 0x8000, recursion desired 0x0100, recursion available 0x0080, and response code 0
  // in the low four bits.
  uint16_t flags = 0x8180;
  Bytes records;
  // Written into the header as it stands and raised by the record builders. A test may overwrite
  // it to make the header disagree with the records.
  uint16_t count = 0;
  bool question = true;

  // Appends the name, type 1, class 1, a lifetime of 60 seconds, data length 4 and the address.
  // With pointer false the name is spelled out, so the parser has to skip both forms.
  Answer& a(std::array<uint8_t, 4> ip, bool pointer = true) {
    name(pointer);
    records.insert(records.end(), {0, 1, 0, 1, 0, 0, 0, 60, 0, 4});
    records.insert(records.end(), ip.begin(), ip.end());
    ++count;
    return *this;
  }
  Answer& aaaa(std::array<uint8_t, 16> ip) {
    name(true);
    records.insert(records.end(), {0, 28, 0, 1, 0, 0, 0, 60, 0, 16});
    records.insert(records.end(), ip.begin(), ip.end());
    ++count;
    return *this;
  }
  Answer& cname() {
    name(true);
    records.insert(records.end(), {0, 5, 0, 1, 0, 0, 0, 60, 0, 4, 1, 'b', 0xC0, 12});
    ++count;
    return *this;
  }
  // Takes a complete record, name included, and counts it as one even if it is malformed.
  Answer& raw(Bytes record) {
    records.insert(records.end(), record.begin(), record.end());
    ++count;
    return *this;
  }
  // 0xC0, 12 is a compression pointer to offset 12, the first byte after the header, where the
  // question's name begins.
  void name(bool pointer) {
    if (pointer)
      records.insert(records.end(), {0xC0, 12});
    else
      records.insert(records.end(), {1, 'a', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0});
  }
  Bytes bytes() const {
    Bytes b = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), static_cast<uint8_t>(flags >> 8),
               static_cast<uint8_t>(flags), 0, static_cast<uint8_t>(question ? 1 : 0),
               static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0, 0, 0, 0};
    if (question) b.insert(b.end(), {1, 'a', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0, 0, 1, 0, 1});
    b.insert(b.end(), records.begin(), records.end());
    return b;
  }
};

std::optional<std::vector<SocketAddr>> parse(const Bytes& b, bool ipv6 = false, uint16_t id = 0x1234) {
  return dns_answer(b.data(), b.size(), id, ipv6);
}

// Keeps two outcomes apart: "ignored" means the message was no usable answer, "[]" means a valid
// answer without usable addresses.
std::string describe(const std::optional<std::vector<SocketAddr>>& got) {
  if (!got) return "ignored";
  std::string out = "[";
  for (auto& a : *got) out += (out.size() > 1 ? " " : "") + a.to_string();
  return out + "]";
}

TEST(DnsAnswer, AddressesInAnswerOrder) {
  const std::array<uint8_t, 16> v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  Answer ans;
  ans.cname().a({203, 0, 113, 9}).a({198, 18, 0, 4}).aaaa(v6).a({203, 0, 113, 1}, false);
  EXPECT_EQ(describe(parse(ans.bytes())), "[203.0.113.9:0 203.0.113.1:0]");
  EXPECT_EQ(describe(parse(ans.bytes(), true)), "[[2001:db8::7]:0]");
  // Only CNAME, only fake addresses, nothing at all: empty, not ignored.
  EXPECT_EQ(describe(parse(Answer().cname().bytes())), "[]");
  EXPECT_EQ(describe(parse(Answer().a({198, 19, 1, 1}).a({198, 18, 0, 1}).bytes())), "[]");
  EXPECT_EQ(describe(parse(Answer().bytes())), "[]");
  // An A record whose data is not 4 bytes, or an answer of another class, is
  // passed over by length.
  Answer odd;
  // The first record has five data bytes and is stepped over by that length. The second carries
  // class 3 in its class field, and its address is the one expected below.
  odd.raw({0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 5, 1, 2, 3, 4, 5}).raw({0xC0, 12, 0, 1, 0, 3, 0, 0, 0, 1, 0, 4, 203, 0, 113, 3});
  EXPECT_EQ(describe(parse(odd.bytes())), "[203.0.113.3:0]");
  // No question section is fine too.
  Answer bare_answer;
  // Without the question, offset 12 is the record itself, so its name pointer points to its own
  // start. That does no harm, because the parser steps over pointers without following them.
  bare_answer.question = false;
  bare_answer.a({203, 0, 113, 4});
  EXPECT_EQ(describe(parse(bare_answer.bytes())), "[203.0.113.4:0]");
}

TEST(DnsAnswer, Ignored) {
  Answer good;
  good.a({203, 0, 113, 9});
  Bytes ok = good.bytes();
  // The base message has to be accepted first; otherwise the cases below could be ignored for a
  // reason other than their own change.
  ASSERT_EQ(describe(parse(ok)), "[203.0.113.9:0]");

  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  Answer wrong_id = good;
  wrong_id.id = 0x1235;
  cases.push_back({"wrong id", wrong_id.bytes()});
  Answer query = good;
  query.flags = 0x0100;
  cases.push_back({"no response bit", query.bytes()});
  Answer nx = good;
  // The low four bits are the response code: 3 here, 2 in the next case.
  nx.flags = 0x8183;
  cases.push_back({"name error", nx.bytes()});
  Answer servfail = good;
  servfail.flags = 0x8182;
  cases.push_back({"server failure", servfail.bytes()});
  cases.push_back({"header only, short", Bytes(ok.begin(), ok.begin() + 11)});
  // The whole message is 43 bytes, so this tries the lengths 12 to 42. Even the bare header fails,
  // as it promises a question and an answer.
  for (size_t cut = 12; cut < ok.size(); ++cut) cases.push_back({"cut short", Bytes(ok.begin(), ok.begin() + cut)});
  Answer more = good;
  more.count = 2;  // says two answers, holds one
  cases.push_back({"answer count past the end", more.bytes()});
  Answer label_past = good;
  // A good address comes before the broken record, and the message is still ignored as a whole:
  // addresses already read are not handed out.
  label_past.raw({60, 'x'});
  cases.push_back({"label past the end", label_past.bytes()});
  Answer pointer_cut = good;
  pointer_cut.raw({0xC0});
  cases.push_back({"pointer cut", pointer_cut.bytes()});
  Answer data_past = good;
  data_past.raw({0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 200, 1, 2});
  cases.push_back({"data length past the end", data_past.bytes()});
  Bytes many_questions = ok;
  // Byte 5 is the low byte of the question count. With 9 promised, the records get read as
  // questions until the data runs out.
  many_questions[5] = 9;
  cases.push_back({"question count past the end", many_questions});
  for (const auto& c : cases) EXPECT_EQ(describe(parse(c.bytes)), "ignored") << c.what << " " << c.bytes.size();
  EXPECT_EQ(describe(parse(Bytes{})), "ignored");
}

TEST(DnsAnswer, PointerBytesAreOneLabelEnd) {
  // 0xC0 and above end a name after two bytes, whatever they point at.
  Answer ans;
  // Followed as a pointer, 0xFFFF would lead to offset 16383, far outside this short message.
  ans.raw({0xFF, 0xFF, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 203, 0, 113, 8});
  EXPECT_EQ(describe(parse(ans.bytes())), "[203.0.113.8:0]");
}

}  // namespace
}  // namespace mavu_net::route
