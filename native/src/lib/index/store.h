// The index store: the database layer and the tables over it, each in a header of its own. This
// header gathers them for code that works with the index as a whole; code that needs one part
// includes that part's header.
#pragma once

#include "lib/index/database.h"        // connections, statements, transactions
#include "lib/index/file_rows.h"       // the rows of `files`, written and read
#include "lib/index/index_queries.h"   // the reads the commands answer with
#include "lib/index/scan_roots.h"      // the roots and the removal of their rows
#include "lib/index/schema_upgrade.h"  // bringing a database file to the schema
