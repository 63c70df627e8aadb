// Exercises the page/shell contract and reports each outcome through the probe's own command,
// which writes it to standard output for the desktop test to read.
const q = window.__QUILLO__;
const report = (what, data) => q.invoke("probe_report", { what, data: data === undefined ? null : data });
const failure = async (what, call) => {
  try {
    const value = await call();
    await report(what, { resolved: value });
  } catch (error) {
    await report(what, { type: typeof error, text: error });
  }
};

const pause = () => new Promise((resolve) => setTimeout(resolve, 500));
// What the page's Content-Security-Policy refused, as [directive, blocked address] pairs.
const refused = [];
document.addEventListener("securitypolicyviolation", (event) => {
  refused.push([event.effectiveDirective, event.blockedURI]);
});

(async () => {
  if (localStorage.getItem("probe-restarted") === "yes") {
    localStorage.removeItem("probe-restarted");
    await report("after-restart", q.label);
    return;
  }
  // The window was sent back here after its top frame had left the page.
  const left = localStorage.getItem("probe-left");
  if (left !== null) {
    localStorage.removeItem("probe-left");
    await report("came-back", { from: left, href: location.href, bridge: await q.invoke("plugin:app|version") });
    await lastSteps();
    return;
  }
  await report("loaded", { label: q.label, href: location.href, frozen: Object.isFrozen(q) });
  if (q.label === "quick") return;
  await report("version", await q.invoke("plugin:app|version"));
  await report("echo", await q.invoke("probe_echo", { text: "Grüße ✓", n: 42, list: [1, null] }));
  const ordered = await q.invoke("probe_text");
  await report("text-order", Object.keys(ordered).join(",") + " " + ordered.alpha);
  await failure("fail", () => q.invoke("probe_fail", {}));
  await failure("unknown", () => q.invoke("no_such_command"));
  await failure("denied", () => q.invoke("plugin:dialog|save", {}));
  await failure("exit-denied", () => q.invoke("plugin:process|exit", { code: 3 }));
  await failure("bad-args", () => q.invoke("probe_echo", [1, 2]));

  // A frame inside the page reaches the same message channel but is not the page: neither a
  // sandboxed frame (origin null) nor one of the page's own origin may call a command through
  // it. Each reports back to the page what its call came to.
  const frameCall = (sandboxed) => new Promise((resolve) => {
    const frame = document.createElement('iframe');
    if (sandboxed) frame.setAttribute('sandbox', 'allow-scripts');
    const onMessage = (event) => {
      if (event.source !== frame.contentWindow) return;
      window.removeEventListener('message', onMessage);
      frame.remove();
      resolve(event.data);
    };
    window.addEventListener('message', onMessage);
    // The page's policy lets no inline script run, in the frame's inline document either.
    frame.srcdoc = '<script src="/assets/frame.js"></script>';
    document.body.appendChild(frame);
  });
  await report('sandboxed-frame', await frameCall(true));
  await report('inner-frame', await frameCall(false));

  const seen = [];
  const unlisten = await q.listen("probe-event", (payload) => seen.push(payload));
  await q.listen("probe-event", (payload) => report("event", payload));
  await q.invoke("probe_emit", { event: "probe-event", payload: { n: 7, text: "from a worker" } });
  await new Promise((resolve) => setTimeout(resolve, 500));
  unlisten();
  await q.invoke("probe_emit", { event: "probe-event", payload: { n: 8 } });
  await new Promise((resolve) => setTimeout(resolve, 500));
  await report("first-listener", seen);

  // The program's own commands through the real dispatcher, and an event of the indexing thread.
  await report("updates-enabled", await q.invoke("updates_enabled"));
  const status = await q.invoke("index_status");
  await report("index-status-keys", Object.keys(status).join(","));
  const updated = new Promise((resolve) => q.listen("index-updated", (payload) => resolve(payload)));
  await q.invoke("reindex_now");
  await report("index-updated", await updated);

  const css = await fetch("/assets/probe.css");
  await report("fetch-css", { status: css.status, type: css.headers.get("content-type") });
  const fallback = await fetch("/some/client/route");
  const text = await fallback.text();
  await report("fetch-fallback", { status: fallback.status, type: fallback.headers.get("content-type"),
                                   page: text.includes("Quillo probe page") });

  // Leaving the origin must be refused, so the page keeps its bridge.
  const link = document.createElement("a");
  link.href = "https://example.org/";
  document.body.appendChild(link);
  link.click();
  const blob = URL.createObjectURL(new Blob(["<p>elsewhere</p>"], { type: "text/html" }));
  for (const target of ["file:///etc/hostname", "about:blank", "about:blank#top",
                        "data:text/html,<p>elsewhere</p>", "quillo://other/index.html",
                        "https://example.org/", blob]) {
    location.href = target;
    await pause();
  }
  location.replace("about:blank");
  await pause();
  const form = document.createElement("form");
  form.action = "about:blank";
  document.body.appendChild(form);
  form.submit();
  await pause();
  const refresh = document.createElement("meta");
  refresh.httpEquiv = "refresh";
  refresh.content = "0; url=about:blank";
  document.head.appendChild(refresh);
  await pause();

  // A javascript: URL would put its result in the page's place; the page's policy lets none run.
  const script = "javascript:'<p>replaced</p>'";
  location.href = script;
  await pause();
  const scriptLink = document.createElement("a");
  scriptLink.href = script;
  document.body.appendChild(scriptLink);
  scriptLink.click();
  await pause();
  const scriptForm = document.createElement("form");
  scriptForm.action = script;
  document.body.appendChild(scriptForm);
  scriptForm.submit();
  await pause();
  await report("refused-by-policy", refused);
  // Still the same page with its bridge: a command still answers.
  await report("still-here", { href: location.href, bridge: await q.invoke("plugin:app|version"),
                               page: document.getElementById("status") !== null });

  // An inline frame's own document gets past the navigation rule even in the top frame; the
  // window, once there, is sent back to its own page, which goes on above.
  localStorage.setItem("probe-left", "about:srcdoc");
  location.href = "about:srcdoc";
})().catch((error) => report("crashed", String(error)));

async function lastSteps() {
  document.getElementById("status").textContent = "probe finished";
  await report("done", true);

  // The folder picker: the test picks a folder the first time and cancels the second.
  const options = Object.freeze({ directory: true, multiple: false, title: "Choose a folder for Quillo to search" });
  await report("picked", await q.invoke("plugin:dialog|open", { options }));
  await report("cancelled", await q.invoke("plugin:dialog|open", { options }));

  // A restart replaces the process image; the page then loads again and finds the mark it left
  // in its local storage, which must survive the restart.
  localStorage.setItem("probe-restarted", "yes");
  await q.invoke("plugin:process|restart");
}
