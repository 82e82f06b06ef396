/*
 * Describes each message as a plain struct that converts to and from its wire bytes. A server
 * reads an OpHeader, for an import also the bus id, and answers with encode_rep_import or
 * encode_rep_devlist; after that both sides exchange Pdu values. The structs hold fields as sent:
 * lengths and counts are stored next to the vectors they describe, and whoever fills in a message
 * keeps the two in step.
 */
#pragma once
// The USB/IP protocol, version 1.1.1: the messages of the operation phase
// that a server reads and writes, and the request-phase messages in both
// directions. Integers are big-endian; the setup packet of a submit stays in
// its USB (little-endian) layout, never reordered.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mavu_usbip/conn.hpp"

namespace mavu_usbip {

using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t VERSION = 0x0111;
inline constexpr uint16_t OP_REQ_DEVLIST = 0x8005;
inline constexpr uint16_t OP_REP_DEVLIST = 0x0005;
inline constexpr uint16_t OP_REQ_IMPORT = 0x8003;
inline constexpr uint16_t OP_REP_IMPORT = 0x0003;

inline constexpr uint32_t CMD_SUBMIT = 1;
inline constexpr uint32_t CMD_UNLINK = 2;
inline constexpr uint32_t RET_SUBMIT = 3;
inline constexpr uint32_t RET_UNLINK = 4;
inline constexpr uint32_t DIR_OUT = 0;
inline constexpr uint32_t DIR_IN = 1;

// The largest data length accepted in either direction: 16777216 bytes pass, 16777217 are refused.
inline constexpr int32_t MAX_TRANSFER = 16 * 1024 * 1024;
// At 16 bytes a descriptor, this bounds one descriptor read to 65536 bytes.
inline constexpr int32_t MAX_ISO_PACKETS = 4096;
// 20 bytes of common Header and 28 whose meaning depends on the command.
inline constexpr std::size_t HEADER_SIZE = 48;
// 256 for the path, 32 for the bus id, three 32-bit numbers, three 16-bit numbers and six single
// bytes: 256 + 32 + 12 + 6 + 6 = 312.
inline constexpr std::size_t DEVICE_RECORD_SIZE = 312;
inline constexpr std::size_t IMPORT_BODY_SIZE = 32;

struct OpHeader {
  uint16_t version = VERSION;
  uint16_t code = 0;
  uint32_t status = 0;
  Bytes encode() const;
  static OpHeader decode(const uint8_t* p);  // 8 bytes
  static OpHeader read(conn::Conn& c);
  friend bool operator==(const OpHeader&, const OpHeader&) = default;
};

struct Header {
  uint32_t command = 0;
  uint32_t seqnum = 0;
  uint32_t devid = 0;
  uint32_t direction = 0;
  uint32_t ep = 0;
  static Header decode(const uint8_t* p);  // the first 20 bytes
  void encode(Bytes& out) const;
  friend bool operator==(const Header&, const Header&) = default;
};

// A decoded view of the eight setup bytes. CmdSubmit keeps the raw array, and of() and raw()
// convert between the two without loss.
struct Setup {
  uint8_t request_type = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  static Setup of(const std::array<uint8_t, 8>& raw);
  std::array<uint8_t, 8> raw() const;
};

struct IsoPacket {
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t actual_length = 0;
  int32_t status = 0;
  Bytes encode() const;
  friend bool operator==(const IsoPacket&, const IsoPacket&) = default;
};

// After a read, `data` is filled only for DIR_OUT; for other directions transfer_buffer_length is
// just the size asked for. `iso` stays empty when number_of_packets is zero or negative.
struct CmdSubmit {
  Header header;
  uint32_t transfer_flags = 0;
  int32_t transfer_buffer_length = 0;
  int32_t start_frame = 0;
  int32_t number_of_packets = 0;
  int32_t interval = 0;
  std::array<uint8_t, 8> setup{};
  Bytes data;
  std::vector<IsoPacket> iso;
  friend bool operator==(const CmdSubmit&, const CmdSubmit&) = default;
};

// The wire does not say whether data follows, so `data` may be empty after a read while
// actual_length is not zero.
struct RetSubmit {
  Header header;
  int32_t status = 0;
  int32_t actual_length = 0;
  int32_t start_frame = 0;
  int32_t number_of_packets = 0;
  int32_t error_count = 0;
  Bytes data;
  std::vector<IsoPacket> iso;
  friend bool operator==(const RetSubmit&, const RetSubmit&) = default;
};

struct CmdUnlink {
  Header header;
  uint32_t unlink_seqnum = 0;
  friend bool operator==(const CmdUnlink&, const CmdUnlink&) = default;
};

struct RetUnlink {
  Header header;
  int32_t status = 0;
  friend bool operator==(const RetUnlink&, const RetUnlink&) = default;
};

// Whether a RET_SUBMIT with this sequence number carries data (a client knows
// from its own request; a server never expects replies).
using HasData = std::function<bool(uint32_t seqnum)>;

// The variant chosen and header.command must agree: encode() writes the command as stored, while
// read() picks the variant from it.
struct Pdu {
  std::variant<CmdSubmit, RetSubmit, CmdUnlink, RetUnlink> msg;
  static Pdu read(conn::Conn& c, const HasData& has_data);
  Bytes encode() const;
  const Header& header() const;
  // A debug rendering: the variant's name and its fields (data as a length).
  std::string debug() const;
  friend bool operator==(const Pdu&, const Pdu&) = default;
};

struct UsbDevice {
  std::string path;
  std::string busid;
  uint32_t busnum = 0;
  uint32_t devnum = 0;
  uint32_t speed = 0;
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
  uint16_t bcdDevice = 0;
  uint8_t bDeviceClass = 0;
  uint8_t bDeviceSubClass = 0;
  uint8_t bDeviceProtocol = 0;
  uint8_t bConfigurationValue = 0;
  uint8_t bNumConfigurations = 0;
  uint8_t bNumInterfaces = 0;
  Bytes encode() const;  // the 312-byte record; texts cut to their fields
  // `p` must point to at least DEVICE_RECORD_SIZE readable bytes, since no length is passed.
  static UsbDevice decode(const uint8_t* p);
  friend bool operator==(const UsbDevice&, const UsbDevice&) = default;
};

struct UsbInterface {
  uint8_t cls = 0;
  uint8_t subclass = 0;
  uint8_t protocol = 0;
  friend bool operator==(const UsbInterface&, const UsbInterface&) = default;
};

struct ExportedDevice {
  UsbDevice device;
  std::vector<UsbInterface> interfaces;
  friend bool operator==(const ExportedDevice&, const ExportedDevice&) = default;
};

std::vector<uint8_t> read_n(conn::Conn& c, std::size_t n);
std::vector<IsoPacket> read_iso(conn::Conn& c, int32_t count);
std::string read_import_body(conn::Conn& c);
Bytes encode_rep_import(uint32_t status, const UsbDevice* device);
Bytes encode_rep_devlist(const std::vector<ExportedDevice>& devices);

}  // namespace mavu_usbip
