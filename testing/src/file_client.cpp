/*
 * Drives file and USB requests over a QUIC connection the way a client would, with a new
 * bidirectional stream for each call. A call sends its opening frame, then data if there is any,
 * and collects the peer's reply into a result. Stream errors while waiting for a reply are not
 * thrown on; they show up as a missing reply or a reset code, so a test can check refusals and
 * aborted transfers.
 */
#include "mavu_testing/file_client.hpp"

#include "mavu_rt/all.hpp"
#include "mavu_net/framing.hpp"

namespace mavu_testing {

namespace rt = mavu_rt;
namespace framing = mavu_net::framing;
using mavu_proto::FileReply;

// The failure text travels behind the Failed message, in the undecoded tail. No reply at all and
// any other reply both give nullopt.
std::optional<mavu_proto::text::Text> FileAnswer::failure() const {
  if (!reply || !std::holds_alternative<mavu_proto::file_reply::Failed>(*reply)) return std::nullopt;
  return tail.get<mavu_proto::text::Text>();
}

FileClient::FileClient(mavu_net::quic::Connection conn, std::chrono::milliseconds limit)
    : conn_(std::move(conn)), limit_(limit) {}

namespace {

// Metadata, if present, is encoded into the same frame as the opening, not sent as a frame of its
// own.
mavu_proto::Bytes header(const mavu_proto::StreamOpen& open, const std::optional<mavu_proto::FileMeta>& meta) {
  return meta ? mavu_proto::encode_with(open, *meta) : mavu_proto::encode(open);
}

// Swallows stream errors, so a reset and a stream that ended without a message look alike to the
// caller: reply stays empty.
rt::awaitable<FileAnswer> read_answer(mavu_net::quic::RecvStream& rx, std::chrono::milliseconds limit) {
  FileAnswer a;
  try {
    auto d = co_await framing::recv_msg_tail<FileReply>(rx, limit);
    if (d) {
      a.reply = std::move(d->msg);
      a.tail = std::move(d->tail);
    }
  } catch (const mavu_net::quic::StreamError&) {
  }
  co_return a;
}

}  // namespace

rt::awaitable<FileAnswer> FileClient::request(const mavu_proto::StreamOpen& open,
                                              std::optional<mavu_proto::FileMeta> meta) {
  auto [tx, rx] = co_await conn_.open_bi();
  const auto head = header(open, meta);
  co_await framing::send_frame(tx, head);
  // Ends the sending side only; the answer still arrives on rx.
  tx.finish();
  co_return co_await read_answer(rx, limit_);
}

rt::awaitable<UploadResult> FileClient::upload(const mavu_proto::StreamOpen& open, std::span<const uint8_t> data,
                                               std::optional<mavu_proto::FileMeta> meta,
                                               std::optional<size_t> cut_after, std::function<bool()> before_cut) {
  UploadResult out;
  auto [tx, rx] = co_await conn_.open_bi();
  const auto head = header(open, meta);
  co_await framing::send_frame(tx, head);
  // These two openings are answered with a Ready before any data may flow; for others the data
  // follows at once.
  const bool with_id = std::holds_alternative<mavu_proto::stream_open::UploadWithId>(open) ||
                       std::holds_alternative<mavu_proto::stream_open::FileOp>(open);
  size_t from = 0;
  if (with_id) {
    auto first = co_await read_answer(rx, limit_);
    auto* ready = first.reply ? std::get_if<mavu_proto::file_reply::Ready>(&*first.reply) : nullptr;
    // Anything but Ready ends the upload before a data byte is sent, and that answer becomes the
    // final one.
    if (!ready) {
      out.end = std::move(first);
      co_return out;
    }
    out.ready = ready->offset;
    // Resumes where the peer says it stopped. For 10 bytes of data, offset 4 sends the last 6;
    // offset 15 is clamped to 10 and sends none, which keeps subspan within its bounds.
    from = static_cast<size_t>(std::min<uint64_t>(ready->offset, data.size()));
  }
  auto rest = data.subspan(from);
  // The cut counts from the resume point, not from the start of the data. A cut at or past the end
  // of the rest has no effect, and the upload completes normally.
  if (cut_after && *cut_after < rest.size()) {
    const auto first = rest.first(*cut_after);
    co_await tx.write_all(first);
    // The test decides when the bytes have arrived; a reset may drop what
    // is still unsent.
    if (before_cut) {
      // Asks once per millisecond for at most limit_, then resets the stream even if the condition
      // never came true.
      const auto end = std::chrono::steady_clock::now() + limit_;
      while (!before_cut() && std::chrono::steady_clock::now() < end) co_await rt::sleep(std::chrono::milliseconds(1));
    }
    tx.reset(7);
    // No answer is read after a reset, so out.end carries no reply.
    co_return out;
  }
  // The peer may answer and stop reading before all data is sent. The write error is dropped so
  // that its answer can still be read below.
  try {
    co_await tx.write_all(rest);
    tx.finish();
  } catch (const mavu_net::quic::StreamError&) {
  }
  out.end = co_await read_answer(rx, limit_);
  co_return out;
}

rt::awaitable<DownloadResult> FileClient::download(const std::string& path, uint64_t offset) {
  DownloadResult out;
  auto [tx, rx] = co_await conn_.open_bi();
  // A start at zero uses the plain Download opening; DownloadFrom is sent only with a nonzero
  // offset.
  mavu_proto::StreamOpen open = offset == 0 ? mavu_proto::StreamOpen{mavu_proto::stream_open::Download{path}}
                                            : mavu_proto::StreamOpen{mavu_proto::stream_open::DownloadFrom{path, offset}};
  const auto head = mavu_proto::encode(open);
  co_await framing::send_frame(tx, head);
  tx.finish();
  try {
    auto d = co_await framing::recv_msg_tail<FileReply>(rx, limit_);
    if (!d) {
      // The stream ended without a message: finished, but with an empty head and no data.
      out.finished = true;
      co_return out;
    }
    out.head.reply = std::move(d->msg);
    out.head.tail = std::move(d->tail);
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
      auto read_some = [&]() { return rx.read(buf); };
      auto reading = read_some();
      // The limit applies to each read, so a long download may take more than limit_ in total.
      auto n = co_await rt::timeout(limit_, std::move(reading));
      if (!n) break;
      out.data.insert(out.data.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    // A stream error skips this line, while the bytes received until then stay in out.data.
    out.finished = true;
  } catch (const mavu_net::quic::StreamError& e) {
    // The code is kept only for a reset by the peer; other stream errors leave reset_code unset.
    if (e.kind() == mavu_net::quic::StreamError::Kind::Reset) out.reset_code = e.code();
  }
  co_return out;
}

rt::awaitable<std::optional<mavu_proto::Decoded<mavu_proto::usb::UsbReply>>> FileClient::usb(const std::string& busid,
                                                                                             bool send_prefetch) {
  auto [tx, rx] = co_await conn_.open_bi();
  const mavu_proto::StreamOpen open{mavu_proto::stream_open::Usb{busid, ""}};
  co_await framing::send_msg(tx, open);
  const mavu_proto::usb::UsbPrefetch prefetch{};
  // The host may refuse on the opening alone and stop reading before the
  // prefetch arrives; its answer is still there to read.
  bool stopped = false;
  try {
    if (send_prefetch) co_await framing::send_msg(tx, prefetch);
  } catch (const mavu_net::quic::StreamError&) {
    stopped = true;
  }
  // Finishing is skipped after a failed send, as the peer has already given up on this direction.
  if (!stopped) tx.finish();
  std::optional<mavu_proto::Decoded<mavu_proto::usb::UsbReply>> out;
  // A stream error here leaves the result empty, the same as no reply.
  try {
    out = co_await framing::recv_msg_tail<mavu_proto::usb::UsbReply>(rx, limit_);
  } catch (const mavu_net::quic::StreamError&) {
  }
  co_return out;
}

}  // namespace mavu_testing
