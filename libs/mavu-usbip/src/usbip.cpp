/*
 * Converts the protocol's structs to and from bytes with a few big-endian helpers, and builds the
 * JSON for device lists. Pdu::read takes a fixed 48-byte block, picks the message from its
 * command, then reads the data and the isochronous descriptors, in that order; Pdu::encode writes
 * the same layout back. Lengths and counts from the peer are checked before they size a buffer.
 * The reads throw IoError, and the stream is then left wherever reading stopped, with no attempt
 * to find the next message.
 */
#include "mavu_usbip/usbip.hpp"

#include <cstring>
#include <sstream>

#include "mavu_base/utf8.hpp"
#include "mavu_usbip/client.hpp"

namespace mavu_usbip {
namespace {

// Each byte is widened before the shift, because a top byte of 0x80 or more would not fit a signed
// int after moving 24 bits. The bytes 00 01 00 02 give 0x10002.
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// Reads the same four bytes as two's complement: FF FF FF FF is -1.
int32_t sbe32(const uint8_t* p) { return static_cast<int32_t>(be32(p)); }

void put32(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void put16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void puts32(Bytes& out, int32_t v) { put32(out, static_cast<uint32_t>(v)); }

// At most field-1 bytes of the text, then zeros up to the field's size.
void put_text(Bytes& out, const std::string& s, std::size_t field) {
  // `field` must be at least 1, or the subtraction wraps. One byte is held back so the field
  // always ends in a zero: 300 characters into 256 keep 255. The cut counts bytes, so it can split
  // a multi-byte character.
  std::size_t n = std::min(s.size(), field - 1);
  out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
  out.insert(out.end(), field - n, 0);
}

// Stops at the first zero or at the end of the field, so a text that fills the field without a
// terminator is read whole and nothing beyond it is touched.
std::string text_of(const uint8_t* p, std::size_t field) {
  std::size_t n = 0;
  while (n < field && p[n] != 0) ++n;
  return mavu_base::utf8::lossy(std::string_view(reinterpret_cast<const char*>(p), n));
}

std::string hex(uint32_t v) {
  std::ostringstream o;
  o << "0x" << std::hex << v;
  return o.str();
}

}  // namespace

Bytes OpHeader::encode() const {
  Bytes out;
  put16(out, version);
  put16(out, code);
  put32(out, status);
  return out;
}

// `p` must have 8 readable bytes: version at 0, code at 2, status at 4.
OpHeader OpHeader::decode(const uint8_t* p) { return OpHeader{be16(p), be16(p + 2), be32(p + 4)}; }

// Neither the version nor the code is checked here; that is left to the caller.
OpHeader OpHeader::read(conn::Conn& c) {
  uint8_t b[8];
  c.read_exact(b);
  return decode(b);
}

Header Header::decode(const uint8_t* p) {
  return Header{be32(p), be32(p + 4), be32(p + 8), be32(p + 12), be32(p + 16)};
}

void Header::encode(Bytes& out) const {
  put32(out, command);
  put32(out, seqnum);
  put32(out, devid);
  put32(out, direction);
  put32(out, ep);
}

// The one place that reads low byte first: r[2] = 0x34 and r[3] = 0x12 give the value 0x1234.
Setup Setup::of(const std::array<uint8_t, 8>& r) {
  return Setup{r[0], r[1], uint16_t(r[2] | (r[3] << 8)), uint16_t(r[4] | (r[5] << 8)), uint16_t(r[6] | (r[7] << 8))};
}

std::array<uint8_t, 8> Setup::raw() const {
  return {request_type, request, uint8_t(value), uint8_t(value >> 8), uint8_t(index), uint8_t(index >> 8),
          uint8_t(length), uint8_t(length >> 8)};
}

Bytes IsoPacket::encode() const {
  Bytes out;
  put32(out, offset);
  put32(out, length);
  put32(out, actual_length);
  puts32(out, status);
  return out;
}

std::vector<uint8_t> read_n(conn::Conn& c, std::size_t n) { return c.read_n(n); }

std::vector<IsoPacket> read_iso(conn::Conn& c, int32_t count) {
  std::vector<IsoPacket> out;
  // Zero or a negative count, such as the -1 of a transfer that is not isochronous, means no
  // descriptors and reads nothing.
  if (count <= 0) return out;
  // Refused before the read, so an oversized count neither allocates memory nor consumes bytes.
  // The limit also keeps `i * 16` below well within int.
  if (count > MAX_ISO_PACKETS) throw IoError::invalid_data("iso packet count");
  Bytes raw = c.read_n(static_cast<std::size_t>(count) * 16);
  out.reserve(static_cast<std::size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* p = raw.data() + i * 16;
    out.push_back(IsoPacket{be32(p), be32(p + 4), be32(p + 8), sbe32(p + 12)});
  }
  return out;
}

std::string read_import_body(conn::Conn& c) {
  uint8_t b[IMPORT_BODY_SIZE];
  c.read_exact(b);
  return text_of(b, IMPORT_BODY_SIZE);
}

// Returns one whole message or throws. `has_data` is asked only for RET_SUBMIT, and an empty
// function counts as no.
Pdu Pdu::read(conn::Conn& c, const HasData& has_data) {
  uint8_t b[HEADER_SIZE];
  c.read_exact(b);
  // The first 20 bytes are common to all four messages; offsets from 20 on are read according to
  // the command.
  Header h = Header::decode(b);
  switch (h.command) {
    case CMD_SUBMIT: {
      CmdSubmit m;
      m.header = h;
      m.transfer_flags = be32(b + 20);
      m.transfer_buffer_length = sbe32(b + 24);
      // Checked before anything else is read, so nothing is allocated for it.
      if (m.transfer_buffer_length < 0 || m.transfer_buffer_length > MAX_TRANSFER) {
        throw IoError::invalid_data("transfer length");
      }
      m.start_frame = sbe32(b + 28);
      m.number_of_packets = sbe32(b + 32);
      m.interval = sbe32(b + 36);
      std::memcpy(m.setup.data(), b + 40, 8);
      // Only an OUT submit carries its data. With direction 1 and a length of 512 nothing is read
      // here, because the bytes that follow are descriptors or the next message.
      if (h.direction == DIR_OUT) m.data = c.read_n(static_cast<std::size_t>(m.transfer_buffer_length));
      m.iso = read_iso(c, m.number_of_packets);
      return Pdu{std::move(m)};
    }
    case CMD_UNLINK:
      // The target's number sits at offset 20; the 24 bytes after it are ignored.
      return Pdu{CmdUnlink{h, be32(b + 20)}};
    case RET_SUBMIT: {
      RetSubmit m;
      m.header = h;
      m.status = sbe32(b + 20);
      m.actual_length = sbe32(b + 24);
      // Applies even when no data is expected, so a reply with an impossible length fails instead
      // of being passed on.
      if (m.actual_length < 0 || m.actual_length > MAX_TRANSFER) throw IoError::invalid_data("actual length");
      m.start_frame = sbe32(b + 28);
      m.number_of_packets = sbe32(b + 32);
      m.error_count = sbe32(b + 36);
      // A wrong answer from the predicate shifts the stream: data left unread would be taken for
      // descriptors or the next header.
      if (has_data && has_data(h.seqnum)) m.data = c.read_n(static_cast<std::size_t>(m.actual_length));
      m.iso = read_iso(c, m.number_of_packets);
      return Pdu{std::move(m)};
    }
    case RET_UNLINK:
      return Pdu{RetUnlink{h, sbe32(b + 20)}};
    default:
      // The 48 bytes are already consumed, and the length of an unknown message cannot be told, so
      // reading cannot simply go on after this.
      throw IoError::invalid_data("unknown command " + hex(h.command));
  }
}

const Header& Pdu::header() const {
  // The lambda names its return type so that it yields a reference into this Pdu; a deduced one
  // would be a copy, gone before the caller could use it. The reference lives as long as the Pdu's
  // current message.
  return std::visit([](const auto& m) -> const Header& { return m.header; }, msg);
}

Bytes Pdu::encode() const {
  Bytes out;
  // Enough for a message without data or descriptors; the others make the vector grow.
  out.reserve(HEADER_SIZE);
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        m.header.encode(out);
        // Chosen at compile time, since each branch uses members the other message types lack.
        if constexpr (std::is_same_v<T, CmdSubmit>) {
          put32(out, m.transfer_flags);
          // Written as stored, not taken from data.size(). A length that disagrees with the data
          // makes the reader lose its place in the stream.
          puts32(out, m.transfer_buffer_length);
          puts32(out, m.start_frame);
          puts32(out, m.number_of_packets);
          puts32(out, m.interval);
          out.insert(out.end(), m.setup.begin(), m.setup.end());
          // The same test as in Pdu::read, so data set on an IN submit is left off the wire.
          if (m.header.direction == DIR_OUT) out.insert(out.end(), m.data.begin(), m.data.end());
          for (const auto& p : m.iso) {
            Bytes e = p.encode();
            out.insert(out.end(), e.begin(), e.end());
          }
        } else if constexpr (std::is_same_v<T, RetSubmit>) {
          puts32(out, m.status);
          puts32(out, m.actual_length);
          puts32(out, m.start_frame);
          puts32(out, m.number_of_packets);
          puts32(out, m.error_count);
          out.insert(out.end(), 8, 0);  // the setup field of a reply
          // Written whatever the header's direction says, so the builder of a reply leaves `data`
          // empty when the peer expects none.
          out.insert(out.end(), m.data.begin(), m.data.end());
          for (const auto& p : m.iso) {
            Bytes e = p.encode();
            out.insert(out.end(), e.begin(), e.end());
          }
        } else if constexpr (std::is_same_v<T, CmdUnlink>) {
          put32(out, m.unlink_seqnum);
          // Pads to the fixed size: 20 + 4 + 24 = 48.
          out.insert(out.end(), 24, 0);
        } else {
          puts32(out, m.status);
          out.insert(out.end(), 24, 0);
        }
      },
      msg);
  return out;
}

