#!/usr/bin/env node
// Opens the built reference site in headless Chromium, as a reader would:
// the home page, one reference page and every article. Fails on a console
// error or an uncaught exception, a resource that does not load (an image,
// a script, a style sheet), a request that leaves the machine, an image
// that does not show, a link to a page or an anchor that the site does not
// have, and on an article of vignettes/ that the site lacks.
//
//   node tools/site-check.js [site directory, default build/site]
//
// The site is served on 127.0.0.1 by this script; Chromium is driven through
// the DevTools protocol over a pipe (--remote-debugging-pipe), so nothing
// but Node.js and Chromium is needed. Chromium is the one found on PATH, or
// the one named by the environment variable CHROMIUM.
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");
const http = require("http");
const { spawn } = require("child_process");

const siteDir = path.resolve(process.argv[2] || "build/site");
const vignetteDir = path.resolve("vignettes");
const PAGE_TIMEOUT_MS = 30000;
const SETTLE_MS = 700;

function fail(msg) {
  console.error("site-check: " + msg);
  process.exit(1);
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  const names = ["chromium", "chromium-browser", "google-chrome", "google-chrome-stable"];
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of names) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch (e) { /* not here */ }
    }
  }
  return null;
}

// ---- The site, served from its directory -----------------------------------

const types = {
  ".html": "text/html; charset=utf-8", ".css": "text/css", ".js": "text/javascript",
  ".json": "application/json", ".png": "image/png", ".svg": "image/svg+xml",
  ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".gif": "image/gif", ".ico": "image/x-icon",
  ".woff": "font/woff", ".woff2": "font/woff2", ".ttf": "font/ttf", ".txt": "text/plain",
  ".xml": "application/xml", ".md": "text/plain",
};

// The file a site path stands for (a directory stands for its index.html),
// or null when the site has none.
function siteFile(urlPath) {
  let rel;
  try {
    rel = decodeURIComponent(urlPath.split("?")[0].split("#")[0]);
  } catch (e) {
    return null;
  }
  const file = path.normalize(path.join(siteDir, rel));
  if (file !== siteDir && !file.startsWith(siteDir + path.sep)) return null;
  try {
    const st = fs.statSync(file);
    if (st.isFile()) return file;
    if (st.isDirectory()) {
      const index = path.join(file, "index.html");
      if (fs.existsSync(index)) return index;
    }
  } catch (e) { /* missing */ }
  return null;
}

function serve() {
  const server = http.createServer((req, res) => {
    const file = siteFile(new URL(req.url, "http://localhost").pathname);
    if (!file) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("not found");
      return;
    }
    res.writeHead(200, { "Content-Type": types[path.extname(file).toLowerCase()] ||
                                         "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// ---- Chromium over the DevTools protocol -----------------------------------

function launch(executable) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "veltris-site-check-"));
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-extensions", "--user-data-dir=" + profile, "--remote-debugging-pipe",
  ];
  // Chromium refuses to start as root with its sandbox on.
  if (typeof process.getuid === "function" && process.getuid() === 0) args.push("--no-sandbox");
  args.push("about:blank");
  const child = spawn(executable, args, { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  const cdp = { child, profile, next: 1, pending: new Map(), listeners: [], buffer: "" };
  child.stdio[4].on("data", (chunk) => {
    cdp.buffer += chunk.toString("utf8");
    let end;
    while ((end = cdp.buffer.indexOf("\0")) >= 0) {
      const msg = JSON.parse(cdp.buffer.slice(0, end));
      cdp.buffer = cdp.buffer.slice(end + 1);
      if (msg.id && cdp.pending.has(msg.id)) {
        const { resolve, reject } = cdp.pending.get(msg.id);
        cdp.pending.delete(msg.id);
        if (msg.error) reject(new Error(msg.error.message));
        else resolve(msg.result);
      } else if (msg.method) {
        for (const l of cdp.listeners) l(msg);
      }
    }
  });
  child.on("exit", (code) => {
    for (const { reject } of cdp.pending.values()) {
      reject(new Error("Chromium exited (" + code + "): " + stderr.slice(-2000)));
    }
    cdp.pending.clear();
  });
  cdp.send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    const id = cdp.next++;
    cdp.pending.set(id, { resolve, reject });
    const msg = { id, method, params };
    if (sessionId) msg.sessionId = sessionId;
    child.stdio[3].write(JSON.stringify(msg) + "\0");
  });
  // Asks the browser to close and waits for it (killing it after 5 s), so
  // that no process of it still writes into the profile while it is
  // removed; the removal retries for helpers that exit a moment later.
  const exited = new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once("exit", resolve);
  });
  cdp.close = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      cdp.send("Browser.close").catch(() => { /* exits meanwhile */ });
      const timer = setTimeout(() => {
        try { child.kill("SIGKILL"); } catch (e) { /* gone */ }
      }, 5000);
      await exited;
      clearTimeout(timer);
    }
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  };
  return cdp;
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(what + ": timed out")), ms); }),
  ]).finally(() => clearTimeout(timer));
}

