/*
 * Checks an account email's shape by its length, its '@' and its byte values alone.
 */
#include "app/web/page_options.hpp"

#include <algorithm>

namespace tazo::web {

bool PlausibleEmail(const std::string& email) {
  const auto at = email.find('@');
  if (email.size() > kMaxEmailBytes || at == std::string::npos || at == 0 || at + 1 == email.size() ||
      email.find('@', at + 1) != std::string::npos)
    return false;
  // Compared as unsigned, so UTF-8 bytes above 0x7F pass.
  return std::none_of(email.begin(), email.end(),
                      [](char ch) { return static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7F; });
}

}  // namespace tazo::web