std::string Pdu::debug() const {
  std::ostringstream o;
  auto hdr = [&](const Header& h) {
    o << "header: Header { command: " << h.command << ", seqnum: " << h.seqnum << ", devid: " << h.devid
      << ", direction: " << h.direction << ", ep: " << h.ep << " }";
  };
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, CmdSubmit>) {
          o << "CmdSubmit { ";
          hdr(m.header);
          // Data appears only as its size, which keeps the text short even for a 16 MiB transfer.
          // The start frame, interval, setup bytes and descriptors are left out.
          o << ", transfer_flags: " << m.transfer_flags << ", transfer_buffer_length: " << m.transfer_buffer_length
            << ", number_of_packets: " << m.number_of_packets << ", data: " << m.data.size() << " bytes }";
        } else if constexpr (std::is_same_v<T, RetSubmit>) {
          o << "RetSubmit { ";
          hdr(m.header);
          o << ", status: " << m.status << ", actual_length: " << m.actual_length << ", data: " << m.data.size()
            << " bytes }";
        } else if constexpr (std::is_same_v<T, CmdUnlink>) {
          o << "CmdUnlink { ";
          hdr(m.header);
          o << ", unlink_seqnum: " << m.unlink_seqnum << " }";
        } else {
          o << "RetUnlink { ";
          hdr(m.header);
          o << ", status: " << m.status << " }";
        }
      },
      msg);
  return o.str();
}

