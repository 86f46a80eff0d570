/*
 * Writes and reads the script store's records as JSON objects. ToJson emits every field, writing
 * an absent argument or step list as null and leaving task_id out when it is 0. FromJson reads the
 * keys through an ObjectReader that ignores unknown keys.
 */
#include "scriptmanager/script_model.h"

namespace qel::scriptmanager {

using utils::Json;

namespace {

// An absent list becomes null while an empty one becomes [], so the two stay distinct in the JSON.
Json ArgumentsToJson(const std::optional<std::vector<ScriptArgument>>& args) {
  if (!args) return nullptr;
  Json list = Json::array();
  for (const auto& a : *args) list.push_back(ToJson(a));
  return list;
}

}  // namespace

Json ToJson(const Script& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["description"] = s.description;
  j["language"] = s.language;
  j["file_path"] = s.file_path;
  j["arguments"] = ArgumentsToJson(s.arguments);
  j["ai_prompt"] = s.ai_prompt;
  j["created_at"] = s.created_at;
  j["updated_at"] = s.updated_at;
  return j;
}

Json ToJson(const ScriptRunRecord& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["script_id"] = r.script_id;
  j["script_name"] = r.script_name;
  j["connection_id"] = r.connection_id;
  j["connection_name"] = r.connection_name;
  // A run that no task started keeps task_id 0 and has no task_id key at all.
  if (r.task_id != 0) j["task_id"] = r.task_id;
  j["arguments"] = ArgumentsToJson(r.arguments);
  j["use_sudo"] = r.use_sudo;
  j["status"] = r.status;
  j["output"] = r.output;
  j["exit_code"] = r.exit_code;
  j["created_at"] = r.created_at;
  j["started_at"] = r.started_at;
  j["finished_at"] = r.finished_at;
  // exec_steps stays null until the first line is added, then becomes an array of the lines in the
  // order they were added.
  if (r.exec_steps) {
    Json lines = Json::array();
    for (const auto& line : *r.exec_steps) lines.push_back(line);
    j["exec_steps"] = std::move(lines);
  } else {
    j["exec_steps"] = nullptr;
  }
  return j;
}

Result<void> FromJson(const Json& j, Script& out) {
  utils::ObjectReader r(j, "Script", utils::UnknownKeys::kIgnore);
  r.Field("id", out.id)
      .Field("name", out.name)
      .Field("description", out.description)
      .Field("language", out.language)
      .Field("file_path", out.file_path)
      .Field("arguments", out.arguments)
      .Field("ai_prompt", out.ai_prompt)
      .Field("created_at", out.created_at)
      .Field("updated_at", out.updated_at);
  return r.Finish();
}

// Keys are read in the same order that ToJson writes them.
Result<void> FromJson(const Json& j, ScriptRunRecord& out) {
  utils::ObjectReader r(j, "ScriptRunRecord", utils::UnknownKeys::kIgnore);
  r.Field("id", out.id)
      .Field("script_id", out.script_id)
      .Field("script_name", out.script_name)
      .Field("connection_id", out.connection_id)
      .Field("connection_name", out.connection_name)
      .Field("task_id", out.task_id)
      .Field("arguments", out.arguments)
      .Field("use_sudo", out.use_sudo)
      .Field("status", out.status)
      .Field("output", out.output)
      .Field("exit_code", out.exit_code)
      .Field("created_at", out.created_at)
      .Field("started_at", out.started_at)
      .Field("finished_at", out.finished_at)
      .Field("exec_steps", out.exec_steps);
  return r.Finish();
}

}  // namespace qel::scriptmanager
