/*
 * Builds the JSON list that tells an assistant which tools exist and what arguments they take.
 * Small helpers produce the schema pieces, tool_definition wraps them into one tool object, and
 * tool_definitions assembles the list in a fixed order. Limits and window words come from the
 * constants in tool_calls.h that the tools themselves apply, so those stay in step. Tool and
 * argument names are literals here and must be kept equal by hand to the ones tool_calls.cpp looks
 * for.
 */
#include "mcp/tool_definitions.h"

#include <string>

#include "mcp/tool_calls.h"

namespace quillo::mcp {
namespace {

using nlohmann::json;

// The JSON library reads a braced list of pairs that each start with a string as an object, so
// this is {"type": "string"} and not an array.
json string_schema() { return json{{"type", "string"}}; }

json described_string_schema(std::string_view description) {
  json schema = string_schema();
  schema["description"] = description;
  return schema;
}

// The bounds are those the tool applies (tool_calls.h), so what a model reads is what happens.
json limit_schema(std::string_view what, const LimitBounds& bounds) {
  // The minimum of 1 matches limit_argument, which raises smaller values to 1 instead of refusing
  // them.
  json schema{{"type", "integer"},
              {"minimum", 1},
              {"maximum", bounds.maximum},
              {"default", bounds.default_limit}};
  // Repeats the bounds in words. For files with a default of 25 and a maximum of 200 it reads "How
  // many files to return at most: 25 when left out, at most 200."
  schema["description"] = "How many " + std::string(what) +
                          " to return at most: " + std::to_string(bounds.default_limit) +
                          " when left out, at most " + std::to_string(bounds.maximum) + ".";
  return schema;
}

// Shared by open_file and show_in_folder. The wording asks for the exact path because the tools
// look it up as a whole; a bare file name or part of a path is not searched for.
json path_schema() {
  return described_string_schema(
      "The file's full path, exactly as search_files, recent_files or find_duplicates gave it.");
}

// One tool object: {annotations: {destructiveHint: false, readOnlyHint}, description,
// inputSchema: {additionalProperties: false, properties, required, type: "object"}, name}.
json tool_definition(std::string_view name, std::string_view description, json properties,
                     const std::vector<std::string>& required, bool read_only) {
  // Starting from an explicit array makes a tool without required arguments advertise [] and not
  // null.
  json required_names = json::array();
  for (const std::string& r : required) required_names.push_back(r);
  json tool = json::object();
  tool["name"] = name;
  tool["description"] = description;
  tool["inputSchema"] = json{{"type", "object"},
                             {"properties", std::move(properties)},
                             {"required", std::move(required_names)},
                             {"additionalProperties", false}};
  // The destructive hint is false for each tool; only the read-only hint varies, and it is false
  // for the two that act on the desktop.
  tool["annotations"] = json{{"readOnlyHint", read_only}, {"destructiveHint", false}};
  return tool;
}

}  // namespace

json tool_definitions() {
  // Copied into the three tools that accept a folder, so their wording cannot drift apart.
  const json folder = described_string_schema(
      "Only look inside this folder and its subfolders (an absolute path, such as a folder that "
      "index_overview or search_folders gave).");

  json search_files_properties = json::object();
  search_files_properties["query"] = described_string_schema(
      "Words to look for in the file's name or folder path, such as \"drainage estimate\". Part "
      "of a word matches too.");
  json extensions = json::object();
  extensions["type"] = "array";
  extensions["items"] = string_schema();
  extensions["description"] =
      "Only files with these extensions, without the dot, such as [\"pdf\", \"xlsx\"].";
  search_files_properties["extensions"] = std::move(extensions);
  search_files_properties["folder"] = folder;
  json changed = json::object();
  changed["type"] = "string";
  // is_changed_window checks against the same table, so each advertised word is accepted. The tool
  // also ignores case, which the enum does not show.
  json windows = json::array();
  for (const std::string_view word : kChangedWindows) windows.push_back(word);
  changed["enum"] = std::move(windows);
  // This text explains each window by hand, so a word added to kChangedWindows needs an
  // explanation here as well.
  changed["description"] =
      "Only files changed in this window: today or yesterday (calendar days in the user's time "
      "zone), last week (the last 7 days) or last month (the last 30 days). No other words.";
  search_files_properties["changed"] = std::move(changed);
  search_files_properties["limit"] = limit_schema("files", kSearchFilesLimit);

  json search_folders_properties = json::object();
  search_folders_properties["query"] = described_string_schema(
      "Words that the folder's name must all contain, such as \"tax 2024\".");
  search_folders_properties["folder"] = folder;
  search_folders_properties["limit"] = limit_schema("folders", kSearchFoldersLimit);

  json recent_files_properties = json::object();
  recent_files_properties["folder"] = folder;
  recent_files_properties["limit"] = limit_schema("files", kRecentFilesLimit);

  json find_duplicates_properties = json::object();
  find_duplicates_properties["limit"] = limit_schema("groups", kDuplicatesLimit);

  json tools = json::array();
  // No argument is listed as required, since any one of four will do. The description states that
  // rule, and search_files enforces it with kSearchNeedsSomethingText.
  tools.push_back(tool_definition(
      "search_files",
      "Find files in the folders Quillo indexes by words in their name or folder path (part of a "
      "word matches too), by extension, by folder and by when they changed. Give at least one of "
      "query, extensions, folder or changed. Best matches first; more_matched says whether more "
      "files matched than were returned.",
      std::move(search_files_properties), {}, true));
  // "query" is required here because search_folders fails with kQueryNeededText without it.
  tools.push_back(tool_definition(
      "search_folders",
      "Find indexed folders whose name contains all the words, with how many files each holds, "
      "their total size and when a file in them last changed. more_matched says whether more "
      "folders matched than were returned.",
      std::move(search_folders_properties), {"query"}, true));
  tools.push_back(tool_definition(
      "recent_files",
      "The indexed files changed most recently, newest first, in the whole index or inside one "
      "folder. more_matched says whether there are more.",
      std::move(recent_files_properties), {}, true));
  // Takes no arguments; the explicit empty object keeps "properties" an object, where a default
  // json value would be null.
  tools.push_back(tool_definition("index_overview",
                                  "The folders Quillo watches, how many files it knows about, "
                                  "their total size and when it last indexed.",
                                  json::object(), {}, true));
  tools.push_back(tool_definition(
      "find_duplicates",
      "Groups of exact copies (same size and same content) among indexed files of 32 KiB or "
      "more, biggest waste first; smaller files are left out. Reads the files' contents, so it "
      "can take a while on a large index.",
      std::move(find_duplicates_properties), {}, true));
  // Marked as not read-only because the call starts something on the user's desktop.
  tools.push_back(tool_definition(
      "open_file",
      "Open an indexed file in its default application on the user's computer. A program or a "
      "launcher (an executable file or a .desktop file) is never run: it is shown selected in "
      "its folder instead, and the call says so.",
      json{{"path", path_schema()}}, {"path"}, false));
  // The doubled braces around "path" matter: with a single pair the library would build a
  // two-element array instead of an object with one property.
  tools.push_back(tool_definition(
      "show_in_folder",
      "Show an indexed file selected in the user's file manager, or open the folder that holds "
      "it when the file manager cannot select files.",
      json{{"path", path_schema()}}, {"path"}, false));
  return tools;
}

}  // namespace quillo::mcp
