// The file streams of an authenticated controller: each input opens up to
// three streams one after the other on a loopback QUIC connection, each with
// a header frame (any bytes; a StreamOpen when they decode), upload data,
// and a controller that finishes, resets or stops reading early. The host
// serves them with the real dispatch in a home folder of its own (listings,
// trees, downloads from offsets, uploads with and without ids and resumes,
// folder creation, USB refusals).
//
// The controller's absolute paths are moved below the fuzzer's own folder
// (a ".." becomes "__"), so nothing outside it is read or written; upload
// names stay as sent, since keeping them inside their folder is the host's
// job. Whatever arrives: every reply is a frame the controller can read, a
// download that ends cleanly carries exactly the bytes from its offset, a
// finished upload is a file of the announced size inside the sandbox, and
// nothing of the agent's data directory is listed, sent or written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cursor.hpp"
#include "loopback.hpp"
#include "mavu_host/files.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_proto/codec.hpp"
#include "mavu_proto/stream.hpp"
#include "mavu_proto/usb.hpp"
#include "session/fakes.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = mavu_rt;
namespace quic = mavu_net::quic;
namespace files = mavu_host::files;
namespace so = mavu_proto::stream_open;
namespace fo = mavu_proto::file_op;
namespace fr = mavu_proto::file_reply;
using mavu_proto::FileReply;
using mavu_proto::StreamOpen;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fault() { __builtin_trap(); }

constexpr std::size_t kBig = 600'000;  // more than one read of a download

void put(const fs::path& p, std::size_t n, char c = 'x') {
  std::ofstream f(p, std::ios::binary);
  const std::string s(n, c);
  f << s;
}

Bytes slurp(const fs::path& p, std::uint64_t from) {
  std::ifstream f(p, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(from));
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The fuzzer's folder: a home with the usual places, a data directory, and
// files that no operation can change (their folder is emptied of anything
// else after every input).
struct Sandbox {
  fs::path root;
  fs::path home, data, fixed;

  Sandbox() {
    char tmpl[] = "/tmp/mavu-fuzz-files-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    root = tmpl;
    home = root / "home";
    data = root / "data";
    fixed = root / "fixed";
    fs::create_directories(fixed);
    put(fixed / "big.bin", kBig, 'b');
    struct stat st {};
    if (::stat((fixed / "big.bin").c_str(), &st) != 0) std::abort();
    fixed_ctime = st.st_ctim;
    files::Settings s;
    s.env = mavu_base::Env::table({{"HOME", home.string()}});
    s.data_dir = data;
    s.clock = fuzz_loop::Loopback::get().clock;
    files::configure(std::move(s));
  }

  // The same tree before every input.
  void reset() {
    files::reset_state_for_tests();
    for (const auto& e : fs::directory_iterator(root))
      if (e.path() != fixed) fs::remove_all(e.path());
    for (const auto& e : fs::directory_iterator(fixed))
      if (e.path().filename() != "big.bin") fs::remove_all(e.path());
    fs::create_directories(home / "Desktop");
    fs::create_directories(home / "Documents/sub/deeper");
    fs::create_directories(home / "Downloads/Mavu/.clipboard");
    fs::create_directories(data / "logs");
    put(data / "identity.bin", 64);
    put(data / "logs/agent.log", 10);
    put(home / "Documents/notes.txt", 5, 'n');
    put(home / "Documents/sub/deeper/x.bin", 1000, 'd');
    put(home / "Documents/.hidden", 3);
    put(home / "Documents/old.txt.mavu-part", 3);
    put(home / "Documents/caf\xe9.txt", 7);
    put(home / "Downloads/empty.bin", 0);
    ::mkfifo((home / "Documents/pipe").c_str(), 0600);
    fs::create_directory_symlink(data, home / "Documents/data-link");
    fs::create_symlink(home / "Documents/loop", home / "Documents/loop");
    // Links where partial files and folders of uploads would go, to a file
    // no upload may write.
    const fs::path mavu = home / "Downloads/Mavu";
    fs::create_symlink(fixed / "big.bin", mavu / "victim.txt.mavu-part");
    fs::create_symlink(fixed / "big.bin", mavu / "victim.txt.030303030303.mavu-part");
    fs::create_directory_symlink(fixed, mavu / "linked");
  }

  // The files no upload can reach are as they were.
  void check_fixed() const {
    struct stat st {};
    if (::lstat((fixed / "big.bin").c_str(), &st) != 0 || st.st_size != static_cast<off_t>(kBig)) fault();
    if (st.st_ctim.tv_sec != fixed_ctime.tv_sec || st.st_ctim.tv_nsec != fixed_ctime.tv_nsec) fault();  // written to
  }
  struct timespec fixed_ctime {};

  // A controller's absolute path, moved below the sandbox.
  std::string inside(const std::string& p) const {
    if (p.empty() || p[0] != '/') return p;
    std::string out = root.string();
    std::size_t at = 0;
    while (at < p.size()) {
      const std::size_t slash = p.find('/', at);
      const std::size_t end = slash == std::string::npos ? p.size() : slash;
      const std::string part = p.substr(at, end - at);
      out += part == ".." ? "__" : part;
      if (slash == std::string::npos) break;
      out += '/';
      at = slash + 1;
    }
    return out;
  }

  bool under(const fs::path& p, const fs::path& dir) const {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(p, ec);
    const fs::path b = fs::weakly_canonical(dir, ec);
    auto [x, y] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    return x == b.end();
  }
};

Sandbox& sandbox() {
  static Sandbox* s = [] {
    auto* made = new Sandbox;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(sandbox().root, ec);
    });
    return made;
  }();
  return *s;
}

