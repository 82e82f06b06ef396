// Sending a file to the controller, behind the session's video.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mavu_base/error.hpp"
#include "mavu_base/fd.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_host/files.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_rt/all.hpp"
#include "share.hpp"

namespace mavu_host::files {

namespace {

namespace rt = mavu_rt;
using mavu_proto::text::TextError;

mavu_base::Error sys_error(int err) { return mavu_base::Error(std::strerror(err)); }
std::string text_of(const fs::path& p) { return mavu_base::utf8::lossy(p.string()); }

class FdSource final : public Source {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  size_t read(std::span<uint8_t> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) throw sys_error(errno).context("read");
    }
  }
  void seek(uint64_t offset) override {
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) throw sys_error(errno).context("seek");
  }

 private:
  mavu_base::Fd fd_;
};

}  // namespace

FileMeta meta_of(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  if (ns < 0) return {};
  return FileMeta{static_cast<uint64_t>(ns / 1'000'000'000), static_cast<uint32_t>(ns % 1'000'000'000)};
}

Opened open_for_download(const fs::path& p) {
  auto cannot_open = [&](int err) {
    auto e = sys_error(err);
    mavu_proto::text::add_context(e, Text("files-cannot-open").with("path", text_of(p)));
    return e;
  };
  if (in_data_dir(p)) throw cannot_open(ENOENT);
  // Non-blocking first: opening a FIFO for reading would wait for a writer.
  int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw cannot_open(errno);
  auto file = std::make_unique<FdSource>(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) throw sys_error(errno);
  if (!S_ISREG(st.st_mode)) throw TextError(Text("files-not-a-file").with("path", text_of(p)));
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) throw sys_error(errno);
  FileMeta meta;
  if (st.st_mtim.tv_sec >= 0)
    meta = FileMeta{static_cast<uint64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
  return Opened{std::move(file), static_cast<uint64_t>(st.st_size), meta};
}

awaitable<void> stream_file(mavu_net::quic::SendStream& tx, std::optional<mavu_net::quic::Connection> conn,
                            Opened opened, std::string name, uint64_t offset, const rt::BlockingShare* share) {
  const uint64_t size = opened.size;
  if (size < offset) throw TextError(Text("files-resume-beyond-end"));
  auto header = mavu_proto::encode_with(FileReply{mavu_proto::file_reply::Sending{std::move(name), size}},
                                        opened.meta);
  co_await mavu_net::framing::send_frame(tx, header);
  // File data goes behind the control stream and every default stream.
  tx.set_priority(-1);
  std::optional<mavu_net::bulk::Flow> flow;
  if (conn) {
    auto* gates = settings()->gates;
    auto gate = gates ? mavu_net::bulk::gate_of(*conn, *gates) : mavu_net::bulk::gate_of(*conn);
    flow.emplace(gate->flow(*conn));
  }
  rt::BlockingShare jobs = share ? *share : rt::BlockingShare(kJobsPerConnection);
  // The source and the buffers belong to the reads as much as to the
  // download: a read left waiting on a hung disk still has them.
  std::shared_ptr<Source> file(std::move(opened.file));
  using Buffer = std::shared_ptr<std::vector<uint8_t>>;
  const Buffer bufs[2] = {std::make_shared<std::vector<uint8_t>>(524'288),
                          std::make_shared<std::vector<uint8_t>>(524'288)};
  auto read = [](std::shared_ptr<Source>& f, Buffer& b, std::optional<uint64_t> at) {
    if (at) f->seek(*at);
    return f->read(*b);
  };
  // The next chunk is read while this one is sent, one read at a time. A
  // read not waited for any more is aborted, which takes it out of the
  // connection's queue if it has not started.
  struct Ahead {
    std::optional<rt::JoinHandle<size_t>> task;
    ~Ahead() {
      if (task) task->abort();
    }
  } ahead;
  auto read_into = [&](const Buffer& b, std::optional<uint64_t> at) {
    ahead.task.emplace(rt::spawn(rt::spawn_blocking_in(jobs, read, file, b, at)));
  };
  uint64_t pos = offset;
  int cur = 0;
  if (pos < size) read_into(bufs[0], offset != 0 ? std::optional<uint64_t>(offset) : std::nullopt);
  while (ahead.task) {
    auto joining = ahead.task->join();
    auto answered = detail::unless_stopped(tx, std::move(joining));
    const size_t n = co_await std::move(answered);
    ahead.task.reset();
    if (n == 0) break;
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, size - pos));
    if (pos + take < size) read_into(bufs[cur ^ 1], std::nullopt);
    std::span<const uint8_t> chunk(bufs[cur]->data(), take);
    if (flow) {
      co_await flow->write_all(tx, chunk);
    } else {
      co_await tx.write_all(chunk);
    }
    pos += take;
    cur ^= 1;
  }
  if (pos != size) throw TextError(Text("files-shrank-while-sending"));
}

}  // namespace mavu_host::files
