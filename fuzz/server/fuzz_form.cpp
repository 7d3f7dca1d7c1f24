// The form parser on arbitrary bodies: never crashes, and what it accepts encodes back to a
// body that parses to the same fields.
#include "server/form.hpp"
#include "server/testkit/testkit.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto form = tazo::server::ParseForm(body);
  if (!form) return 0;
  tazo::server::testkit::Fields fields(form->fields().begin(), form->fields().end());
  auto again = tazo::server::ParseForm(tazo::server::testkit::EncodeForm(fields));
  if (!again || again->fields() != form->fields()) std::abort();
  return 0;
}
