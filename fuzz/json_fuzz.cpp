// The JSON parser behind every JSON document the engine reads (model
// definitions, manifests, parameter maps). A parsed tree is written back,
// parsed again and must be the same tree.
#include "fuzz/JsonTreeCheck.h"

#include "platform/rtl/Json.h"

namespace
{

std::string Read(const uint8_t* data, size_t size)
{
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValueOrRaise(text);
  const std::string written = value->ToJSON();
  const std::unique_ptr<TJSONValue> again = TJSONObject::ParseJSONValue(written);
  if (!again)
    FuzzFinding("written JSON does not parse: " + written.substr(0, 200));
  TJsonTreeFacts facts;
  CheckSameJson(*value, *again, false, facts);
  return std::string("root=") + JsonKindName(value->Kind()) + " values=" + std::to_string(facts.Values) +
         " depth=" + std::to_string(facts.Depth);
}

}  // namespace

const TFuzzTarget kFuzzTarget{
  .Extensions = ".json",
  .MaxLength = 64 * 1024,
  .Read = Read,
  .IsExpectedFailure = FuzzFailureOf<EJSONParseException>,
};
