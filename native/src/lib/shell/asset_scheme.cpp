/*
 * Answers requests for the quillo scheme from an asset table whose address is passed to the
 * handler as its user data. The handler checks the host, looks up the path, and then either fails
 * the request or finishes it with a response built in memory. Each path through it finishes the
 * request exactly once and releases the GLib objects it created.
 */
#include "lib/shell/asset_scheme.h"

#include <string>
#include <string_view>
#include <utility>

namespace quillo::shell {

namespace {

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const app::AssetTable*>(data);
  const char* uri_text = webkit_uri_scheme_request_get_uri(request);
  GUri* uri = g_uri_parse(uri_text, G_URI_FLAGS_NONE, nullptr);
  const char* host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
  // The null tests must come first, because a string_view cannot be built from a null pointer.
  if (uri == nullptr || host == nullptr || std::string_view(host) != "app") {
    if (uri != nullptr) g_uri_unref(uri);
    fail_request(request, G_IO_ERROR_NOT_FOUND, "unknown address");
    return;
  }
  // Copied because the path belongs to the GUri, which is released on the next line.
  const std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);

  std::string body;
  std::string type;
  const app::AssetEntry* entry = app::find_asset(assets, path);
  if (entry != nullptr) {
    Result<std::string> bytes = app::read_asset(assets, *entry);
    if (!bytes.ok()) {
      fail_request(request, G_IO_ERROR_FAILED, bytes.error_text().c_str());
      return;
    }
    body = std::move(bytes).value();
    type = std::string(app::content_type_for(entry->key));
  } else {
    // This page goes out through the same code as an asset, so an unknown path is answered with
    // status 200, not with an error.
    body =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Quillo</title>"
        "</head><body style=\"font-family:sans-serif;margin:3em\"><h1>Quillo</h1>"
        "<p>The front end was not built. Build it (npm run build in web/) and then build "
        "Quillo again.</p></body></html>";
    type = "text/html; charset=utf-8";
  }
  const gsize size = body.size();
  // The bytes are duplicated because the stream may be read after this function has returned and
  // body is gone. The GBytes owns the copy, and the stream keeps its own reference to it.
  GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const app::AssetTable& assets) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "quillo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillo");
  // The table goes in without a destroy function, so the context never frees it. The const_cast
  // only fits it to gpointer; the handler turns it back into a const reference.
  webkit_web_context_register_uri_scheme(context, "quillo", &on_scheme_request,
                                         const_cast<app::AssetTable*>(&assets), nullptr);
}

}  // namespace quillo::shell
