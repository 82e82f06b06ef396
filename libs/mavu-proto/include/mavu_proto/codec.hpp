#pragma once
// The compact binary encoding of peer messages and the length-prefixed frame.
//
// A message type is declared once; encoding and decoding follow from the
// declaration:
//   struct TimeProbe { uint64_t t; MAVU_FIELDS(t) };          // record, fields in wire order
//   using SessionMsg = std::variant<Hello, ..., TimeProbe>;    // enum: alternative index = wire index
//   enum class Kind : uint32_t { A, B, C };  MAVU_ENUM(Kind, 3) // field-less enum
// Integer widths are the C++ types: uint8_t/int8_t/bool raw bytes, wider
// integers varints (signed ones zigzag), float little-endian IEEE,
// std::string UTF-8 text, std::vector<uint8_t> byte strings, std::vector<T>
// sequences, std::array<uint8_t, N> fixed arrays, std::optional<T> options,
// std::pair/std::tuple tuples, Box<T> for recursive types. A type with its
// own layout specialises mavu_proto::Codec<T>.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "mavu_base/error.hpp"

namespace mavu_proto {

using Bytes = std::vector<uint8_t>;

enum class DecodeErrorKind {
  EndOfData,
  InvalidVarint,
  InvalidBool,
  InvalidUtf8,
  InvalidOptionTag,
  InvalidValue,
};

const char* decode_error_text(DecodeErrorKind kind);

class DecodeError : public mavu_base::Error {
 public:
  explicit DecodeError(DecodeErrorKind kind);
  DecodeError(DecodeErrorKind kind, std::string detail);
  DecodeErrorKind kind() const noexcept { return kind_; }

 private:
  DecodeErrorKind kind_;
};

[[noreturn]] void throw_decode(DecodeErrorKind kind);

bool valid_utf8(const uint8_t* p, size_t n);

// An owning pointer with value semantics, for recursive message types.
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT: implicit on purpose
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

 private:
  std::unique_ptr<T> p_;  // never null except after a move
};

// ---- sinks: one pass measures, the second writes into the exact-size buffer

struct SizeSink {
  size_t n = 0;
  void put(uint8_t) { ++n; }
  void put(const void*, size_t len) { n += len; }
  void varint(uint64_t v) {
    n += 1;
    while (v >= 0x80) {
      v >>= 7;
      ++n;
    }
  }
};

struct PtrSink {
  uint8_t* p;
  void put(uint8_t b) { *p++ = b; }
  void put(const void* src, size_t len) {
    if (len) std::memcpy(p, src, len);
    p += len;
  }
  void varint(uint64_t v) {
    while (v >= 0x80) {
      *p++ = static_cast<uint8_t>(v) | 0x80;
      v >>= 7;
    }
    *p++ = static_cast<uint8_t>(v);
  }
};

// ---- reader

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  explicit Reader(std::span<const uint8_t> s) : Reader(s.data(), s.size()) {}

  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t* pos() const { return p_; }

  uint8_t byte() {
    if (p_ == end_) throw_decode(DecodeErrorKind::EndOfData);
    return *p_++;
  }
  const uint8_t* take(size_t n) {
    if (remaining() < n) throw_decode(DecodeErrorKind::EndOfData);
    const uint8_t* s = p_;
    p_ += n;
    return s;
  }
  // Unsigned varint of at most max_bytes bytes whose last byte may hold at
  // most last_max.
  uint64_t varint(unsigned max_bytes, uint8_t last_max) {
    uint64_t v = 0;
    for (unsigned i = 0; i < max_bytes; ++i) {
      if (p_ == end_) throw_decode(DecodeErrorKind::EndOfData);
      uint8_t b = *p_++;
      if (i + 1 == max_bytes) {
        if (b > last_max) throw_decode(DecodeErrorKind::InvalidVarint);
        return v | (static_cast<uint64_t>(b) << (7 * i));
      }
      v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
      if (!(b & 0x80)) return v;
    }
    throw_decode(DecodeErrorKind::InvalidVarint);
  }
  uint64_t length() { return varint(10, 0x01); }

  // Recursion guard for Box: a hostile frame must not exhaust the stack.
  static constexpr unsigned kMaxDepth = 256;
  void enter() {
    if (++depth_ > kMaxDepth) throw DecodeError(DecodeErrorKind::InvalidValue, "nesting too deep");
  }
  void leave() { --depth_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  unsigned depth_ = 0;
};

