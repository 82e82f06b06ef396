#pragma once
// Messages of the extra streams of a session: the opening StreamOpen and the
// host's file replies. Variant order is the wire order and never changes.
//
// Tails: a StreamOpen may carry a FileMeta (uploads); FileReply::Failed
// carries a Text, FileReply::Sending a FileMeta, and the starting-places
// Listing a RootLabels.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mavu_proto/detail/declare.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_proto {

using TransferId = std::array<uint8_t, 16>;

// A file's modification time; both 0 when before the epoch or not representable.
struct FileMeta {
  uint64_t mtime_secs = 0;
  uint32_t mtime_nanos = 0;
  MAVU_FIELDS(mtime_secs, mtime_nanos)
  MAVU_EQ(FileMeta)
};

struct RemoteEntry {
  std::string name;
  std::string path;  // full path on the host
  bool is_dir = false;
  uint64_t size = 0;      // 0 for folders
  uint64_t modified = 0;  // whole seconds since the epoch; 0 when unknown
  MAVU_FIELDS(name, path, is_dir, size, modified)
  MAVU_EQ(RemoteEntry)
};

struct TreeFile {
  std::string rel_path;  // below the listed folder, joined with "/"
  std::string path;      // full path on the host
  uint64_t size = 0;
  MAVU_FIELDS(rel_path, path, size)
  MAVU_EQ(TreeFile)
};

namespace file_op {
struct UploadInto {
  std::string folder;
  TransferId transfer_id{};
  std::string name;
  uint64_t size = 0;
  MAVU_FIELDS(folder, transfer_id, name, size)
  MAVU_EQ(UploadInto)
};
struct MakeFolder {
  std::string parent;
  std::string name;
  MAVU_FIELDS(parent, name)
  MAVU_EQ(MakeFolder)
};
struct Abandon {
  TransferId transfer_id{};
  MAVU_FIELDS(transfer_id)
  MAVU_EQ(Abandon)
};
}  // namespace file_op

using FileOp = std::variant<file_op::UploadInto,  // 0
                            file_op::MakeFolder,  // 1
                            file_op::Abandon>;    // 2

namespace stream_open {
struct Upload {
  std::string name;
  uint64_t size = 0;
  MAVU_FIELDS(name, size)
  MAVU_EQ(Upload)
};
struct List {
  std::string path;  // empty: the starting places
  MAVU_FIELDS(path)
  MAVU_EQ(List)
};
struct Download {
  std::string path;
  MAVU_FIELDS(path)
  MAVU_EQ(Download)
};
struct UploadWithId {
  TransferId transfer_id{};
  std::string name;
  uint64_t size = 0;
  bool announce = false;
  bool clipboard = false;
  MAVU_FIELDS(transfer_id, name, size, announce, clipboard)
  MAVU_EQ(UploadWithId)
};
struct DownloadFrom {
  std::string path;
  uint64_t offset = 0;
  MAVU_FIELDS(path, offset)
  MAVU_EQ(DownloadFrom)
};
struct Tree {
  std::string path;
  MAVU_FIELDS(path)
  MAVU_EQ(Tree)
};
struct FileOp {
  mavu_proto::FileOp op;
  MAVU_FIELDS(op)
  MAVU_EQ(FileOp)
};
struct Usb {
  std::string a;
  std::string b;
  MAVU_FIELDS(a, b)
  MAVU_EQ(Usb)
};
}  // namespace stream_open

using StreamOpen = std::variant<stream_open::Upload,        // 0
                                stream_open::List,          // 1
                                stream_open::Download,      // 2
                                stream_open::UploadWithId,  // 3
                                stream_open::DownloadFrom,  // 4
                                stream_open::Tree,          // 5
                                stream_open::FileOp,        // 6
                                stream_open::Usb>;          // 7

namespace file_reply {
struct Created {
  std::string path;  // empty after Abandon
  MAVU_FIELDS(path)
  MAVU_EQ(Created)
};
struct Failed {
  std::string reason;  // English wording; the Text follows as the tail
  MAVU_FIELDS(reason)
  MAVU_EQ(Failed)
};
struct Listing {
  std::string path;
  std::optional<std::string> parent;  // absent at the top
  std::vector<RemoteEntry> entries;
  bool truncated = false;
  MAVU_FIELDS(path, parent, entries, truncated)
  MAVU_EQ(Listing)
};
struct Sending {
  std::string name;
  uint64_t size = 0;
  MAVU_FIELDS(name, size)
  MAVU_EQ(Sending)
};
struct Ready {
  uint64_t offset = 0;
  MAVU_FIELDS(offset)
  MAVU_EQ(Ready)
};
struct Tree {
  std::string root;
  std::vector<TreeFile> files;
  bool truncated = false;
  MAVU_FIELDS(root, files, truncated)
  MAVU_EQ(Tree)
};
}  // namespace file_reply

using FileReply = std::variant<file_reply::Created,  // 0
                               file_reply::Failed,   // 1
                               file_reply::Listing,  // 2
                               file_reply::Sending,  // 3
                               file_reply::Ready,    // 4
                               file_reply::Tree>;    // 5

// Tail of the starting-places Listing: one label per entry, in entry order.
using RootLabels = std::vector<std::optional<text::Text>>;

// A refusal or failure: the English wording in the message, the Text as tail.
Bytes encode_failed(const text::Text& reason);

// ---- staying under the receivers' frame cap

// Receivers refuse a frame whose body is longer than this.
inline constexpr size_t kMaxFrameBody = 4 * 1024 * 1024;

// Bytes of the length varint of a count.
size_t varint_size(uint64_t v);

// Tracks the body size of a reply whose sequence grows one element at a
// time, so a lister can stop before the frame outgrows the cap and mark the
// reply truncated. `empty_body` is the encoded size of the message (and its
// tail) with every growing sequence empty; `sequences` is how many sequences
// gain one element per entry (2 for a listing with a per-entry label tail).
class SizeBudget {
 public:
  explicit SizeBudget(size_t empty_body, unsigned sequences = 1, size_t cap = kMaxFrameBody)
      : base_(empty_body - sequences * varint_size(0)), sequences_(sequences), cap_(cap), elems_(0), count_(0) {}

  size_t body_size() const { return base_ + elems_ + sequences_ * varint_size(count_); }
  size_t count() const { return count_; }
  // Whether one more element of `element_bytes` (summed over the sequences)
  // still keeps the body within the cap.
  bool fits(size_t element_bytes) const {
    return base_ + elems_ + element_bytes + sequences_ * varint_size(count_ + 1) <= cap_;
  }
  // Counts the element when it fits; false (nothing counted) otherwise.
  bool add(size_t element_bytes) {
    if (!fits(element_bytes)) return false;
    elems_ += element_bytes;
    ++count_;
    return true;
  }
  bool add(const TreeFile& f) { return add(encoded_size(f)); }
  bool add(const RemoteEntry& e) { return add(encoded_size(e)); }
  bool add(const RemoteEntry& e, const std::optional<text::Text>& label) {
    return add(encoded_size(e) + encoded_size(label));
  }

 private:
  size_t base_;
  unsigned sequences_;
  size_t cap_;
  size_t elems_;
  size_t count_;
};

// Budgets for the two large replies, the truncated byte included.
SizeBudget tree_budget(const std::string& root, size_t cap = kMaxFrameBody);
SizeBudget listing_budget(const std::string& path, const std::optional<std::string>& parent,
                          bool with_labels = false, size_t cap = kMaxFrameBody);

}  // namespace mavu_proto
