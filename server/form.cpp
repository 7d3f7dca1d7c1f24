/*
 * Turns a urlencoded body into an ordered list of decoded name and value pairs. ParseForm cuts the
 * body at "&" and each segment at its first "=", and only then decodes, so an escaped "%26" or
 * "%3D" stays data. One bad segment rejects the whole form.
 */
#include "server/form.hpp"

namespace tazo::server {

const std::string* Form::get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (k == name) return &v;
  }
  return nullptr;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" at the end fails, "%41" passes.
      if (i + 2 >= in.size()) return std::nullopt;
      int hi = HexValue(in[i + 1]);
      int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%4a" gives 4 * 16 + 10 = 74, the letter J.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<Form> ParseForm(std::string_view body, std::size_t max_fields) {
  Form form;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view segment = body.substr(start, end - start);
    // After the last segment this is body.size() + 1, which ends the loop.
    start = end + 1;
    if (segment.empty()) continue;
    std::size_t eq = segment.find('=');
    std::string_view raw_name = segment.substr(0, eq);
    // "a" alone has an empty value; "a=b=c" has the value "b=c".
    std::string_view raw_value = eq == std::string_view::npos ? std::string_view{} : segment.substr(eq + 1);
    auto name = Decode(raw_name);
    auto value = Decode(raw_value);
    if (!name || !value || name->empty()) return std::nullopt;
    // Decoded names are compared, so "a=1&%61=2" is a duplicate.
    if (form.get(*name) != nullptr) return std::nullopt;
    if (form.fields_.size() >= max_fields) return std::nullopt;
    form.fields_.emplace_back(std::move(*name), std::move(*value));
  }
  return form;
}

}  // namespace tazo::server
