// libFuzzer target: the stream reader and the player record mapping on arbitrary bytes.
// Every input must end in a graph or in nrbf::Error; a record that reads must survive a
// write and a second read unchanged.
#include "account/records/extension_methodes.hpp"
#include "platform/nrbf/nrbf.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  nrbf::ReadLimits limits;
  limits.max_objects = 20'000;
  limits.max_values = 200'000;
  try {
    nrbf::Graph g = nrbf::Read(bytes, limits);
    // Walk every value so that a bad index would be caught by the sanitizers.
    std::size_t sum = 0;
    for (const auto& o : g.objects) {
      for (const auto& v : g.values_of(o)) {
        if (v.kind == nrbf::Value::Kind::Object) sum += g.objects.at(v.index).value_count;
        if (v.kind == nrbf::Value::Kind::Primitive) sum += g.primitives.at(v.index).text.size();
      }
      for (std::int32_t l : g.lengths_of(o)) sum += static_cast<std::size_t>(l);
      if (o.kind == nrbf::Object::Kind::Class)
        sum += g.names_of(g.class_of(o)).size() + g.types_of(g.class_of(o)).size();
    }
    (void)g.root_object();
    if (sum == static_cast<std::size_t>(-1)) std::abort();
  } catch (const nrbf::Error&) {}
  try {
    tazo::PlayerDetailInformation p = tazo::ExtensionMethodes::ConvertByte(bytes, limits);
    nrbf::Bytes again = tazo::ExtensionMethodes::SetToByte(p);
    if (tazo::ExtensionMethodes::ConvertByte(tazo::PlayerDetailInformation{}, again) != p) std::abort();
  } catch (const nrbf::Error&) {}
  return 0;
}
