#pragma once
// This computer's binding to a user account, and how its e-mail address is
// shown to the local user.
#include <string>
#include <string_view>

namespace mavu_account {

// Both members are required whenever a binding is stored.
struct Binding {
  std::string user_id;
  std::string email;
  friend bool operator==(const Binding&, const Binding&) = default;
};

// "a***@example.com": the first character of the local part (a whole UTF-8
// character, never half of one), three asterisks, the at sign and the domain.
// Without an at sign only "***".
std::string mask_email(std::string_view email);

}  // namespace mavu_account
