#pragma once
// The application/x-www-form-urlencoded body of a request.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tazo::server {

class Form {
 public:
  // nullptr when the field is absent.
  const std::string* get(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  friend std::optional<Form> ParseForm(std::string_view body, std::size_t max_fields);
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Strict parse: "%" must be followed by two hex digits, "+" is a space, every field needs a
// non-empty name, and a name given twice makes the whole form malformed (so that two readers
// can never pick different values). Empty segments ("a=1&&b=2") are skipped as browsers do.
std::optional<Form> ParseForm(std::string_view body, std::size_t max_fields = 32);

}  // namespace tazo::server