// The order of these calls is the record's layout and must match the offsets in decode().
Bytes UsbDevice::encode() const {
  Bytes out;
  out.reserve(DEVICE_RECORD_SIZE);
  put_text(out, path, 256);
  put_text(out, busid, 32);
  put32(out, busnum);
  put32(out, devnum);
  put32(out, speed);
  put16(out, idVendor);
  put16(out, idProduct);
  put16(out, bcdDevice);
  for (uint8_t v : {bDeviceClass, bDeviceSubClass, bDeviceProtocol, bConfigurationValue, bNumConfigurations,
                    bNumInterfaces}) {
    out.push_back(v);
  }
  return out;
}

// The offsets are running sums of the field sizes: the numbers start at 256 + 32 = 288, the 16-bit
// ids at 288 + 12 = 300, the single bytes at 306. The last one, 311, ends the 312-byte record.
UsbDevice UsbDevice::decode(const uint8_t* p) {
  UsbDevice d;
  d.path = text_of(p, 256);
  d.busid = text_of(p + 256, 32);
  d.busnum = be32(p + 288);
  d.devnum = be32(p + 292);
  d.speed = be32(p + 296);
  d.idVendor = be16(p + 300);
  d.idProduct = be16(p + 302);
  d.bcdDevice = be16(p + 304);
  d.bDeviceClass = p[306];
  d.bDeviceSubClass = p[307];
  d.bDeviceProtocol = p[308];
  d.bConfigurationValue = p[309];
  d.bNumConfigurations = p[310];
  d.bNumInterfaces = p[311];
  return d;
}