using fuzz_input::Cursor;

// The request as the host will see it: paths moved into the sandbox, the
// tail kept. Bytes that do not decode go as they are.
struct Request {
  Bytes frame;
  std::optional<StreamOpen> open;
};

Request request_of(std::span<const std::uint8_t> body) {
  Request r;
  Bytes out(body.begin(), body.end());
  try {
    auto d = mavu_proto::decode_tail<StreamOpen>(body);
    const Sandbox& sb = sandbox();
    std::visit(
        [&](auto& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, so::List> || std::is_same_v<T, so::Download> ||
                        std::is_same_v<T, so::DownloadFrom> || std::is_same_v<T, so::Tree>) {
            m.path = sb.inside(m.path);
          } else if constexpr (std::is_same_v<T, so::FileOp>) {
            if (auto* into = std::get_if<fo::UploadInto>(&m.op)) into->folder = sb.inside(into->folder);
            if (auto* mk = std::get_if<fo::MakeFolder>(&m.op)) mk->parent = sb.inside(mk->parent);
          }
        },
        d.msg);
    out = mavu_proto::encode_value(d.msg);
    out.insert(out.end(), d.tail.bytes().begin(), d.tail.bytes().end());
    r.open = std::move(d.msg);
  } catch (const mavu_proto::DecodeError&) {
  }
  r.frame.resize(4);
  mavu_proto::detail::put_frame_len(r.frame.data(), out.size());
  r.frame.insert(r.frame.end(), out.begin(), out.end());
  return r;
}

struct Seen {
  Bytes bytes;
  bool clean = false;  // the host finished its side
};

