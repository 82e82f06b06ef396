// One request per stream: read the header, check the rights, answer.
#include "mavu_base/gcc_warnings.hpp"
// g++ 12 pairs the operator delete of Asio's coroutine frames with the
// aligned_alloc it inlines from their operator new, a false positive; the
// region starts before the includes, whose coroutines it covers too.
MAVU_GCC_IGNORE_BEGIN("-Wmismatched-new-delete")

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>

#include "mavu_base/log.hpp"
#include "mavu_rt/all.hpp"
#include "mavu_base/utf8.hpp"
#include "mavu_core/text.hpp"
#include "mavu_host/bulk.hpp"
#include "mavu_host/files.hpp"
#include "mavu_host/usb.hpp"
#include "mavu_net/framing.hpp"
#include "share.hpp"

namespace mavu_host::files {

namespace {

namespace rt = mavu_rt;
namespace so = mavu_proto::stream_open;
namespace fo = mavu_proto::file_op;
using mavu_net::quic::RecvStream;
using mavu_net::quic::SendStream;

std::string text_of(const fs::path& p) { return mavu_base::utf8::lossy(p.string()); }

Text text_of_error(const std::exception& e) { return mavu_core::text::error_text(e); }

// The reply, then the end of the stream once the controller has it.
awaitable<void> answer(SendStream& tx, const FileReply& r, const Tail& tail) {
  // Encoding sits in the same try as sending, so a reply that cannot be encoded ends like one that
  // cannot be sent: quietly, and without finish(). Callers are not told whether the reply arrived.
  try {
    const auto frame = encode_reply(r, tail);
    co_await mavu_net::framing::send_frame(tx, frame);
  } catch (const std::exception&) {
    co_return;
  }
  tx.finish();
  // The result does not matter, since nothing is left to send either way. Errors are swallowed so
  // that a connection lost at this point does not surface in the caller.
  try {
    (void)co_await tx.stopped();
  } catch (const std::exception&) {
  }
}

// The reply and its tail are locals of this coroutine because answer() takes them by reference and
// suspends while it still uses them.
awaitable<void> answer_failed(SendStream& tx, const Text& t) {
  auto [r, tail] = failed(t);
  co_await answer(tx, r, tail);
}

awaitable<void> refuse(SendStream& tx, RecvStream& rx, const char* key) {
  // The receiving side is stopped before the answer goes out, so the rest of a refused upload is
  // not waited for.
  rx.stop(0);
  const Text t(key);
  co_await answer_failed(tx, t);
}

// The shares of the connections with streams or jobs alive, by key: a
// session (kind 0) or a connection (kind 1).
using ShareKey = std::pair<int, uint64_t>;
// The map holds weak handles only and so keeps no share alive; streams and their jobs hold the
// strong ones. An entry can be expired for a moment, so every user must lock it or check
// expired().
struct Shares {
  std::mutex mu;
  std::map<ShareKey, rt::BlockingShare::Weak> live;  // guarded by mu
};
Shares& shares() {
  static Shares* s = new Shares();  // jobs may end on the blocking pool at exit
  return *s;
}

// Lookup and creation happen under one lock, so two streams of the same key that start together
// get one share and stay under one kJobsPerConnection limit.
rt::BlockingShare share_of_key(ShareKey key) {
  auto& reg = shares();
  std::lock_guard lk(reg.mu);
  if (auto it = reg.live.find(key); it != reg.live.end()) {
    if (auto s = rt::BlockingShare::lock(it->second)) return *s;
  }
  // The entry goes with the share's state, unless a newer share took it.
  rt::BlockingShare s(kJobsPerConnection, [key] {
    auto& r = shares();
    std::lock_guard l(r.mu);
    // The expired() check covers a race: share A ends, but before this callback gets the lock
    // another stream finds A expired and stores share B under the same key. The entry is then B's
    // and must stay.
    if (auto it = r.live.find(key); it != r.live.end() && it->second.expired()) r.live.erase(it);
  });
  reg.live[key] = s.weak();
  return s;
}

// A blocking file job: its error as a Text, a lost job as "error-internal";
// nothing when nobody is left to answer.
template <class F>
awaitable<std::optional<std::pair<FileReply, Tail>>> blocking_reply(SendStream& tx, rt::BlockingShare& share, F job) {
  std::optional<std::pair<FileReply, Tail>> out;
  try {
    auto waiting = rt::spawn_blocking_in(share, std::move(job));
    auto answered = detail::unless_stopped(tx, std::move(waiting));
    out.emplace(co_await std::move(answered));
  } catch (const detail::StreamGone&) {
    // The gone stream has its own handler because the catch (...) below would turn it into an
    // "error-internal" reply. The empty result tells the caller to send nothing.
    co_return std::nullopt;
  } catch (const mavu_base::Error& e) {
    out.emplace(failed(mavu_core::text::error_text(e)));
  } catch (...) {
    out.emplace(failed(Text("error-internal")));
  }
  co_return out;
}

std::string name_of(const fs::path& p) {
  // "/a/report.txt" gives "report.txt", while "/a/b/" and "/" have an empty last component and
  // give "file", so the controller does not get an empty or dotted name.
  auto n = p.filename();
  if (n.empty() || n == "." || n == "..") return "file";
  return mavu_base::utf8::lossy(n.string());
}

awaitable<void> download(SendStream& tx, std::optional<mavu_net::quic::Connection> conn, const std::string& path_text,
                         uint64_t offset, rt::BlockingShare& share) {
  fs::path p;
  // A catch handler may not contain co_await, so a failure is only recorded here and answered
  // after the try blocks. upload() and the folder check for UploadInto do the same.
  std::optional<Text> refusal;
  try {
    p = local_path(path_text);
  } catch (const std::exception& e) {
    refusal = text_of_error(e);
  }
  std::optional<Opened> opened;
  if (!refusal) {
    try {
      auto job = [](fs::path q) { return open_for_download(q); };
      auto opening = rt::spawn_blocking_in(share, job, p);
      auto answered = detail::unless_stopped(tx, std::move(opening));
      opened.emplace(co_await std::move(answered));
    } catch (const detail::StreamGone&) {
      co_return;
    } catch (const mavu_base::Error& e) {
      refusal = text_of_error(e);
    } catch (...) {
      refusal = Text("error-internal");
    }
  }
  if (refusal) {
    co_await answer_failed(tx, *refusal);
    co_return;
  }
  // Taken now because *opened is moved into stream_file below. The log line therefore shows the
  // size found at opening, even when offset is not 0 and fewer bytes were sent.
  const uint64_t size = opened->size;
  std::optional<mavu_base::Error> error;
  try {
    std::string name = name_of(p);
    co_await stream_file(tx, std::move(conn), std::move(*opened), std::move(name), offset, &share);
  } catch (const mavu_base::Error& e) {
    error = e;
  } catch (const std::exception& e) {
    error = mavu_base::Error(e.what());
  }
  if (error) {
    MAVU_WARN("mavu_host::files", "file download failed: " + error->to_string(), {{"path", path_text}});
    // Once streaming has been tried, a failure is no longer answered with a reply. The reset keeps
    // the controller from seeing a normal end of stream and taking a partial file for a whole one.
    tx.reset(1);
    co_return;
  }
  MAVU_INFO("mavu_host::files", "file sent to controller", {{"path", path_text}, {"bytes", size}});
  tx.finish();
  try {
    (void)co_await tx.stopped();
  } catch (const std::exception&) {
  }
}

// Ends once the stream's connection is gone. A controller that only stops
// reading the answers still gets its file stored.
awaitable<void> connection_gone(SendStream& tx) {
  if (co_await tx.stopped()) {
    // Nobody else can reach this local Notify, so the wait never ends by itself. In the select of
    // upload() this branch then cannot win, and the upload decides the outcome.
    rt::Notify never;
    co_await never.notified();
  }
}

// Runs one upload; logs, announces and answers its outcome. An upload whose
// connection is gone ends at once: what waits in the connection's queue is
// dropped with it, and a write already on the disk finishes by itself.
template <class Run>
awaitable<void> upload(SendStream& tx, RecvStream& rx, Run run, const char* success_msg, const std::string* rel,
                       const std::function<void(const fs::path&)>* announce) {
  std::optional<fs::path> done;
  std::optional<Text> error;
  std::string why;
  try {
    // run() is called inside the try, so an error thrown while the work is being set up is logged
    // and answered like one from the transfer itself.
    auto work = run();
    auto gone = connection_gone(tx);
    auto first = rt::select_biased(rt::on::task(std::move(work)), rt::on::task(std::move(gone)));
    auto r = co_await std::move(first);
    // Index 0 is the finished upload, index 1 the lost connection. The latter has no path to
    // return, so it is thrown to take the same way out as a failed transfer.
    if (r.index() == 1) throw mavu_base::Error("the connection is gone");
    done = std::move(std::get<0>(r));
  } catch (const mavu_base::Error& e) {
    error = text_of_error(e);
    why = e.to_string();
  } catch (const std::exception& e) {
    error = text_of_error(e);
    why = e.what();
  }
  if (error) {
    if (rel) {
      MAVU_WARN("mavu_host::files", "file upload failed: " + why, {{"rel", *rel}});
    } else {
      MAVU_WARN("mavu_host::files", "file upload failed: " + why);
    }
  }
  if (error) {
    rx.stop(0);
    co_await answer_failed(tx, *error);
    co_return;
  }
  MAVU_INFO("mavu_host::files", success_msg, {{"path", text_of(*done)}});
  // The announcement comes before the answer, so this computer learns of the stored file even if
  // the controller never receives the reply. A null pointer and an empty function both mean no
  // announcement.
  if (announce && *announce) (*announce)(*done);
  const FileReply created{mavu_proto::file_reply::Created{text_of(*done)}};
  const Tail none{};
  co_await answer(tx, created, none);
}

}  // namespace

namespace detail {
// A session takes precedence over its connection, and the kind in the key keeps session 5 apart
// from connection 5. With neither, the stream gets a share of its own that is not in the registry,
// so its limit covers this stream alone.
rt::BlockingShare share_for(uint64_t session, const std::optional<mavu_net::quic::Connection>& conn) {
  if (session != 0) return share_of_key({0, session});
  if (conn) return share_of_key({1, conn->id()});
  return rt::BlockingShare(kJobsPerConnection);
}
}  // namespace detail

ShareLoad share_load(const mavu_net::quic::Connection& conn) {
  // Declared outside the locked block on purpose: if this becomes the last strong handle, dropping
  // it runs the callback from share_of_key, which takes the same mutex and would deadlock while lk
  // is held.
  std::optional<rt::BlockingShare> s;
  {
    auto& reg = shares();
    std::lock_guard lk(reg.mu);
    // Only kind 1 is searched, the key share_for uses when the session is 0. Work queued under a
    // session's key is not counted here.
    if (auto it = reg.live.find({1, conn.id()}); it != reg.live.end()) s = rt::BlockingShare::lock(it->second);
  }
  if (!s) return {};
  return ShareLoad{s->running(), s->queued()};
}

std::size_t live_shares() {
  auto& reg = shares();
  std::lock_guard lk(reg.mu);
  // Expired entries are skipped because a share that has ended stays in the map until its callback
  // gets the lock.
  return static_cast<std::size_t>(
      std::count_if(reg.live.begin(), reg.live.end(), [](const auto& kv) { return !kv.second.expired(); }));
}

awaitable<void> handle_stream(SendStream tx, RecvStream rx, std::shared_ptr<HostEnv> host, uint64_t session,
                              bool view_only) {
  auto conn = mavu_host::bulk::conn_of(session);
  co_await handle_stream_on(std::move(tx), std::move(rx), std::move(host), std::move(conn), session, view_only);
}

awaitable<void> handle_stream_on(SendStream tx, RecvStream rx, std::shared_ptr<HostEnv> host,
                                 std::optional<mavu_net::quic::Connection> conn, uint64_t session, bool view_only) {
  // The rights are read once, before the request arrives. A change made while the stream runs
  // applies to later streams, not to this one.
  const auto rights = host->features();
  const bool may_receive = rights.file_transfer;
  const bool may_browse = rights.file_browse;

  // The request comes within its time, in a frame that fits the
  // connection's budget, or the stream ends without an answer.
  std::optional<mavu_proto::Decoded<mavu_proto::StreamOpen>> head;
  try {
    const auto cfg = settings();
    auto read = mavu_net::framing::recv_frame(rx);
    auto limited = mavu_rt::timeout(cfg->clock, cfg->request_wait, std::move(read));
    auto body = co_await std::move(limited);
    if (!body) co_return;
    head = mavu_proto::decode_tail<mavu_proto::StreamOpen>(*body);
  } catch (const mavu_rt::TimedOut&) {
    MAVU_INFO("mavu_host::files", "file stream ended: no request in time");
    co_return;
  } catch (const mavu_net::framing::BudgetExhausted& e) {
    MAVU_INFO("mavu_host::files", std::string("file stream ended: ") + e.what());
    co_return;
  } catch (const std::exception&) {
    co_return;
  }
  const auto meta = head->tail.get<FileMeta>();
  // req refers into head, and the branches below keep pointers into it that the upload lambdas use
  // while suspended. head must not be reset or moved from before the stream ends.
  auto& req = head->msg;
  // Held for the whole stream: the connection's jobs wait in its queue.
  rt::BlockingShare share = detail::share_for(session, conn);

  // USB comes before the view-only check because serve() is given view_only and handles it itself.
  // Every other kind of request is refused below for a view-only controller.
  if (auto* usb = std::get_if<so::Usb>(&req)) {
    co_await mavu_host::usb::serve(tx, rx, usb->a, view_only);
    co_return;
  }
  if (view_only) {
    co_await refuse(tx, rx, "files-refused-view-only");
    co_return;
  }
  auto announce_to = [host](const fs::path& p) {
    auto n = p.filename();
    host->file_received(n.empty() ? std::string() : mavu_base::utf8::lossy(n.string()), p);
  };

  if (auto* up = std::get_if<so::Upload>(&req)) {
    if (!may_receive) {
      co_await refuse(tx, rx, "files-refused-receive");
      co_return;
    }
    auto run = [&]() { return receive(rx, up->name, up->size, &share); };
    const std::function<void(const fs::path&)> announce = announce_to;
    co_await upload(tx, rx, run, "file received", nullptr, &announce);
  } else if (auto* ls = std::get_if<so::List>(&req)) {
    if (!may_browse) {
      co_await refuse(tx, rx, "files-refused-browse");
      co_return;
    }
    // The job owns a copy of the path: when the stream goes away, blocking_reply returns at once
    // and this frame ends, while the job may still be running. The Tree and MakeFolder jobs copy
    // their input for the same reason.
    auto job = [path = ls->path]() { return list(path); };
    auto got = co_await blocking_reply(tx, share, std::move(job));
    if (got) co_await answer(tx, got->first, got->second);
  } else if (auto* dl = std::get_if<so::Download>(&req)) {
    if (!may_browse) {
      co_await refuse(tx, rx, "files-refused-browse");
      co_return;
    }
    co_await download(tx, std::move(conn), dl->path, 0, share);
  } else if (auto* uid = std::get_if<so::UploadWithId>(&req)) {
    if (!may_receive) {
      co_await refuse(tx, rx, "files-refused-receive");
      co_return;
    }
    auto run = [&]() {
      return put_file(tx, rx, uid->transfer_id, uid->name, uid->size, uid->clipboard, meta, &share);
    };
    // Stays empty for clipboard transfers and when the controller did not ask for an announcement;
    // upload() then skips the call.
    std::function<void(const fs::path&)> announce;
    if (uid->announce && !uid->clipboard) announce = announce_to;
    co_await upload(tx, rx, run, "file received", &uid->name, &announce);
  } else if (auto* from = std::get_if<so::DownloadFrom>(&req)) {
    if (!may_browse) {
      co_await refuse(tx, rx, "files-refused-browse");
      co_return;
    }
    co_await download(tx, std::move(conn), from->path, from->offset, share);
  } else if (auto* tr = std::get_if<so::Tree>(&req)) {
    if (!may_browse) {
      co_await refuse(tx, rx, "files-refused-browse");
      co_return;
    }
    auto job = [path = tr->path]() { return std::pair<FileReply, Tail>(tree(path), std::monostate{}); };
    auto got = co_await blocking_reply(tx, share, std::move(job));
    if (got) co_await answer(tx, got->first, got->second);
  } else if (auto* op = std::get_if<so::FileOp>(&req)) {
    // Writing into a folder the controller picked needs both rights, receiving and browsing. If
    // both are missing, the receive refusal is the one sent.
    if (auto* into = std::get_if<fo::UploadInto>(&op->op)) {
      if (!may_receive) {
        co_await refuse(tx, rx, "files-refused-receive");
        co_return;
      }
      if (!may_browse) {
        co_await refuse(tx, rx, "files-refused-browse");
        co_return;
      }
      fs::path folder;
      std::optional<Text> bad;
      try {
        folder = local_path(into->folder);
      } catch (const std::exception& e) {
        bad = text_of_error(e);
      }
      if (bad) {
        rx.stop(0);
        co_await answer_failed(tx, *bad);
        co_return;
      }
      auto run = [&]() {
        return receive_into(tx, rx, folder, into->transfer_id, into->name, into->size, meta, &share);
      };
      co_await upload(tx, rx, run, "file received into a chosen folder", &into->name, nullptr);
    } else if (auto* mk = std::get_if<fo::MakeFolder>(&op->op)) {
      if (!may_receive) {
        co_await refuse(tx, rx, "files-refused-receive");
        co_return;
      }
      if (!may_browse) {
        co_await refuse(tx, rx, "files-refused-browse");
        co_return;
      }
      auto job = [parent = mk->parent, name = mk->name]() {
        fs::path p = make_dir(parent, name);
        return std::pair<FileReply, Tail>(FileReply{mavu_proto::file_reply::Created{text_of(p)}}, std::monostate{});
      };
      auto got = co_await blocking_reply(tx, share, std::move(job));
      if (got) co_await answer(tx, got->first, got->second);
    } else if (auto* ab = std::get_if<fo::Abandon>(&op->op)) {
      abandon(ab->transfer_id);
      // There is no path to report, so success is a Created reply with an empty path.
      const FileReply created{mavu_proto::file_reply::Created{std::string()}};
      const Tail none{};
      co_await answer(tx, created, none);
    }
  }
}

}  // namespace mavu_host::files

// Closes the region opened at the top. It has to stay last, so that the coroutines above remain
// covered.
MAVU_GCC_IGNORE_END