// ---- declaration helpers

#define MAVU_FIELDS(...)                                            \
  auto mavu_fields() { return std::tie(__VA_ARGS__); }              \
  auto mavu_fields() const { return std::tie(__VA_ARGS__); }

// Field-less enums carry their variant count for the decoder's range check.
#define MAVU_ENUM(Type, Count) \
  [[maybe_unused]] constexpr uint32_t mavu_enum_count(Type) { return (Count); }

template <class T>
struct Codec;  // primary: records and enums below

namespace detail {
template <class T>
concept HasFields = requires(T& t) { t.mavu_fields(); };
template <class T>
concept CountedEnum = std::is_enum_v<T> && requires(T t) { mavu_enum_count(t); };
template <class T>
struct IsVariant : std::false_type {};
template <class... A>
struct IsVariant<std::variant<A...>> : std::true_type {};
template <class T>
struct IsTuple : std::false_type {};
template <class... A>
struct IsTuple<std::tuple<A...>> : std::true_type {};
template <class A, class B>
struct IsTuple<std::pair<A, B>> : std::true_type {};
}  // namespace detail

template <class T, class S>
inline void write_value(S& s, const T& v) {
  Codec<T>::write(s, v);
}
template <class T>
inline void read_value(Reader& r, T& v) {
  Codec<T>::read(r, v);
}

// ---- scalars

template <>
struct Codec<bool> {
  template <class S>
  static void write(S& s, bool v) { s.put(static_cast<uint8_t>(v ? 1 : 0)); }
  static void read(Reader& r, bool& v) {
    uint8_t b = r.byte();
    if (b > 1) throw_decode(DecodeErrorKind::InvalidBool);
    v = b == 1;
  }
};
template <>
struct Codec<uint8_t> {
  template <class S>
  static void write(S& s, uint8_t v) { s.put(v); }
  static void read(Reader& r, uint8_t& v) { v = r.byte(); }
};
template <>
struct Codec<int8_t> {
  template <class S>
  static void write(S& s, int8_t v) { s.put(static_cast<uint8_t>(v)); }
  static void read(Reader& r, int8_t& v) { v = static_cast<int8_t>(r.byte()); }
};

namespace detail {
template <class U>
constexpr unsigned varint_max_bytes() { return (sizeof(U) * 8 + 6) / 7; }
template <class U>
constexpr uint8_t varint_last_max() {
  constexpr unsigned bits = sizeof(U) * 8;
  constexpr unsigned used = 7 * (varint_max_bytes<U>() - 1);
  return static_cast<uint8_t>((1u << (bits - used)) - 1);
}
}  // namespace detail

template <class U>
  requires(std::is_same_v<U, uint16_t> || std::is_same_v<U, uint32_t> || std::is_same_v<U, uint64_t>)
struct Codec<U> {
  template <class S>
  static void write(S& s, U v) { s.varint(v); }
  static void read(Reader& r, U& v) {
    v = static_cast<U>(r.varint(detail::varint_max_bytes<U>(), detail::varint_last_max<U>()));
  }
};

template <class I>
  requires(std::is_same_v<I, int16_t> || std::is_same_v<I, int32_t> || std::is_same_v<I, int64_t>)
struct Codec<I> {
  using U = std::make_unsigned_t<I>;
  template <class S>
  static void write(S& s, I v) {
    U z = (static_cast<U>(v) << 1) ^ static_cast<U>(v >> (sizeof(I) * 8 - 1));
    s.varint(z);
  }
  static void read(Reader& r, I& v) {
    U u;
    Codec<U>::read(r, u);
    v = static_cast<I>((u >> 1) ^ (~(u & 1) + 1));
  }
};