// What the page shows once loaded: its links, its images and its ids.
const inspect = `(() => ({
  links: [...document.querySelectorAll("a[href]")].map(a => a.href),
  images: [...document.images].map(i => ({ src: i.currentSrc || i.src,
                                           ok: i.complete && i.naturalWidth > 0 })),
  title: document.title
}))()`;

async function openPage(cdp, sessionId, origin, rel) {
  const problems = [];
  const listener = (msg) => {
    if (msg.sessionId !== sessionId) return;
    const p = msg.params || {};
    switch (msg.method) {
      case "Runtime.exceptionThrown": {
        const d = p.exceptionDetails || {};
        problems.push("uncaught exception: " + ((d.exception && d.exception.description) || d.text));
        break;
      }
      case "Runtime.consoleAPICalled":
        if (p.type === "error" || p.type === "assert") {
          problems.push("console." + p.type + ": " +
                        (p.args || []).map(a => a.value !== undefined ? a.value : a.description).join(" "));
        }
        break;
      case "Log.entryAdded":
        if (p.entry && p.entry.level === "error") {
          problems.push("console error: " + p.entry.text + (p.entry.url ? " (" + p.entry.url + ")" : ""));
        }
        break;
      case "Network.requestWillBeSent": {
        const u = p.request.url;
        if (!u.startsWith(origin) && !/^(data|blob|about|chrome-error):/.test(u)) {
          problems.push("request leaves the machine: " + u);
        }
        break;
      }
      case "Network.responseReceived":
        if (p.response.status >= 400) problems.push("HTTP " + p.response.status + ": " + p.response.url);
        break;
      case "Network.loadingFailed":
        if (!p.canceled) problems.push("failed to load: " + p.errorText + " (" + (p.type || "") + ")");
        break;
    }
  };
  cdp.listeners.push(listener);
  try {
    const loaded = new Promise((resolve) => {
      const l = (msg) => {
        if (msg.sessionId === sessionId && msg.method === "Page.loadEventFired") {
          cdp.listeners.splice(cdp.listeners.indexOf(l), 1);
          resolve();
        }
      };
      cdp.listeners.push(l);
    });
    const nav = await cdp.send("Page.navigate", { url: origin + "/" + rel }, sessionId);
    if (nav.errorText) problems.push("navigation failed: " + nav.errorText);
    await withTimeout(loaded, PAGE_TIMEOUT_MS, rel);
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const res = await cdp.send("Runtime.evaluate", { expression: inspect, returnByValue: true },
                               sessionId);
    const page = res.result.value;
    for (const img of page.images) if (!img.ok) problems.push("image does not show: " + img.src);
    return { problems, page };
  } finally {
    cdp.listeners.splice(cdp.listeners.indexOf(listener), 1);
  }
}

