// The script the shell injects into every page of the application's own origin before any of
// the page's scripts run. It defines window.__QUILLO__ = {label, invoke, listen}.
//
// Every reply arrives as one JSON text {"ok": true, "value": ...} or {"ok": false, "error": "..."}
// so that a rejection carries the error text itself, exactly as the back end wrote it.
#pragma once

#include <string_view>

namespace quillo::shell {

// "__QUILLO_LABEL__" is replaced by the window's label and "__QUILLO_TOKEN__" by the window's
// secret, each as a JSON string. The secret stays inside this closure: every message carries it,
// and the shell answers no message without it, so a frame inside the page, which sees the same
// channel but never this script, cannot call a command.
inline constexpr std::string_view kBridgeScript = R"js((() => {
  if (window.__QUILLO__) return;
  const channel = window.webkit.messageHandlers.quillo;
  const token = __QUILLO_TOKEN__;
  const listeners = new Map();
  const dispatch = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry(payload);
      } catch (error) {
        console.error(error);
      }
    }
  };
  const bridge = {
    label: __QUILLO_LABEL__,
    invoke(command, args) {
      let message;
      try {
        message = JSON.stringify({
          token,
          command: String(command),
          args: args === undefined || args === null ? {} : args,
        });
      } catch (error) {
        return Promise.reject(String(error && error.message ? error.message : error));
      }
      return channel.postMessage(message).then(
        (reply) => {
          const answer = JSON.parse(reply);
          if (answer.ok) return answer.value;
          throw answer.error;
        },
        (error) => {
          throw String(error && error.message ? error.message : error);
        });
    },
    listen(event, handler) {
      if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
      const name = String(event);
      let set = listeners.get(name);
      if (!set) {
        set = new Set();
        listeners.set(name, set);
      }
      // A wrapper per call, so listening twice with one function needs two unlistens.
      const entry = (payload) => handler(payload);
      set.add(entry);
      return Promise.resolve(() => {
        set.delete(entry);
      });
    },
  };
  Object.defineProperty(bridge, "__dispatch", { value: dispatch });
  Object.freeze(bridge);
  Object.defineProperty(window, "__QUILLO__", { value: bridge, enumerable: true });
})();
)js";

}  // namespace quillo::shell