Bytes encode_rep_import(uint32_t status, const UsbDevice* device) {
  Bytes out = OpHeader{VERSION, OP_REP_IMPORT, status}.encode();
  // A failure is the 8-byte header alone; success with a device is 8 + 312 = 320 bytes.
  if (status == 0 && device) {
    Bytes rec = device->encode();
    out.insert(out.end(), rec.begin(), rec.end());
  }
  return out;
}

Bytes encode_rep_devlist(const std::vector<ExportedDevice>& devices) {
  Bytes out = OpHeader{VERSION, OP_REP_DEVLIST, 0}.encode();
  // The number of devices follows the 8-byte header, so the first record starts at byte 12.
  put32(out, static_cast<uint32_t>(devices.size()));
  for (const auto& d : devices) {
    // A copy, because the interface count is replaced below and the caller's device must stay as
    // it is.
    UsbDevice rec = d.device;
    // The count of the entries that follow, so a client can always walk the list.
    rec.bNumInterfaces = static_cast<uint8_t>(d.interfaces.size() % 256);
    Bytes r = rec.encode();
    out.insert(out.end(), r.begin(), r.end());
    for (const auto& i : d.interfaces) {
      out.push_back(i.cls);
      out.push_back(i.subclass);
      out.push_back(i.protocol);
      // A padding byte that makes each interface entry four bytes long.
      out.push_back(0);
    }
  }
  return out;
}

}  // namespace mavu_usbip

namespace mavu_usbip::client {

// Clients get the members in the order they are assigned here, so a new key changes the output at
// the place where it is inserted.
mavu_base::json::Json DeviceInfo::to_json() const {
  using mavu_base::json::Json;
  Json o = Json::object();
  o["busid"] = busid;
  o["vid"] = vid;
  o["pid"] = pid;
  // An absent text becomes null and its key stays, so the set of keys is the same for each device.
  o["manufacturer"] = mavu_base::json::or_null(manufacturer);
  o["product"] = mavu_base::json::or_null(product);
  o["serial"] = mavu_base::json::or_null(serial);
  o["class"] = cls;
  Json ifs = Json::array();
  for (uint8_t c : interfaces) ifs.push_back(c);
  o["interfaces"] = ifs;
  Json tr = Json::array();
  for (const auto& t : triplets) tr.push_back(Json::array({t[0], t[1], t[2]}));
  o["triplets"] = tr;
  o["speed"] = speed;
  o["captured_by_us"] = captured_by_us;
  o["exportable"] = exportable;
  return o;
}

mavu_base::json::Json to_json(const std::vector<DeviceInfo>& list) {
  // Starts as an array, so an empty list gives [] and not null.
  mavu_base::json::Json a = mavu_base::json::Json::array();
  for (const auto& d : list) a.push_back(d.to_json());
  return a;
}

}  // namespace mavu_usbip::client