template <>
struct Codec<float> {
  template <class S>
  static void write(S& s, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    uint8_t b[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    s.put(b, 4);
  }
  static void read(Reader& r, float& v) {
    const uint8_t* b = r.take(4);
    uint32_t bits = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    std::memcpy(&v, &bits, 4);
  }
};

// ---- strings, bytes, sequences, arrays, options, tuples

template <>
struct Codec<std::string> {
  template <class S>
  static void write(S& s, const std::string& v) {
    s.varint(v.size());
    s.put(v.data(), v.size());
  }
  static void read(Reader& r, std::string& v) {
    uint64_t n = r.length();
    if (n > r.remaining()) throw_decode(DecodeErrorKind::EndOfData);
    const uint8_t* p = r.take(static_cast<size_t>(n));
    if (!valid_utf8(p, static_cast<size_t>(n))) throw_decode(DecodeErrorKind::InvalidUtf8);
    v.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  }
};

template <>
struct Codec<Bytes> {
  template <class S>
  static void write(S& s, const Bytes& v) {
    s.varint(v.size());
    s.put(v.data(), v.size());
  }
  static void read(Reader& r, Bytes& v) {
    uint64_t n = r.length();
    if (n > r.remaining()) throw_decode(DecodeErrorKind::EndOfData);
    const uint8_t* p = r.take(static_cast<size_t>(n));
    v.assign(p, p + n);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  template <class S>
  static void write(S& s, const std::vector<T>& v) {
    s.varint(v.size());
    for (const auto& e : v) write_value(s, e);
  }
  static void read(Reader& r, std::vector<T>& v) {
    uint64_t n = r.length();
    v.clear();
    // A declared count is not trusted for allocation.
    if (n <= r.remaining()) {
      constexpr size_t cap = (1u << 20) / (sizeof(T) ? sizeof(T) : 1);
      v.reserve(static_cast<size_t>(n < cap ? n : cap));
    }
    for (uint64_t i = 0; i < n; ++i) {
      T e{};
      read_value(r, e);
      v.push_back(std::move(e));
    }
  }
};

template <size_t N>
struct Codec<std::array<uint8_t, N>> {
  template <class S>
  static void write(S& s, const std::array<uint8_t, N>& v) { s.put(v.data(), N); }
  static void read(Reader& r, std::array<uint8_t, N>& v) { std::memcpy(v.data(), r.take(N), N); }
};

template <class T, size_t N>
  requires(!std::is_same_v<T, uint8_t>)
struct Codec<std::array<T, N>> {
  template <class S>
  static void write(S& s, const std::array<T, N>& v) {
    for (const auto& e : v) write_value(s, e);
  }
  static void read(Reader& r, std::array<T, N>& v) {
    for (auto& e : v) read_value(r, e);
  }
};

template <class T>
struct Codec<std::optional<T>> {
  template <class S>
  static void write(S& s, const std::optional<T>& v) {
    s.put(static_cast<uint8_t>(v ? 1 : 0));
    if (v) write_value(s, *v);
  }
  static void read(Reader& r, std::optional<T>& v) {
    uint8_t tag = r.byte();
    if (tag == 0) {
      v.reset();
    } else if (tag == 1) {
      T e{};
      read_value(r, e);
      v = std::move(e);
    } else {
      throw_decode(DecodeErrorKind::InvalidOptionTag);
    }
  }
};

template <class T>
struct Codec<Box<T>> {
  template <class S>
  static void write(S& s, const Box<T>& v) { write_value(s, *v); }
  static void read(Reader& r, Box<T>& v) {
    r.enter();
    read_value(r, *v);
    r.leave();
  }
};

template <class T>
  requires detail::IsTuple<T>::value
struct Codec<T> {
  template <class S>
  static void write(S& s, const T& v) {
    std::apply([&](const auto&... e) { (write_value(s, e), ...); }, v);
  }
  static void read(Reader& r, T& v) {
    std::apply([&](auto&... e) { (read_value(r, e), ...); }, v);
  }
};

// ---- enums with fields: std::variant, alternative index = wire index

namespace detail {
template <class V, size_t I>
void read_alt(Reader& r, V& v) {
  std::variant_alternative_t<I, V> alt{};
  read_value(r, alt);
  v.template emplace<I>(std::move(alt));
}
template <class V, size_t... I>
void read_alternative(Reader& r, V& v, uint32_t idx, std::index_sequence<I...>) {
  using Fn = void (*)(Reader&, V&);
  static constexpr Fn table[] = {&read_alt<V, I>...};
  table[idx](r, v);
}
}  // namespace detail

template <class... A>
struct Codec<std::variant<A...>> {
  using V = std::variant<A...>;
  template <class S>
  static void write(S& s, const V& v) {
    s.varint(static_cast<uint32_t>(v.index()));
    std::visit([&](const auto& alt) { write_value(s, alt); }, v);
  }
  static void read(Reader& r, V& v) {
    uint32_t idx;
    Codec<uint32_t>::read(r, idx);
    if (idx >= sizeof...(A)) throw_decode(DecodeErrorKind::InvalidValue);
    detail::read_alternative(r, v, idx, std::index_sequence_for<A...>{});
  }
};

// ---- records and field-less enums

template <class T>
struct Codec {
  template <class S>
  static void write(S& s, const T& v) {
    if constexpr (detail::CountedEnum<T>) {
      s.varint(static_cast<uint32_t>(v));
    } else if constexpr (detail::HasFields<T>) {
      std::apply([&](const auto&... f) { (write_value(s, f), ...); }, v.mavu_fields());
    } else {
      static_assert(std::is_empty_v<T>, "declare the fields with MAVU_FIELDS or specialise Codec");
    }
  }
  static void read(Reader& r, T& v) {
    if constexpr (detail::CountedEnum<T>) {
      uint32_t idx;
      Codec<uint32_t>::read(r, idx);
      if (idx >= mavu_enum_count(T{})) throw_decode(DecodeErrorKind::InvalidValue);
      v = static_cast<T>(idx);
    } else if constexpr (detail::HasFields<T>) {
      std::apply([&](auto&... f) { (read_value(r, f), ...); }, v.mavu_fields());
    } else {
      static_assert(std::is_empty_v<T>, "declare the fields with MAVU_FIELDS or specialise Codec");
    }
  }
};

// ---- whole values and frames

// Encoded size of one value, without a frame header.
template <class T>
size_t encoded_size(const T& v) {
  SizeSink s;
  write_value(s, v);
  return s.n;
}

// The encoded value alone (a frame body without the header, or a tail).
template <class T>
Bytes encode_value(const T& v) {
  Bytes out(encoded_size(v));
  PtrSink s{out.data()};
  write_value(s, v);
  return out;
}

namespace detail {
inline void put_frame_len(uint8_t* p, size_t len) {
  uint32_t n = static_cast<uint32_t>(len);
  p[0] = uint8_t(n);
  p[1] = uint8_t(n >> 8);
  p[2] = uint8_t(n >> 16);
  p[3] = uint8_t(n >> 24);
}
[[noreturn]] void frame_too_large(size_t len);
}  // namespace detail

inline constexpr size_t kFrameHeader = 4;

// A complete frame: 32-bit little-endian body length, then the body.
template <class T>
Bytes encode(const T& msg) {
  size_t body = encoded_size(msg);
  if (body > UINT32_MAX) detail::frame_too_large(body);
  Bytes out(kFrameHeader + body);
  detail::put_frame_len(out.data(), body);
  PtrSink s{out.data() + kFrameHeader};
  write_value(s, msg);
  return out;
}

// A frame whose body is the message followed by the tail value.
template <class T, class U>
Bytes encode_with(const T& msg, const U& tail) {
  size_t a = encoded_size(msg);
  size_t b = encoded_size(tail);
  if (a + b > UINT32_MAX) detail::frame_too_large(a + b);
  Bytes out(kFrameHeader + a + b);
  detail::put_frame_len(out.data(), a + b);
  PtrSink s{out.data() + kFrameHeader};
  write_value(s, msg);
  write_value(s, tail);
  return out;
}

// The undecoded bytes that followed a message in its frame body.
class Tail {
 public:
  Tail() = default;
  explicit Tail(Bytes b) : bytes_(std::move(b)) {}
  bool empty() const { return bytes_.empty(); }
  const Bytes& bytes() const { return bytes_; }

  // The value at the start of the tail; absent when the tail is empty or
  // does not decode as T. Bytes after it are ignored.
  template <class T>
  std::optional<T> get() const {
    if (bytes_.empty()) return std::nullopt;
    try {
      Reader r(bytes_.data(), bytes_.size());
      T v{};
      read_value(r, v);
      return v;
    } catch (const DecodeError&) {
      return std::nullopt;
    }
  }

  friend bool operator==(const Tail&, const Tail&) = default;

 private:
  Bytes bytes_;
};

template <class T>
struct Decoded {
  T msg;
  Tail tail;
};

// Decodes one message from the start of a frame body; the rest is the tail.
template <class T>
Decoded<T> decode_tail(std::span<const uint8_t> body) {
  Reader r(body);
  Decoded<T> d{};
  read_value(r, d.msg);
  if (r.remaining()) d.tail = Tail(Bytes(r.pos(), r.pos() + r.remaining()));
  return d;
}

// Decodes one message and drops whatever follows it.
template <class T>
T decode(std::span<const uint8_t> body) {
  Reader r(body);
  T v{};
  read_value(r, v);
  return v;
}

}  // namespace mavu_proto
