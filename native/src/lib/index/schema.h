// The index database's schema: every table, view, index and trigger the database file keeps,
// each written here and nowhere else (a connection's temporary working tables stay with their
// statements). ensure_schema makes what is missing from these statements, and a bulk load
// drops and builds again the indexes listed here.
//
// A stored database keeps the statement that made each object (less its IF NOT EXISTS), and
// ensure_schema never makes again what exists: an object's statement, once released, stays as
// it stands. A change of definition needs a new name, or a step that replaces the old object.
#pragma once

#include <span>
#include <string_view>

namespace quillo::index {

enum class SchemaKind { kTable, kView, kIndex, kTrigger };

// One object of the schema: what it is, its name and the statement that makes it when it is
// missing.
struct SchemaObject {
  SchemaKind kind;
  std::string_view name;
  std::string_view sql;  // CREATE ... IF NOT EXISTS
};

// Every table, view, index and trigger, in the order ensure_schema makes them: the roots, `files`
// and the indexes it has always had, the view of the text the full-text table indexes, that
// table and the triggers that keep it in step with `files`, the history tables, then what later
// releases added.
std::span<const SchemaObject> schema_objects();

// The indexes of schema_objects(), all of them on `files`: every index on `files` but the one
// its UNIQUE path makes, oldest first. A bulk load drops them for its walk and builds them
// again from the finished table.
std::span<const SchemaObject> file_indexes();

// The trigger that takes a deleted row out of the full-text table. Removing most rows of the
// index drops it for the time of the delete and makes it again with this statement.
std::string_view fts_delete_trigger_sql();

}  // namespace quillo::index
