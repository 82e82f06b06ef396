/*
 * Masks an e-mail address by keeping the first character of the local part and everything from the
 * first @ on: a local part "anna" becomes "a***", and text without an @ becomes "***" alone.
 */
#include "mavu_account/account.hpp"

namespace mavu_account {

namespace {
// Bytes of the UTF-8 character starting at s[0] (1 for a stray byte).
std::size_t char_len(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A character cut short by the end of the text counts as one byte.
  if (n > s.size()) return 1;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  return n;
}
}  // namespace

std::string mask_email(std::string_view email) {
  const auto at = email.find('@');
  if (at == std::string_view::npos) return "***";
  const std::string_view local = email.substr(0, at);
  std::string out(local.substr(0, char_len(local)));
  out += "***";
  out += email.substr(at);
  return out;
}

}  // namespace mavu_account
