#pragma once
// The controller's side of the file streams, for tests of the host: one
// stream per request, each wait bounded so that a silent host fails the
// test instead of hanging it.
//
//   FileClient files(conn);
//   auto r = co_await files.request(StreamOpen{stream_open::List{"/tmp"}});
//   auto up = co_await files.upload(StreamOpen{stream_open::UploadWithId{id, "a.txt", 5}}, bytes);
//   auto dl = co_await files.download("/tmp/a.txt", 0);
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mavu_rt/common.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_proto/codec.hpp"
#include "mavu_proto/stream.hpp"
#include "mavu_proto/usb.hpp"

namespace mavu_testing {

struct FileAnswer {
  std::optional<mavu_proto::FileReply> reply;  // none: the stream ended first
  mavu_proto::Tail tail;
  // The failure's Text when the reply is FileReply::Failed.
  std::optional<mavu_proto::text::Text> failure() const;
};

struct UploadResult {
  std::optional<uint64_t> ready;  // the offset of FileReply::Ready
  FileAnswer end;                 // the final reply (Created or Failed)
};

struct DownloadResult {
  FileAnswer head;                          // Sending (with the FileMeta tail) or Failed
  std::vector<uint8_t> data;                // the bytes that followed
  bool finished = false;                    // the stream ended cleanly
  std::optional<uint64_t> reset_code;       // the host reset the stream
  std::optional<mavu_proto::FileMeta> meta() const { return head.tail.get<mavu_proto::FileMeta>(); }
};

class FileClient {
 public:
  explicit FileClient(mavu_net::quic::Connection conn, std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Sends the header (with the FileMeta as tail when given) and reads one reply.
  mavu_rt::awaitable<FileAnswer> request(const mavu_proto::StreamOpen& open,
                                               std::optional<mavu_proto::FileMeta> meta = std::nullopt);
  // An upload with data: for uploads with an id, waits for Ready and sends
  // the bytes from its offset; a plain upload sends everything. With
  // `cut_after`, resets the stream after that many bytes of this stream
  // (once `before_cut` holds, when given) and returns without a final reply.
  mavu_rt::awaitable<UploadResult> upload(const mavu_proto::StreamOpen& open, std::span<const uint8_t> data,
                                                std::optional<mavu_proto::FileMeta> meta = std::nullopt,
                                                std::optional<size_t> cut_after = std::nullopt,
                                                std::function<bool()> before_cut = {});
  mavu_rt::awaitable<DownloadResult> download(const std::string& path, uint64_t offset);
  // A USB stream: the header, optionally a prefetch, then the host's reply.
  mavu_rt::awaitable<std::optional<mavu_proto::Decoded<mavu_proto::usb::UsbReply>>> usb(
      const std::string& busid, bool send_prefetch);

  mavu_net::quic::Connection& connection() { return conn_; }

 private:
  mavu_net::quic::Connection conn_;
  std::chrono::milliseconds limit_;
};

}  // namespace mavu_testing
