/*
 * Converts a script argument to and from a JSON object, using the same five keys in both
 * directions.
 */
#include "scriptmanager/script_argument.h"

namespace qel::scriptmanager {

using utils::Json;

Json ToJson(const ScriptArgument& arg) {
  Json j = Json::object();
  j["name"] = arg.name;
  j["type"] = arg.type;
  j["default_value"] = arg.default_value;
  j["required"] = arg.required;
  j["description"] = arg.description;
  return j;
}

Result<void> DecodeScriptArgument(const Json& j, ScriptArgument& out, utils::UnknownKeys unknown) {
  // Each key is read into its matching field and Finish reports the outcome; FromJson below always
  // ignores unknown keys.
  utils::ObjectReader r(j, "ScriptArgument", unknown);
  r.Field("name", out.name)
      .Field("type", out.type)
      .Field("default_value", out.default_value)
      .Field("required", out.required)
      .Field("description", out.description);
  return r.Finish();
}

Result<void> FromJson(const Json& j, ScriptArgument& out) {
  return DecodeScriptArgument(j, out, utils::UnknownKeys::kIgnore);
}

}  // namespace qel::scriptmanager
