/*
 * Checks the codec against byte layouts written out by hand, and Conn against real socket pairs.
 * Messages that must cross a stream are sent by feed() from a thread while the test reads the
 * other end; rest() then counts what the codec left unread, which shows exactly how far it got.
 * Pure encoding tests use a memory Conn or look at the bytes directly. The last two tests cover
 * time-outs, shutdown and cloning, and the JSON text.
 */
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "mavu_usbip/client.hpp"
#include "mavu_usbip/usbip.hpp"

namespace mavu_usbip {
namespace {

using conn::Conn;

// Two connected ends of one stream; each Conn owns its descriptor and closes it with the Pair.
struct Pair {
  Conn a, b;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = Conn::unix_stream(fds[0]);
    b = Conn::unix_stream(fds[1]);
  }
};

// Built here rather than with the codec's helpers, so the expected bytes do not depend on the code
// under test.
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
void add(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Five common words, five command-specific words and eight setup bytes: 20 + 20 + 8 = 48. rest[1]
// lands at offset 24, the transfer length, and rest[3] at offset 32, the packet count.
Bytes header48(uint32_t cmd, uint32_t seq, uint32_t dir, uint32_t ep, std::array<uint32_t, 5> rest) {
  Bytes out;
  for (uint32_t v : {cmd, seq, uint32_t(0x10002), dir, ep}) add(out, be32(v));
  for (uint32_t v : rest) add(out, be32(v));
  out.insert(out.end(), 8, 0xAB);
  return out;
}

// Writes `bytes` from a thread (they may exceed the socket buffer), then half-closes.
std::thread feed(Conn& w, Bytes bytes) {
  return std::thread([&w, bytes = std::move(bytes)] {
    try {
      w.write_all(bytes);
    } catch (const IoError&) {
    }
    // The half-close gives the reader an end of stream; without it rest() would wait forever. `w`
    // is held by reference and must outlive the thread.
    w.shutdown(conn::Shutdown::Write);
  });
}

// What remains readable after the message.
std::size_t rest(Conn& c) {
  std::size_t n = 0;
  uint8_t buf[4096];
  while (std::size_t got = c.read_some(buf)) n += got;
  return n;
}

// One submit header and what reading it should do. `left` shows whether a refused length was
// caught before any of the extra bytes were consumed.
struct ReadCase {
  const char* name;
  uint32_t cmd;
  uint32_t dir;
  int32_t length;
  int32_t packets;
  std::size_t extra;         // bytes sent after the 48
  const char* error;         // expected failure, or null
  std::size_t data;          // data bytes read
  std::size_t descriptors;   // descriptors read
  std::size_t left;          // bytes left unread
};

class ReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTable, ReadsWhatTheLimitsAllow) {
  const ReadCase& k = GetParam();
  Pair p;
  Bytes msg = header48(k.cmd, 7, k.dir, 1,
                       {0, static_cast<uint32_t>(k.length), 0, static_cast<uint32_t>(k.packets), 0});
  msg.insert(msg.end(), k.extra, 0x5A);
  std::thread t = feed(p.b, msg);
  if (k.error) {
    try {
      (void)Pdu::read(p.a, [](uint32_t) { return false; });
      ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
      EXPECT_EQ(e.kind(), IoError::Kind::InvalidData);
      EXPECT_STREQ(e.what(), k.error);
    }
  } else {
    Pdu pdu = Pdu::read(p.a, [](uint32_t) { return false; });
    auto& s = std::get<CmdSubmit>(pdu.msg);
    EXPECT_EQ(s.data.size(), k.data);
    EXPECT_EQ(s.iso.size(), k.descriptors);
  }
  // Drained before the join, because the writer may still be blocked on a full socket buffer.
  EXPECT_EQ(rest(p.a), k.left);
  t.join();
}

constexpr std::size_t MiB16 = 16u << 20;
// The rows sit on both sides of each limit. 4096 descriptors take 4096 * 16 = 65536 bytes and
// leave none, while 4097 is refused with its 16 extra bytes still unread. A length of 2^24 is read
// in full, and one more fails with all 100 bytes left.
INSTANTIATE_TEST_SUITE_P(
    Codec, ReadTable,
    ::testing::Values(ReadCase{"out_16mib", 1, 0, 1 << 24, 0, MiB16, nullptr, MiB16, 0, 0},
                      ReadCase{"out_over", 1, 0, (1 << 24) + 1, 0, 100, "transfer length", 0, 0, 100},
                      ReadCase{"out_negative", 1, 0, -1, 0, 100, "transfer length", 0, 0, 100},
                      ReadCase{"in_512_no_data", 1, 1, 512, 0, 10, nullptr, 0, 0, 10},
                      ReadCase{"iso_minus_one", 1, 1, 0, -1, 0, nullptr, 0, 0, 0},
                      ReadCase{"iso_4096", 1, 1, 0, 4096, 65536, nullptr, 0, 4096, 0},
                      ReadCase{"iso_4097", 1, 1, 0, 4097, 16, "iso packet count", 0, 0, 16},
                      ReadCase{"unknown_5", 5, 0, 0, 0, 0, "unknown command 0x5", 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Codec, RetSubmitActualLengthAndDataByPredicate) {
  Pair p;
  Bytes msg = header48(RET_SUBMIT, 9, 0, 0, {0, 3, 0, 0, 0});
  // If the predicate's answer were ignored, these three bytes would be taken for the start of the
  // next header.
  add(msg, {'x', 'y', 'z'});
  Bytes bad = header48(RET_SUBMIT, 10, 0, 0, {0, (1u << 24) + 1, 0, 0, 0});
  // Put right behind the first message, so reaching its error also proves that the first read
  // stopped at the correct byte.
  add(msg, bad);
  std::thread t = feed(p.b, msg);
  Pdu pdu = Pdu::read(p.a, [](uint32_t seq) { return seq == 9; });
  EXPECT_EQ(std::get<RetSubmit>(pdu.msg).data, (Bytes{'x', 'y', 'z'}));
  // The predicate says yes here, yet no data has to arrive, as the length is checked first.
  try {
    (void)Pdu::read(p.a, [](uint32_t) { return true; });
    ADD_FAILURE();
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "actual length");
  }
  t.join();
}

TEST(Codec, UnlinksAreExactly48BytesBothWays) {
  Pdu u{CmdUnlink{Header{CMD_UNLINK, 5, 1, 0, 0}, 4}};
  Bytes w = u.encode();
  ASSERT_EQ(w.size(), 48u);
  EXPECT_TRUE(std::all_of(w.begin() + 24, w.end(), [](uint8_t b) { return b == 0; }));
  // Reading ignores the 24 bytes after the target.
  std::fill(w.begin() + 24, w.end(), 0xEE);
  auto c = Conn::memory(w);
  // A null predicate will do, since only RET_SUBMIT asks it.
  EXPECT_EQ(std::get<CmdUnlink>(Pdu::read(c, nullptr).msg).unlink_seqnum, 4u);
  EXPECT_EQ((Pdu{RetUnlink{Header{RET_UNLINK, 5, 0, 0, 0}, -104}}.encode().size()), 48u);
}

TEST(Codec, RetSubmitHasEightZeroBytesWhereTheSetupWas) {
  RetSubmit r;
  r.header = Header{RET_SUBMIT, 3, 0, 1, 0};
  r.status = -121;
  r.actual_length = 2;
  r.data = {1, 2};
  Bytes w = Pdu{r}.encode();
  // 48 bytes of header and two of data, so the data starts at index 48.
  ASSERT_EQ(w.size(), 50u);
  EXPECT_EQ(Bytes(w.begin() + 40, w.begin() + 48), Bytes(8, 0));
  EXPECT_EQ(Bytes(w.begin() + 20, w.begin() + 24), be32(static_cast<uint32_t>(-121)));
  EXPECT_EQ(w[48], 1);
}

TEST(Codec, ImportBodyBusId) {
  // All 32 bytes are used and none is zero, so the id must end at the field's edge.
  Bytes full(32, 'a');
  auto c = Conn::memory(full);
  EXPECT_EQ(read_import_body(c), std::string(32, 'a'));
  Bytes empty(32, 'b');
  // A zero in front ends the text at once, whatever follows it.
  empty[0] = 0;
  auto d = Conn::memory(empty);
  EXPECT_EQ(read_import_body(d), "");
}

TEST(Codec, DeviceRecordCutsTextsToTheirFields) {
  UsbDevice d;
  // Both texts are too long for their fields. The path keeps 255 bytes and a zero at 255; the bus
  // id starts at 256, keeps 31 and has its zero at 287.
  d.path = std::string(300, 'p');
  d.busid = std::string(32, 'b');
  d.idVendor = 0x1234;
  Bytes r = d.encode();
  ASSERT_EQ(r.size(), 312u);
  EXPECT_EQ(std::string(r.begin(), r.begin() + 255), std::string(255, 'p'));
  EXPECT_EQ(r[255], 0);
  EXPECT_EQ(std::string(r.begin() + 256, r.begin() + 287), std::string(31, 'b'));
  EXPECT_EQ(r[287], 0);
  // The vendor id follows the two texts and three 32-bit numbers: 256 + 32 + 12 = 300, high byte
  // first.
  EXPECT_EQ(r[300], 0x12);
  EXPECT_EQ(r[301], 0x34);
}

TEST(Codec, DeviceListCountsInterfaceEntries) {
  ExportedDevice a, b;
  a.device.busid = "1-2";
  a.device.bNumInterfaces = 9;  // overwritten by the entries' count
  a.interfaces = {{8, 6, 80}, {3, 1, 1}, {255, 0, 0}};
  b.interfaces = {{7, 1, 2}};
  Bytes w = encode_rep_devlist({a, b});
  // Header, device count, then each record with its entries: three entries take 12 bytes and one
  // takes 4.
  ASSERT_EQ(w.size(), 8u + 4 + 312 + 12 + 312 + 4);
  EXPECT_EQ(Bytes(w.begin(), w.begin() + 8), (Bytes{0x01, 0x11, 0x00, 0x05, 0, 0, 0, 0}));
  // The first record starts at 12 and its last byte, at 311, is the interface count: 3, not the 9
  // set above.
  EXPECT_EQ(w[12 + 311], 3);
  EXPECT_EQ(Bytes(w.begin() + 12 + 312, w.begin() + 12 + 316), Bytes({8, 6, 80, 0}));
}

TEST(Codec, ImportReplies) {
  UsbDevice d;
  // The device is passed but must not be sent, because the status is not zero.
  EXPECT_EQ(encode_rep_import(2, &d), (Bytes{0x01, 0x11, 0x00, 0x03, 0, 0, 0, 2}));
  EXPECT_EQ(encode_rep_import(0, &d).size(), 8u + 312);
  EXPECT_EQ(encode_rep_import(0, nullptr).size(), 8u);
}

TEST(Codec, SubmitRoundTripKeepsTheSetupBytes) {
  CmdSubmit s;
  s.header = Header{CMD_SUBMIT, 1, 2, DIR_OUT, 0};
  s.transfer_buffer_length = 3;
  s.setup = mavu_usbip::Setup{0x40, 1, 0x1234, 2, 3}.raw();
  s.data = {9, 8, 7};
  Bytes w = Pdu{s}.encode();
  // The setup starts at byte 40 and its value field at 42, so 0x1234 appears as 34 12 although the
  // rest of the message is big-endian.
  EXPECT_EQ(w[42], 0x34);  // wValue stays little-endian
  EXPECT_EQ(w[43], 0x12);
  auto c = Conn::memory(w);
  EXPECT_EQ(Pdu::read(c, nullptr), Pdu{s});
  EXPECT_EQ(mavu_usbip::Setup::of(s.setup).value, 0x1234);
}

TEST(Conn, TimeoutsShutdownAndClone) {
  Pair p;
  EXPECT_THROW(p.a.set_read_timeout(std::chrono::nanoseconds(0)), IoError);
  try {
    p.a.set_read_timeout(std::chrono::nanoseconds(0));
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "cannot set a 0 duration timeout");
  }
  // One nanosecond must become one microsecond, since a stored zero would switch the time-out off.
  // The check below allows more, as the system may round up.
  p.a.set_read_timeout(std::chrono::nanoseconds(1));
  timeval tv{};
  socklen_t len = sizeof tv;
  ASSERT_EQ(::getsockopt(p.a.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
  EXPECT_EQ(tv.tv_sec, 0);
  EXPECT_GE(tv.tv_usec, 1);
  uint8_t b[1];
  try {
    p.a.read_exact(b);
    ADD_FAILURE();
  } catch (const IoError& e) {
    EXPECT_EQ(e.kind(), IoError::Kind::TimedOut);
  }
  // Cleared so that the read in the thread below can end only through the shutdown, not by timing
  // out.
  p.a.set_read_timeout(std::nullopt);

  Conn clone = p.a.try_clone();
  EXPECT_GE(clone.fd(), 3);
  EXPECT_NE(clone.fd(), p.a.fd());
  EXPECT_EQ(clone.kind(), conn::Kind::Unix);
  EXPECT_TRUE(::fcntl(clone.fd(), F_GETFD) & FD_CLOEXEC);
  // Shutting the clone down ends a read on the original.
  std::thread r([&] { EXPECT_EQ(p.a.read_some(b), 0u); });
  // Shutdown acts on the socket, not on one descriptor, so the read returns 0 whether it began
  // before or after this call.
  clone.shutdown(conn::Shutdown::Both);
  r.join();
}

TEST(ClientJson, KeysInOrder) {
  client::DeviceInfo i;
  i.busid = "1-2";
  i.vid = 0x1234;
  i.interfaces = {8};
  i.triplets = {{8, 6, 80}};
  i.speed = "high";
  // Compares the exact text, so it fixes the order of the keys as well as the values. 0x1234
  // prints as 4660, and the texts never set appear as null.
  EXPECT_EQ(mavu_base::json::write(i.to_json()),
            "{\"busid\":\"1-2\",\"vid\":4660,\"pid\":0,\"manufacturer\":null,\"product\":null,\"serial\":null,"
            "\"class\":0,\"interfaces\":[8],\"triplets\":[[8,6,80]],\"speed\":\"high\",\"captured_by_us\":false,"
            "\"exportable\":false}");
}

}  // namespace
}  // namespace mavu_usbip
