/*
 * Pins the wire form of the messages in the stream, console, manage, ports and usb headers, along
 * with the tails some of them carry, the text of a close reason and the size budgets for listings.
 * Fixed vectors anchor the bytes, the msgtest helpers run round trips and refusals, and the budget
 * tests compare a running size with the real encoded size after each accepted entry. The unions
 * are tagged by index, so the order of their alternatives is part of the format.
 */
#include "mavu_proto/console.hpp"
#include "mavu_proto/manage.hpp"
#include "mavu_proto/ports.hpp"
#include "mavu_proto/stream.hpp"
#include "mavu_proto/usb.hpp"
#include "support.hpp"

using namespace mavu_proto;
using namespace msgtest;
using K = DecodeErrorKind;

namespace {
// Gives the bytes F0 to FF. They all differ, so a truncated or reordered id cannot compare equal.
TransferId id16() {
  TransferId id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0xF0 + i);
  return id;
}
}  // namespace

TEST(StreamMessages, Vectors) {
  EXPECT_EQ(encode_value(StreamOpen{stream_open::List{""}}), hex({0x01, 0x00}));
  TransferId id = id16();
  // A nested union writes both indexes, 6 for FileOp and 2 for Abandon. The id follows as 16 raw
  // bytes without a length, since its size is fixed.
  EXPECT_EQ(encode_value(StreamOpen{stream_open::FileOp{file_op::Abandon{id}}}), cat({hex({0x06, 0x02}), Bytes(id.begin(), id.end())}));
  EXPECT_EQ(encode_value(FileReply{file_reply::Created{""}}), hex({0x00, 0x00}));
  EXPECT_EQ(encode_value(FileReply{file_reply::Ready{0}}), hex({0x04, 0x00}));
  EXPECT_EQ(encode_value(console::ConsoleOut{console::Exit{std::nullopt}}), hex({0x02, 0x00}));
  // The exit code is an optional signed number: tag 1 for present, then 1 in zigzag form, which is
  // 2. An absent code is the lone tag 0 of the line before.
  EXPECT_EQ(encode_value(console::ConsoleOut{console::Exit{1}}), hex({0x02, 0x01, 0x02}));
  EXPECT_EQ(encode_value(console::ConsoleIn{console::Resize{80, 24}}), hex({0x02, 0x50, 0x18}));
  EXPECT_EQ(encode(ports::PortReply{ports::Connected{}}), hex({0x01, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(encode_value(manage::ManageMsg{manage::EndOthers{}}), hex({0x01}));
  // Both fields are unsigned varints, so 1 stays 0x01 instead of the zigzag 0x02. The largest
  // nanosecond part, 999999999, needs five bytes.
  EXPECT_EQ(encode_value(FileMeta{1, 999'999'999}), hex({0x01, 0xFF, 0x93, 0xEB, 0xDC, 0x03}));
}

TEST(StreamMessages, EveryVariantRoundTrips) {
  TransferId id = id16();
  // One row for each of the eight alternatives, 0 to 7. The upload size 1 << 33 does not fit in 32
  // bits and would show a size cut to that width.
  round_trip_every_variant(std::vector<StreamOpen>{
      stream_open::Upload{"a.bin", 1ull << 33},
      stream_open::List{"/Users"},
      stream_open::Download{"/etc/hosts"},
      stream_open::UploadWithId{id, "b", 5, true, false},
      stream_open::DownloadFrom{"/x", 77},
      stream_open::Tree{"/y"},
      stream_open::FileOp{file_op::MakeFolder{"/p", "new"}},
      stream_open::Usb{"1-1", "x"},
  });
  round_trip_every_variant(std::vector<FileOp>{file_op::UploadInto{"/d", id, "n", 9}, file_op::MakeFolder{"", ""},
                                               file_op::Abandon{id}});
  round_trip_every_variant(std::vector<FileReply>{
      file_reply::Created{"/p/new"},
      file_reply::Failed{"files-refused-browse"},
      file_reply::Listing{"/p", std::string("/"), {RemoteEntry{"é", "/p/é", false, 3, 1700000000}}, true},
      file_reply::Sending{"file", 0},
      file_reply::Ready{123},
      file_reply::Tree{"folder", {TreeFile{"a/b", "/x/a/b", 4}}, false},
  });
  round_trip_every_variant(std::vector<manage::ManageMsg>{
      manage::End{{9}}, manage::EndOthers{}, manage::Ended{3}, manage::Wallpaper{5}, manage::Picture{6, Bytes{0xFF, 0xD8}}});
  round_trip_every_variant(std::vector<console::ConsoleIn>{console::Open{120, 40}, console::Input{{'l', 's', '\n'}},
                                                           console::Resize{65535, 0}});
  round_trip_every_variant(std::vector<console::ConsoleOut>{console::Started{"/bin/zsh", "ann"}, console::Output{{0x1B}},
                                                            console::Exit{-9}});
  round_trip_every_variant(std::vector<usb::UsbReply>{usb::Unnamed0{}, usb::Refused{"no"}});
  round_trip_every_variant(std::vector<ports::PortReply>{ports::Connected{}, ports::Failed{"no"}});

  // UsbPrefetch and PortOpen are plain structs, which the variant helper cannot take, so they are
  // checked directly.
  usb::UsbPrefetch pre{{1, 2}, {usb::UsbAnswer{{1, 2, 3, 4, 5, 6, 7, 8}, -32, {9}, true}}};
  EXPECT_EQ(decode<usb::UsbPrefetch>(encode_value(pre)), pre);
  ports::PortOpen open{"127.0.0.1:22"};
  // PortOpen has no index byte: its body is just the length 12 and the address text.
  EXPECT_EQ(encode_value(open), str("127.0.0.1:22"));
  EXPECT_EQ(decode<ports::PortOpen>(encode_value(open)), open);
}

TEST(StreamMessages, StrictDecoding) {
  TransferId id = id16();
  // A whole UploadWithId up to its two closing booleans. The cases append those, so that one of
  // them is 2 while everything before it is valid.
  Bytes upload_with_id = cat({hex({0x03}), Bytes(id.begin(), id.end()), str("n"), hex({0x05})});
  // Index 8 and FileOp 3 are each one past the last alternative. The truncated id has 15 of its 16
  // bytes, and 0x80 is a UTF-8 continuation byte with no lead byte.
  expect_failures<StreamOpen>({
      {"empty body", {}, K::EndOfData},
      {"index 8", hex({0x08}), K::InvalidValue},
      {"FileOp 3", hex({0x06, 0x03}), K::InvalidValue},
      {"announce byte 2", cat({upload_with_id, hex({0x02, 0x00})}), K::InvalidBool},
      {"clipboard byte 2", cat({upload_with_id, hex({0x00, 0x02})}), K::InvalidBool},
      {"truncated id", cat({hex({0x06, 0x02}), Bytes(15, 0)}), K::EndOfData},
      {"invalid utf-8 path", hex({0x01, 0x01, 0x80}), K::InvalidUtf8},
  });
  // The truncated Tree has an empty name and a file count of zero, but its closing flag is
  // missing.
  expect_failures<FileReply>({
      {"index 6", hex({0x06}), K::InvalidValue},
      {"parent option tag 2", hex({0x02, 0x00, 0x02}), K::InvalidOptionTag},
      {"truncated bool", hex({0x05, 0x00, 0x00}), K::EndOfData},
  });
  expect_failures<manage::ManageMsg>({{"index 5", hex({0x05}), K::InvalidValue},
                                      {"truncated key", cat({hex({0x00}), Bytes(31, 1)}), K::EndOfData}});
  expect_failures<console::ConsoleIn>({{"index 3", hex({0x03}), K::InvalidValue},
                                       {"cols too large", hex({0x00, 0xFF, 0xFF, 0x04, 0x00}), K::InvalidVarint}});
  expect_failures<console::ConsoleOut>({{"exit option tag 2", hex({0x02, 0x02}), K::InvalidOptionTag},
                                        {"shell invalid utf-8", hex({0x00, 0x01, 0xC0}), K::InvalidUtf8}});
  // The bytes are an empty first member, a count of one answer, its eight fixed bytes, status 0,
  // no data, and then the flag byte 2.
  expect_failures<usb::UsbPrefetch>({{"full byte 2", cat({hex({0x00, 0x01}), Bytes(8, 0), hex({0x00, 0x00, 0x02})}), K::InvalidBool}});
}

TEST(StreamMessages, Tails) {
  // An upload's modification time rides in the tail; a missing or broken tail is no time.
  Bytes body = encode_value(StreamOpen{stream_open::Upload{"a", 1}});
  auto with_meta = decode_tail<StreamOpen>(cat({body, encode_value(FileMeta{1700000000, 5})}));
  EXPECT_EQ(with_meta.tail.get<FileMeta>(), (FileMeta{1700000000, 5}));
  EXPECT_EQ(decode_tail<StreamOpen>(body).tail.get<FileMeta>(), std::nullopt);
  // 0x80 announces another varint byte that never comes. Reading the tail then gives nullopt
  // instead of throwing, so the message itself stays usable.
  EXPECT_EQ(decode_tail<StreamOpen>(cat({body, hex({0x80})})).tail.get<FileMeta>(), std::nullopt);

  text::Text why("files-refused-browse");
  Bytes failed = encode_failed(why);
  auto d = decode_tail<FileReply>(body_of(failed));
  EXPECT_EQ(std::get<file_reply::Failed>(d.msg).reason, text::render(why, text::Lang::Peer));
  EXPECT_EQ(d.tail.get<text::Text>(), why);

  // Labels run parallel to the listing's entries, one slot each. The second is nullopt because
  // "Disk" has no translated label, and the slot must stay to keep the positions aligned.
  RootLabels labels{text::Text("files-root-home"), std::nullopt};
  file_reply::Listing roots{"", std::nullopt, {RemoteEntry{"Home", "/Users/a", true, 0, 0}, RemoteEntry{"Disk", "/", true, 0, 0}}, false};
  Bytes f = encode_with(FileReply{roots}, labels);
  auto r = decode_tail<FileReply>(body_of(f));
  EXPECT_EQ(r.tail.get<RootLabels>(), labels);

  // Both refusals use index 1, a string and a Text tail. Their bodies have the same layout, so
  // UsbReply can read the ports failure as well.
  for (Bytes refusal : {usb::encode_refused(text::Text("usb-unsupported-host")), ports::encode_failed(text::Text("usb-unsupported-host"))}) {
    // Byte 4 is the first one after the length prefix, the index of the alternative.
    EXPECT_EQ(refusal[4], 0x01);
    EXPECT_EQ(decode_tail<usb::UsbReply>(body_of(refusal)).tail.get<text::Text>(),
              text::Text("usb-unsupported-host"));
  }
}

TEST(StreamMessages, CloseReason) {
  // A missing, empty or blank reason gives the bare sentence, without a colon.
  EXPECT_EQ(manage::close_reason(std::nullopt), "ended by the owner");
  EXPECT_EQ(manage::close_reason(""), "ended by the owner");
  EXPECT_EQ(manage::close_reason(" \t\n "), "ended by the owner");
  EXPECT_EQ(manage::close_reason("  lunch  "), "ended by the owner: lunch");
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('a' + i % 26);
  // Trimming comes before the cut to 64 characters. In the other order the three leading spaces
  // would use up places and leave 61 letters.
  EXPECT_EQ(manage::close_reason("   " + hundred + "   "), "ended by the owner: " + hundred.substr(0, 64));
  // Characters, not bytes: 70 two-byte letters keep 64 of them.
  std::string wide;
  // Each letter takes two bytes in UTF-8, so the 64 that are kept span 128 bytes; a cut at 64
  // bytes would leave 32.
  for (int i = 0; i < 70; ++i) wide += "é";
  std::string kept;
  for (int i = 0; i < 64; ++i) kept += "é";
  EXPECT_EQ(manage::close_reason(wide), "ended by the owner: " + kept);
  // Unicode white space is trimmed too.
  EXPECT_EQ(manage::close_reason("\u3000bye\u00A0"), "ended by the owner: bye");
}

TEST(StreamMessages, SizeBudgetStopsAtTheCap) {
  // The budget's running size equals the encoded body at every step.
  auto tree_b = tree_budget("root");
  file_reply::Tree tree{"root", {}, true};
  // 300 files take the count past 127, where its varint grows to two bytes, and i * 1000 makes the
  // size field grow from one byte to three.
  for (int i = 0; i < 300; ++i) {
    TreeFile f{"dir/file" + std::to_string(i), "/x/root/dir/file" + std::to_string(i), uint64_t(i) * 1000};
    ASSERT_TRUE(tree_b.add(f));
    tree.files.push_back(f);
    ASSERT_EQ(tree_b.body_size(), encoded_size(FileReply{tree})) << i;
  }

  // A small cap: the last accepted file still fits, the next one would not.
  size_t cap = 1000;
  auto small = tree_budget("root", cap);
  file_reply::Tree cut{"root", {}, false};
  // The loop has no bound of its own and ends when add refuses a file. Each file takes 41 + 51 + 1
  // = 93 bytes and the rest of the body 8, so ten files make 938 bytes and an eleventh would make
  // 1031.
  for (int i = 0;; ++i) {
    TreeFile f{std::string(40, 'a'), std::string(50, 'b'), 1};
    if (!small.add(f)) {
      cut.truncated = true;
      break;
    }
    cut.files.push_back(f);
  }
  size_t n = encoded_size(FileReply{cut});
  EXPECT_LE(n, cap);
  // One more file of the same size must break the cap, which shows that add did not refuse too
  // early.
  cut.files.push_back(cut.files.back());
  EXPECT_GT(encoded_size(FileReply{cut}), cap);

  // A count varint that grows by a byte is counted (127 -> 128 elements).
  auto tight = tree_budget("", encoded_size(FileReply{file_reply::Tree{"", std::vector<TreeFile>(128), false}}) - 1);
  for (int i = 0; i < 127; ++i) ASSERT_TRUE(tight.add(TreeFile{}));
  EXPECT_FALSE(tight.add(TreeFile{}));

  // Listings with the label tail count both sequences.
  auto lb = listing_budget("", std::nullopt, true);
  file_reply::Listing roots{"", std::nullopt, {}, false};
  RootLabels labels;
  // 200 entries push the entry count and the label count past 127, so both varints grow on the
  // way.
  for (int i = 0; i < 200; ++i) {
    RemoteEntry e{"n" + std::to_string(i), "/p", true, 0, 0};
    std::optional<text::Text> l = text::Text("files-root-home");
    ASSERT_TRUE(lb.add(e, l));
    roots.entries.push_back(e);
    labels.push_back(l);
    ASSERT_EQ(lb.body_size(), encoded_size(FileReply{roots}) + encoded_size(labels));
  }
  // Before the first add, the budget already holds the fixed parts: index, path, parent, a zero
  // count and the flag. Without the third argument no label tail is counted.
  auto plain = listing_budget("/p", std::string("/"));
  EXPECT_EQ(plain.body_size(), encoded_size(FileReply{file_reply::Listing{"/p", std::string("/"), {}, false}}));
}
