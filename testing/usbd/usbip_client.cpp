/*
 * Speaks the client side of USB/IP over a Unix or loopback TCP socket, with plain blocking writes.
 * A connection first lists devices or imports one; after an import, submit, control and unlink
 * send commands and next() reads the replies. The sequence number each command returns is what
 * ties a reply to it, and `in_` remembers the direction of each submit so that replies can be
 * parsed.
 */
#include "usbip_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace mavu_testing::usbd {

using namespace mavu_usbip;

UsbipClient UsbipClient::unix_path(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Copies one byte less than the field holds, so the zeroed last byte remains as the terminator.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // Saved first because close() may change errno.
    int err = errno;
    ::close(fd);
    throw std::runtime_error("connect " + path.string() + ": " + std::strerror(err));
  }
  return UsbipClient(conn::Conn::unix_stream(fd));
}

UsbipClient UsbipClient::tcp(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int err = errno;
    ::close(fd);
    throw std::runtime_error(std::string("connect: ") + std::strerror(err));
  }
  return UsbipClient(conn::Conn::tcp(fd));
}

std::vector<ExportedDevice> UsbipClient::devlist(uint16_t version) {
  conn_.write_all(OpHeader{version, OP_REQ_DEVLIST, 0}.encode());
  OpHeader h = OpHeader::read(conn_);
  if (h.code != OP_REP_DEVLIST) throw std::runtime_error("not a device list");
  auto n = conn_.read_n(4);
  // The count arrives in network byte order: 00 00 01 02 means 258 devices.
  uint32_t count = (uint32_t(n[0]) << 24) | (uint32_t(n[1]) << 16) | (uint32_t(n[2]) << 8) | n[3];
  std::vector<ExportedDevice> out;
  for (uint32_t i = 0; i < count; ++i) {
    auto rec = conn_.read_n(DEVICE_RECORD_SIZE);
    ExportedDevice d;
    d.device = UsbDevice::decode(rec.data());
    for (uint8_t k = 0; k < d.device.bNumInterfaces; ++k) {
      // Each interface takes four bytes on the wire, and the fourth is read but dropped; skipping
      // it would shift everything that follows.
      auto e = conn_.read_n(4);
      d.interfaces.push_back({e[0], e[1], e[2]});
    }
    out.push_back(std::move(d));
  }
  return out;
}

UsbipClient::Imported UsbipClient::import(const std::string& busid, uint16_t version) {
  Bytes req = OpHeader{version, OP_REQ_IMPORT, 0}.encode();
  // The bus id fills a fixed 32-byte field. Cutting it to 31 leaves room for at least one zero:
  // "1-2" is followed by 29 of them.
  std::string b = busid.substr(0, 31);
  req.insert(req.end(), b.begin(), b.end());
  req.insert(req.end(), 32 - b.size(), 0);
  conn_.write_all(req);
  OpHeader h = OpHeader::read(conn_);
  Imported out{h.status, std::nullopt};
  // A device record follows only on success, so reading one after a refusal would wait for bytes
  // that are not coming.
  if (h.status == 0) {
    auto rec = conn_.read_n(DEVICE_RECORD_SIZE);
    out.device = UsbDevice::decode(rec.data());
  }
  return out;
}

uint32_t UsbipClient::submit(uint32_t direction, uint32_t ep, int32_t length, std::vector<uint8_t> data,
                             std::array<uint8_t, 8> setup, uint32_t flags, int32_t packets) {
  CmdSubmit s;
  uint32_t seq = seq_++;
  s.header = Header{CMD_SUBMIT, seq, 0x10002, direction, ep};
  s.transfer_flags = flags;
  s.transfer_buffer_length = length;
  s.number_of_packets = packets;
  s.setup = setup;
  s.data = std::move(data);
  // Isochronous packets are 8 bytes each, laid end to end: three packets start at 0, 8 and 16.
  for (int32_t i = 0; i < packets; ++i) s.iso.push_back({static_cast<uint32_t>(i * 8), 8, 0, 0});
  // Noted before sending, so the direction is known by the time a reply can be read.
  in_[seq] = direction == DIR_IN;
  conn_.write_all(Pdu{std::move(s)}.encode());
  return seq;
}

uint32_t UsbipClient::control(const Setup& setup, std::vector<uint8_t> data) {
  const bool in = setup.request_type & 0x80;
  // An IN request takes its length from the setup packet, an OUT request from the data given.
  const int32_t length = in ? setup.length : static_cast<int32_t>(data.size());
  return submit(in ? DIR_IN : DIR_OUT, 0, length, std::move(data), setup.raw());
}

uint32_t UsbipClient::unlink(uint32_t target) {
  uint32_t seq = seq_++;
  conn_.write_all(Pdu{CmdUnlink{Header{CMD_UNLINK, seq, 0x10002, 0, 0}, target}}.encode());
  return seq;
}

void UsbipClient::send_raw(const std::vector<uint8_t>& bytes) { conn_.write_all(bytes); }

Pdu UsbipClient::next(std::chrono::milliseconds timeout) {
  conn_.set_read_timeout(timeout);
  // The reader asks whether a sequence number belongs to an IN submit, as the reply itself does
  // not settle whether data follows. Unlinks and unknown numbers count as not IN.
  return Pdu::read(conn_, [this](uint32_t seq) {
    auto it = in_.find(seq);
    return it != in_.end() && it->second;
  });
}

}  // namespace mavu_testing::usbd
