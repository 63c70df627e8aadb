#include "mcp/tool_definitions.h"

namespace quillo::mcp {
namespace {

using nlohmann::json;

json string_schema() { return json{{"type", "string"}}; }

json described_string_schema(std::string_view description) {
  json schema = string_schema();
  schema["description"] = description;
  return schema;
}

json limit_schema(int64_t maximum) {
  return json{{"type", "integer"}, {"minimum", 1}, {"maximum", maximum}};
}

}  // namespace

json tool_definition(std::string_view name, std::string_view description, json properties,
                     const std::vector<std::string>& required, bool read_only) {
  json required_names = json::array();
  for (const std::string& r : required) required_names.push_back(r);
  json tool = json::object();
  tool["name"] = name;
  tool["description"] = description;
  tool["inputSchema"] = json{{"type", "object"},
                             {"properties", std::move(properties)},
                             {"required", std::move(required_names)},
                             {"additionalProperties", false}};
  tool["annotations"] = json{{"readOnlyHint", read_only}, {"destructiveHint", false}};
  return tool;
}

json tool_definitions() {
  const json folder = described_string_schema("Only look inside this folder (absolute path).");
  const json limit = limit_schema(200);

  json search_files_properties = json::object();
  search_files_properties["query"] =
      described_string_schema("Words to look for, such as \"drainage estimate\".");
  json extensions = json::object();
  extensions["type"] = "array";
  extensions["items"] = string_schema();
  extensions["description"] = "Only these types, such as [\"pdf\", \"xlsx\"].";
  search_files_properties["extensions"] = std::move(extensions);
  search_files_properties["folder"] = folder;
  json changed = json::object();
  changed["type"] = "string";
  changed["enum"] = json::array({"today", "yesterday", "last week", "last month"});
  changed["description"] = "Only files changed in this window.";
  search_files_properties["changed"] = std::move(changed);
  search_files_properties["limit"] = limit;

  json search_folders_properties = json::object();
  search_folders_properties["query"] = string_schema();
  search_folders_properties["folder"] = folder;
  search_folders_properties["limit"] = limit;

  json recent_files_properties = json::object();
  recent_files_properties["folder"] = folder;
  recent_files_properties["limit"] = limit;

  json find_duplicates_properties = json::object();
  find_duplicates_properties["limit"] = limit_schema(100);

  json tools = json::array();
  tools.push_back(tool_definition(
      "search_files",
      "Find files by words in their name or folder path. Part of a word matches too.",
      std::move(search_files_properties), {}, true));
  tools.push_back(tool_definition(
      "search_folders",
      "Find folders whose name contains all the words, with how many files each holds.",
      std::move(search_folders_properties), {"query"}, true));
  tools.push_back(tool_definition("recent_files", "Files changed most recently.",
                                  std::move(recent_files_properties), {}, true));
  tools.push_back(tool_definition("index_overview",
                                  "The folders Quillo watches, and how many files it knows about.",
                                  json::object(), {}, true));
  tools.push_back(tool_definition("find_duplicates",
                                  "Groups of exact copies (same size and same content), biggest "
                                  "waste first. Can take a while on a large index.",
                                  std::move(find_duplicates_properties), {}, true));
  tools.push_back(tool_definition("open_file",
                                  "Open a file in its usual app on the user's computer.",
                                  json{{"path", string_schema()}}, {"path"}, false));
  tools.push_back(tool_definition("show_in_folder", "Show a file in Finder or File Explorer.",
                                  json{{"path", string_schema()}}, {"path"}, false));
  return tools;
}

}  // namespace quillo::mcp