// The ids of an HTML file of the site, for the anchors of links into it.
const idCache = new Map();
function idsOf(file) {
  if (!idCache.has(file)) {
    const html = fs.readFileSync(file, "utf8");
    const ids = new Set();
    for (const m of html.matchAll(/\s(?:id|name)=["']([^"']+)["']/g)) ids.add(m[1]);
    idCache.set(file, ids);
  }
  return idCache.get(file);
}

function checkLinks(links, origin) {
  const problems = [];
  let internal = 0, external = 0;
  for (const href of new Set(links)) {
    if (!/^https?:/.test(href)) continue;          // mailto:, javascript: and the like
    if (!href.startsWith(origin + "/")) {
      external++;                                   // no network to follow them
      continue;
    }
    internal++;
    const u = new URL(href);
    const file = siteFile(u.pathname);
    if (!file) {
      problems.push("broken link: " + u.pathname);
      continue;
    }
    const frag = u.hash ? decodeURIComponent(u.hash.slice(1)) : "";
    if (frag && file.endsWith(".html") && !idsOf(file).has(frag)) {
      problems.push("broken anchor: " + u.pathname + "#" + frag);
    }
  }
  return { problems, internal, external };
}

async function main() {
  if (!fs.existsSync(path.join(siteDir, "index.html"))) {
    fail("no site in " + siteDir + " (run make site first)");
  }
  const executable = findChromium();
  if (!executable) fail("no Chromium found on PATH (set CHROMIUM to its path)");

  // The pages: the home page, one reference page, every article.
  const pages = ["index.html"];
  const reference = ["vlt_dist.html", "vlt_seq.html"].find((f) =>
    fs.existsSync(path.join(siteDir, "reference", f)));
  if (!reference) fail("the site has no reference page for vlt_dist or vlt_seq");
  pages.push("reference/" + reference);
  const articlesDir = path.join(siteDir, "articles");
  const articles = fs.existsSync(articlesDir)
    ? fs.readdirSync(articlesDir).filter((f) => f.endsWith(".html") && f !== "index.html").sort()
    : [];
  const missing = [];
  if (fs.existsSync(vignetteDir)) {
    for (const v of fs.readdirSync(vignetteDir).filter((f) => /\.Rmd$/.test(f))) {
      const html = v.replace(/\.Rmd$/, ".html");
      if (!articles.includes(html)) missing.push("articles/" + html);
    }
  }
  for (const a of articles) pages.push("articles/" + a);

  const server = await serve();
  const origin = "http://127.0.0.1:" + server.address().port;
  const cdp = launch(executable);
  let failed = missing.length > 0;
  for (const m of missing) console.log("FAIL " + m + ": the article is not in the site");
  try {
    const version = await withTimeout(cdp.send("Browser.getVersion"), 30000, "starting Chromium");
    console.log("site-check: " + siteDir + " in " + version.product + ", served at " + origin);
    const { targetId } = await cdp.send("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await cdp.send("Target.attachToTarget", { targetId, flatten: true });
    for (const domain of ["Page", "Runtime", "Log", "Network"]) {
      await cdp.send(domain + ".enable", {}, sessionId);
    }
    for (const rel of pages) {
      let problems, page;
      try {
        ({ problems, page } = await openPage(cdp, sessionId, origin, rel));
      } catch (e) {
        problems = [e.message];
        page = { links: [], images: [], title: "" };
      }
      const links = checkLinks(page.links, origin);
      problems = problems.concat(links.problems);
      const summary = `${rel} ("${page.title}"): ${links.internal} links checked, ` +
                      `${links.external} external not followed, ${page.images.length} images`;
      if (problems.length) {
        failed = true;
        console.log("FAIL " + summary);
        for (const p of [...new Set(problems)]) console.log("     " + p);
      } else {
        console.log("ok   " + summary);
      }
    }
  } finally {
    await cdp.close();
    server.close();
  }
  if (failed) fail("the site has problems (above)");
  console.log(`site-check: ${pages.length} pages opened, no problem found`);
}

main().catch((e) => fail(e.stack || e.message));
