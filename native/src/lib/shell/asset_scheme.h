// The quillo:// scheme: serves the embedded front end to the web views under quillo://app/.
//
// A known path is answered with its bytes and content type, never cached and never sniffed.
// An unknown path gets a page saying the front end was not built (the table is empty when the
// build found no front end). Another host fails the request with "unknown address"; an entry
// that cannot be read fails it with the reader's text.
#pragma once

#include <webkit2/webkit2.h>

#include "lib/app/config_assets.h"

namespace quillo::shell {

// Registers the scheme on `context`, served from `assets`, which must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const app::AssetTable& assets);

}  // namespace quillo::shell
