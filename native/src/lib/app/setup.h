// The desktop application's setup step, run once by the shell on the main thread after the
// main window exists and before any command is served.
#pragma once

#include "lib/app/shell.h"
#include "lib/platform/result.h"

namespace quillo::app {

// Sets the application up, in this order, stopping at the first failure:
//  1. the data folder from the shell; failure: "Could not resolve app data directory: " and
//     the shell's text;
//  2. the legacy copy (copy_legacy_data; never fails);
//  3. the data folder made private (platform::secure_data_folder: 0700, its web view folder 0700,
//     the database files 0600, whatever the umask, an existing install narrowed) and its stash
//     folder created 0700; failure: the system's text;
//  4. the database <data folder>/quillo.sqlite opened; failure: the database's text;
//  5. the schema created; failure: the database's text (the connection is closed);
//  6-8. the emitter, IndexShared and AppState created and AppState handed to the shell;
//  9. the first indexing pass requested;
// 10. the folder watcher started (its failures only go to standard error);
// 11. the quick-search shortcut registered (a refusal only goes to standard error);
// 12. the updater registered when updater_configured; failure: the shell's text.
// Folders and files created before a failing step stay.
Status setup_application(Shell& shell);

// True exactly when the configuration's plugin settings hold an entry under "updater",
// whatever its value.
bool updater_configured(const Shell& shell);

}  // namespace quillo::app
