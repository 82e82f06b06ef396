#pragma once
// The file streams of a controller: every further stream of a session (or
// of a files-only connection) carries one request, named by its first
// frame, and is answered on the same stream.
//
//   rt::spawn(files::handle_stream(std::move(tx), std::move(rx), host, session, view_only));
//
// Where files live: HOME's Desktop and Downloads, the receiving folder
// <Downloads>/Mavu, the clipboard staging folder <Downloads>/Mavu/.clipboard.
// The agent's own data directory is off limits to every operation (after
// resolving symbolic links). Everything that touches the disk runs on the
// runtime's blocking pool or in short blocking steps of a stream task; a
// connection's jobs go through its own share of the pool.
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mavu_base/clock.hpp"
#include "mavu_base/env.hpp"
#include "mavu_rt/common.hpp"
#include "mavu_host/host_env.hpp"
#include "mavu_net/bulk.hpp"
#include "mavu_net/quic.hpp"
#include "mavu_proto/status.hpp"
#include "mavu_proto/stream.hpp"
#include "mavu_proto/text.hpp"

namespace mavu_rt {
class BlockingShare;
}

namespace mavu_host::files {

template <class T>
using awaitable = boost::asio::awaitable<T>;
namespace fs = std::filesystem;
using mavu_proto::FileMeta;
using mavu_proto::FileReply;
using mavu_proto::TransferId;
using mavu_proto::text::Text;

using HostEnv = mavu_host::HostEnv;

// Process-wide settings of the file code; tests replace them.
struct Settings {
  // HOME is read from here on every use.
  mavu_base::Env env = mavu_base::Env::process();
  // The agent's data directory: no operation reads or writes below it.
  std::optional<fs::path> data_dir;
  // Monotonic ages (Desktop choices, upload targets), the 4 s Desktop wait
  // and the wall time of the staging prune.
  std::shared_ptr<mavu_base::Clock> clock = mavu_base::Clock::system();
  // Whether the Desktop folder can be listed; may block for as long as a
  // permission prompt stays open. Null: open the folder for reading.
  std::function<bool(const fs::path&)> desktop_probe;
  // The bulk gates downloads are paced by; null: the process-wide ones.
  mavu_net::bulk::Gates* gates = nullptr;
  // Writes upload data to a partial file, on the blocking pool, as write(2)
  // does (bytes written, or -1 with errno set). Null: write(2).
  std::function<ssize_t(int fd, const void* data, size_t size)> upload_write;
  // How long a stream's request (its first frame) may take to arrive, on
  // `clock`; a stream without one by then is ended.
  std::chrono::milliseconds request_wait{std::chrono::seconds(30)};
};
void configure(Settings s);
std::shared_ptr<const Settings> settings();

// The optional tail after a FileReply.
using Tail = std::variant<std::monostate, Text, mavu_proto::RootLabels>;

// ---- locations

// The text itself when it starts with "/" and holds no NUL byte; else the
// Text "files-bad-path" {path}.
fs::path local_path(std::string_view text);
std::optional<fs::path> home_dir();
std::optional<fs::path> desktop_dir();
std::optional<fs::path> downloads_dir();
std::optional<fs::path> clipboard_stage();
std::string hex_id(std::span<const uint8_t> bytes);
// Removes the entries of the staging folder older than 86,400 s (their own
// modification time, links not followed); every failure is ignored.
void prune_stage(const fs::path& stage);
// Whether `p` (resolved; for a missing path, its longest existing prefix)
// lies in the data directory.
bool in_data_dir(const fs::path& p);

// ---- clipboard files (blocking)

// The local paths of the staged files a controller's clipboard list names:
// only paths `local_path` accepts, inside the staging folder, without "..",
// that exist; in order. Nothing without a staging folder.
std::vector<fs::path> staged_clipboard_paths(const std::vector<std::string>& texts,
                                             const std::optional<fs::path>& stage);
std::vector<fs::path> staged_clipboard_paths(const std::vector<std::string>& texts);
// The offers for paths copied on this computer: paths inside the staging
// folder (the controller's own pastes), paths that cannot be read and texts
// `local_path` refuses are skipped; at most `limit` offers, in order.
std::vector<mavu_proto::RemoteEntry> clipboard_items(const std::vector<std::string>& paths,
                                                     const std::optional<fs::path>& stage,
                                                     std::size_t limit = 1000);

// ---- replies

// FileReply::Failed with the English wording, the Text as tail.
std::pair<FileReply, Tail> failed(const Text& t);
mavu_proto::Bytes encode_reply(const FileReply& r, const Tail& tail);

// ---- listing (blocking)

std::pair<FileReply, Tail> list(std::string_view path);
FileReply tree(std::string_view path);
// Whether a listing or tree hides the name.
bool hidden_name(std::string_view name);
// Lower-cased with full Unicode case mapping, as UTF-8.
std::string lower_name(std::string_view name);

// ---- upload targets and folders

fs::path put_target(const fs::path& folder, const TransferId& id, std::string_view name);
fs::path part_path(const fs::path& target, const TransferId& id);
void abandon(const TransferId& id);
// The partial files currently listed for a transfer.
std::vector<fs::path> open_parts(const TransferId& id);
fs::path make_dir(std::string_view parent, std::string_view name);
// Takes `name` in `dir`, or the next free numbered variant, renaming `from`
// there without ever replacing an entry that appeared meanwhile.
fs::path rename_free(const fs::path& from, const fs::path& dir, std::string_view name);
// Forgets every upload target, partial-file list and Desktop choice (tests).
void reset_state_for_tests();

// ---- Desktop choice

awaitable<std::optional<fs::path>> desktop_for(TransferId id);
// Runs the probe on the blocking pool and gives its answer.
awaitable<bool> fs_as(std::function<bool()> probe);

// ---- a connection's share of the blocking pool

// The file work of one connection (listings, trees, new folders, opening and
// reading downloads, writing and syncing uploads) runs at most this many jobs
// on the blocking pool at once; the rest wait in the connection's own queue.
// A controller whose disk work hangs thus holds at most this many threads.
inline constexpr std::size_t kJobsPerConnection = 4;

struct ShareLoad {
  std::size_t running = 0;
  std::size_t queued = 0;
  friend bool operator==(const ShareLoad&, const ShareLoad&) = default;
};
// The jobs of the files-only connection's share (a stream served with the
// connection and session 0); zeros once nothing holds it.
ShareLoad share_load(const mavu_net::quic::Connection& conn);
// How many connections' shares are alive.
std::size_t live_shares();

// ---- uploads
// `share`: the connection's share of the blocking pool, which the caller
// keeps alive for the call; null: one of the upload's own.

awaitable<fs::path> receive(mavu_net::quic::RecvStream& rx, std::string name, uint64_t size,
                            const mavu_rt::BlockingShare* share = nullptr);
awaitable<fs::path> put_file(mavu_net::quic::SendStream& tx, mavu_net::quic::RecvStream& rx, TransferId id,
                             std::string name, uint64_t size, bool clipboard, std::optional<FileMeta> meta,
                             const mavu_rt::BlockingShare* share = nullptr);
awaitable<fs::path> receive_into(mavu_net::quic::SendStream& tx, mavu_net::quic::RecvStream& rx, fs::path folder,
                                 TransferId id, std::string name, uint64_t size, std::optional<FileMeta> meta,
                                 const mavu_rt::BlockingShare* share = nullptr);

// ---- downloads

// Where a download reads from: a real file, or what a test supplies. Called
// on the blocking pool, one call at a time, and may block.
class Source {
 public:
  virtual ~Source() = default;
  // Up to buf.size() bytes at the current position; 0 at the end.
  virtual size_t read(std::span<uint8_t> buf) = 0;
  virtual void seek(uint64_t offset) = 0;
};

struct Opened {
  std::unique_ptr<Source> file;
  uint64_t size = 0;
  FileMeta meta;
};

// Opens without blocking on a FIFO, refuses anything but a regular file.
Opened open_for_download(const fs::path& p);
// The header, then the bytes from `offset` up to the size taken at opening,
// read chunk by chunk on the blocking pool through `share` (null: one of the
// download's own). A controller that stops the stream, or a connection that
// goes, while a read waits ends the download; a read that hangs is left to
// return by itself, holding its own buffer.
awaitable<void> stream_file(mavu_net::quic::SendStream& tx, std::optional<mavu_net::quic::Connection> conn,
                            Opened opened, std::string name, uint64_t offset,
                            const mavu_rt::BlockingShare* share = nullptr);
// The modification time as a FileMeta: 0 and 0 before the epoch.
FileMeta meta_of(std::chrono::system_clock::time_point t);

// ---- the dispatch

// Finds the session's bulk connection and serves the stream. A stream's
// file work goes through the share of its session (a nonzero session id),
// else of its connection, else one of its own.
awaitable<void> handle_stream(mavu_net::quic::SendStream tx, mavu_net::quic::RecvStream rx,
                              std::shared_ptr<HostEnv> host, uint64_t session, bool view_only);
awaitable<void> handle_stream_on(mavu_net::quic::SendStream tx, mavu_net::quic::RecvStream rx,
                                 std::shared_ptr<HostEnv> host, std::optional<mavu_net::quic::Connection> conn,
                                 uint64_t session, bool view_only);

}  // namespace mavu_host::files
