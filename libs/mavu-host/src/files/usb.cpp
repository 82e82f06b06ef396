// Refusing USB redirection.
#include "mavu_host/usb.hpp"

#include "mavu_base/log.hpp"
#include "mavu_net/framing.hpp"
#include "mavu_proto/usb.hpp"

namespace mavu_host::usb {

using mavu_proto::text::Text;

bool valid_busid(std::string_view busid) {
  if (busid.empty() || busid.size() > 31) return false;
  for (char ch : busid) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
              ch == '.' || ch == '_' || ch == ':';
    if (!ok) return false;
  }
  return true;
}

awaitable<void> refuse(mavu_net::quic::SendStream& tx, const Text& why) {
  std::string rendered = mavu_proto::text::render(why, mavu_proto::text::Lang::Peer);
  MAVU_INFO("mavu_host::usb", "usb redirection refused", {{"why", rendered}});
  try {
    const auto frame = mavu_proto::usb::encode_refused(why);
    co_await mavu_net::framing::send_frame(tx, frame);
  } catch (const std::exception&) {
    // The controller sees the stream end without a reply.
  }
  tx.finish();
}

awaitable<void> serve(mavu_net::quic::SendStream& tx, mavu_net::quic::RecvStream& rx, std::string busid,
                      bool view_only, std::chrono::steady_clock::duration prefetch_wait) {
  if (view_only) {
    Text t("usb-refused-view-only");
    try {
      const auto frame = mavu_proto::usb::encode_refused(t);
      co_await mavu_net::framing::send_frame(tx, frame);
    } catch (const std::exception&) {
    }
    tx.finish();
    co_return;
  }
  if (!valid_busid(busid)) {
    const Text bad("usb-bad-device");
    co_await refuse(tx, bad);
    co_return;
  }
  std::string outcome;
  bool got = false;
  try {
    auto msg = co_await mavu_net::framing::recv_msg<mavu_proto::usb::UsbPrefetch>(rx, prefetch_wait);
    if (msg) {
      got = true;
    } else {
      outcome = "end of stream";
    }
  } catch (const mavu_net::framing::ReadTimedOut&) {
    outcome = "timed out";
  } catch (const std::exception& e) {
    outcome = e.what();
  }
  if (!got) {
    MAVU_INFO("mavu_host::usb", "usb: no prefetch from the controller: " + outcome, {{"busid", busid}});
    const Text bad("usb-bad-device");
    co_await refuse(tx, bad);
    co_return;
  }
  const Text unsupported("usb-unsupported-host");
  co_await refuse(tx, unsupported);
}

}  // namespace mavu_host::usb