rt::awaitable<Seen> exchange(fuzz_loop::Pair pair, Bytes frame, Bytes body, std::uint8_t how,
                             std::shared_ptr<session_test::FakeEnv> env) {
  const bool give_up = (how & 0x01) != 0;  // the controller resets its side after sending
  Seen seen;
  auto [tx, rx] = co_await pair.ctrl.open_bi();
  try {
    co_await tx.write_all(frame);
    co_await tx.write_all(body);
    if (!give_up) tx.finish();
  } catch (const quic::StreamError&) {
  }
  // The host learns of the stream with its first bytes; a reset sent before
  // they left would discard them.
  auto [htx, hrx] = co_await pair.host.accept_bi();
  if (give_up) tx.reset(7);
  std::optional<quic::Connection> paced;
  if (how & 0x02) paced = pair.host;
  auto served = rt::spawn(files::handle_stream_on(std::move(htx), std::move(hrx), env, paced, 0, (how & 0x04) != 0));
  // The controller may stop reading after a few bytes.
  const std::size_t stop_at = (how & 0x08) ? (how >> 4) * 7 : SIZE_MAX;
  std::vector<std::uint8_t> buf(65536);
  try {
    for (;;) {
      if (seen.bytes.size() >= stop_at) {
        rx.stop(0);
        break;
      }
      auto n = co_await rx.read(buf);
      if (!n) {
        seen.clean = true;
        break;
      }
      seen.bytes.insert(seen.bytes.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
      if (seen.bytes.size() > 4 * kBig) fault();  // more than any answer holds
    }
  } catch (const quic::StreamError&) {
  }
  fuzz_loop::nudge(pair);
  co_await served.join();
  co_return seen;
}

// The frames at the start of what the host sent; the rest is file data.
template <class R>
std::vector<mavu_proto::Decoded<R>> frames(std::span<const std::uint8_t>& b, std::size_t most) {
  std::vector<mavu_proto::Decoded<R>> out;
  while (out.size() < most && b.size() >= 4) {
    const std::uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    if (n > mavu_net::framing::kMaxFrame) fault();
    if (b.size() < 4 + static_cast<std::size_t>(n)) break;
    out.push_back(mavu_proto::decode_tail<R>(b.subspan(4, n)));
    b = b.subspan(4 + n);
  }
  return out;
}

void check(const Request& req, std::span<const std::uint8_t> body, const Seen& seen, bool reset) {
  const Sandbox& sb = sandbox();
  if (!req.open) {
    if (!seen.bytes.empty()) fault();  // an unreadable header gets no answer
    return;
  }
  std::span<const std::uint8_t> rest(seen.bytes);
  if (std::holds_alternative<so::Usb>(*req.open)) {
    auto got = frames<mavu_proto::usb::UsbReply>(rest, 1);
    if (seen.clean && (got.size() != 1 || !rest.empty())) fault();
    return;
  }
  // A download's header is followed by file data, every other answer by
  // at most one more frame.
  auto got = frames<FileReply>(rest, 1);
  if (!got.empty() && !std::holds_alternative<fr::Sending>(got.front().msg)) {
    auto more = frames<FileReply>(rest, 1);
    got.insert(got.end(), more.begin(), more.end());
  }
  for (const auto& g : got) {
    if (const auto* l = std::get_if<fr::Listing>(&g.msg))
      if (!l->path.empty() && sb.under(l->path, sb.data)) fault();  // the data directory listed
    if (const auto* t = std::get_if<fr::Tree>(&g.msg))
      for (const auto& f : t->files)
        if (sb.under(f.path, sb.data)) fault();
  }
  if (!seen.clean || got.empty()) return;
  const FileReply& first = got.front().msg;
  if (const auto* s = std::get_if<fr::Sending>(&first)) {
    std::string path;
    std::uint64_t offset = 0;
    if (const auto* d = std::get_if<so::Download>(&*req.open)) path = d->path;
    if (const auto* d = std::get_if<so::DownloadFrom>(&*req.open)) {
      path = d->path;
      offset = d->offset;
    }
    if (path.empty() || sb.under(path, sb.data)) fault();  // sent from the data directory
    // Everything after the header is the file from the offset, exactly.
    if (offset > s->size || rest.size() != s->size - offset) fault();
    if (Bytes(rest.begin(), rest.end()) != slurp(path, offset)) fault();
    return;
  }
  if (!rest.empty()) fault();  // bytes after the last answer
  const FileReply& last = got.back().msg;
  if (const auto* c = std::get_if<fr::Created>(&last)) {
    std::optional<std::uint64_t> size;
    if (const auto* u = std::get_if<so::Upload>(&*req.open)) size = u->size;
    if (const auto* u = std::get_if<so::UploadWithId>(&*req.open)) size = u->size;
    if (const auto* op = std::get_if<so::FileOp>(&*req.open))
      if (const auto* u = std::get_if<fo::UploadInto>(&op->op)) size = u->size;
    if (size) {
      // A stored upload: inside the sandbox, outside the data directory,
      // all of it, and never from a stream the controller gave up on.
      if (reset) fault();
      if (!sb.under(c->path, sb.root) || sb.under(c->path, sb.data)) fault();
      struct stat st {};
      if (::lstat(c->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) fault();
      if (static_cast<std::uint64_t>(st.st_size) != *size) fault();
      if (body.size() > *size) fault();  // more than announced is never stored
    } else if (std::holds_alternative<so::FileOp>(*req.open)) {
      if (!c->path.empty() && (!sb.under(c->path, sb.root) || sb.under(c->path, sb.data))) fault();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  auto& lb = fuzz_loop::Loopback::get();
  Sandbox& sb = sandbox();
  sb.reset();
  auto env = std::make_shared<session_test::FakeEnv>();
  // The first byte: the receive and browse rights.
  env->set_features({true, true, (data[0] & 1) != 0, (data[0] & 2) != 0});
  Cursor c{std::span<const std::uint8_t>(data + 1, size - 1)};
  for (int i = 0; i < 3 && !c.done(); ++i) {
    const std::uint8_t how = c.u8();
    const auto head = c.bytes(c.u16() % 4096);
    const auto body = c.bytes(c.u16());
    Request req = request_of(head);
    std::optional<Seen> seen;
    try {
      seen = lb.run(exchange(lb.shared(), req.frame, Bytes(body.begin(), body.end()), how, env));
    } catch (const quic::ConnectionError& e) {
      // Only a loopback connection that timed out (QUIC keeps real time,
      // and a loaded machine can stall past it) leaves nothing to judge.
      if (e.reason().kind != quic::CloseReason::Kind::TimedOut) throw;
      return 0;
    }
    check(req, body, *seen, (how & 0x01) != 0);
    sb.check_fixed();
  }
  return 0;
}
