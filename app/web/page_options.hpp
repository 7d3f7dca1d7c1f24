#pragma once
// What the page's address says to the app: ?account=EMAIL, a first visit's account.
#include <string>

namespace tazo::web {

inline constexpr std::size_t kMaxEmailBytes = 254;

// Whether `email` can name an account: something before and after one '@', at most
// kMaxEmailBytes, and no blank or control byte (it reaches the sign-in service and files).
bool PlausibleEmail(const std::string& email);

}  // namespace tazo::web
