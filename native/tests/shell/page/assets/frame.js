// Runs in a frame inside the probe page: tries the page's message channel and tells the page
// what its call came to.
const send = (data) => parent.postMessage(data, "*");
const handlers = window.webkit && window.webkit.messageHandlers;
if (!handlers || !handlers.quillo) {
  send({ channel: false });
} else {
  const message = JSON.stringify({ command: "probe_report", args: { what: "from-frame", data: String(origin) } });
  handlers.quillo.postMessage(message).then(
    (reply) => send({ origin: String(origin), reply: JSON.parse(reply) }),
    (error) => send({ origin: String(origin), error: String(error) }));
}
