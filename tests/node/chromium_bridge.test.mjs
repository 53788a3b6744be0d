// The bridge as a real browser sees it: Debian's Chromium loads our test extension, finds the
// host manifest our installer wrote, and talks to the helper over native messaging.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const binary = process.env.ORVANE_BINARY ?? path.join(repo, "build/orvane-helper");
const browserPath = "/usr/lib/chromium/chromium";
const extensionDir = path.join(here, "extension");
const extensionId = "lmfdfcnbajbmgdcikbfegdphpimnfghc";
const HOST = "com.kestrineproject.helper";
const ECHO = "com.kestrineproject.echo";
// The same helper behind a wrapper that keeps its standard error in a file: the browser only
// passes a host's standard error through to its own, which Playwright does not expose.
const LOGGED = "com.kestrineproject.helper_logged";
const CAP = 4 * 1024 * 1024;

const missing = [binary, browserPath].filter((p) => !fs.existsSync(p));
const skipAll = missing.length ? `not available: ${missing.join(", ")}` : false;

let home, userData, context, worker;

const call = (fn, ...args) => worker.evaluate(([fn, args]) => self[fn](...args), [fn, args]);
const send = (message, host = HOST) => call("sendOnce", host, message);

// Unknown until the branches with these methods are merged; skip instead of failing then.
function skipIfUnknown(t, answer) {
  const error = answer.reply?.error ?? "";
  if (error.startsWith("Unknown method: ")) {
    t.skip(error);
    return true;
  }
  return false;
}

// Helper processes whose parent is our browser (its command line names our profile folder).
function helperChildren() {
  const found = [];
  for (const pid of fs.readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) !== fs.realpathSync(binary)) continue;
      const ppid = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/^PPid:\s+(\d+)/m)[1];
      if (fs.readFileSync(`/proc/${ppid}/cmdline`, "utf8").includes(userData)) found.push(Number(pid));
    } catch {
      // The process ended while we looked.
    }
  }
  return found;
}

async function waitForNoHelpers() {
  for (let i = 0; i < 100 && helperChildren().length; i++) await new Promise((r) => setTimeout(r, 100));
  return helperChildren();
}

const stats = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  return { median: median.toFixed(2), p90: sorted[Math.floor(sorted.length * 0.9)].toFixed(2) };
};

before(async () => {
  if (skipAll) return;
  home = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-chromium-"));
  // A profile of its own, as a browser started with --user-data-dir has: Chromium then reads
  // host manifests from that folder only, which the installer writes when told the folder.
  userData = path.join(home, "profile");
  fs.mkdirSync(path.join(home, "tmp"));
  const installed = execFileSync(binary, ["--install-nm-host", extensionId, "--user-data-dir", userData], {
    env: { ...process.env, HOME: home },
  }).toString();
  assert.ok(installed.includes(path.join(userData, "NativeMessagingHosts", `${HOST}.json`)), installed);
  assert.ok(!fs.existsSync(path.join(home, ".config")), "nothing written outside the profile");

  // The floor for the timings: a C host that only frames, registered beside ours.
  const echo = path.join(home, "minimal_host");
  // It answers with the helper's own version, so both replies are the same length.
  const version = execFileSync(binary, ["--version"]).toString().trim().split(" ")[1];
  execFileSync("cc", ["-O2", `-DHELPER_VERSION="${version}"`, "-o", echo, path.join(repo, "bench/minimal_host.c")]);
  fs.writeFileSync(
    path.join(userData, "NativeMessagingHosts", `${ECHO}.json`),
    JSON.stringify({ name: ECHO, description: "echo", path: echo, type: "stdio", allowed_origins: [`chrome-extension://${extensionId}/`] }),
  );

  const wrapper = path.join(home, "logged_helper.sh");
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec '${binary}' "$@" 2>>'${path.join(home, "helper-stderr.log")}'\n`, { mode: 0o755 });
  fs.writeFileSync(
    path.join(userData, "NativeMessagingHosts", `${LOGGED}.json`),
    JSON.stringify({ name: LOGGED, description: "helper with its stderr kept", path: wrapper, type: "stdio", allowed_origins: [`chrome-extension://${extensionId}/`] }),
  );

  context = await chromium.launchPersistentContext(userData, {
    executablePath: browserPath,
    headless: true,
    ignoreDefaultArgs: ["--disable-extensions"],
    env: { ...process.env, HOME: home, TMPDIR: path.join(home, "tmp") },
    args: [
      "--no-sandbox",
      `--disable-extensions-except=${extensionDir}`,
      `--load-extension=${extensionDir}`,
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
    ],
  });
  worker = context.serviceWorkers()[0] ?? (await context.waitForEvent("serviceworker"));
  assert.ok(worker.url().startsWith(`chrome-extension://${extensionId}/`), worker.url());
});

after(async () => {
  await context?.close();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

test("ping as single messages and on a long-lived port", { skip: skipAll }, async () => {
  const single = await send({ id: 1, method: "ping" });
  assert.equal(single.reply.ok, true, JSON.stringify(single));
  assert.equal(single.reply.id, 1);
  assert.equal(single.reply.result.platform, "linux");

  const port = await call("openPort", HOST);
  for (const id of [2, 3, 4]) {
    const answer = await call("askPort", port, { id, method: "ping" });
    assert.deepEqual([answer.reply.ok, answer.reply.id], [true, id]);
  }
  assert.equal(helperChildren().length, 1, "one helper process serves the whole port");
  await call("closePort", port);
  assert.deepEqual(await waitForNoHelpers(), []);
});

test("fileOps list and mkdir inside the browser's home", { skip: skipAll }, async () => {
  fs.mkdirSync(path.join(home, "Documents"));
  fs.writeFileSync(path.join(home, "Documents", "a.txt"), "hello");
  const made = await send({ id: 5, method: "fileOps", args: { action: "mkdir", path: "~/Documents/New" } });
  assert.equal(made.reply.ok, true, JSON.stringify(made));
  assert.ok(fs.statSync(path.join(home, "Documents", "New")).isDirectory());

  const listed = await send({ id: 6, method: "fileOps", args: { action: "list", path: "~/Documents" } });
  assert.equal(listed.reply.ok, true, JSON.stringify(listed));
  assert.deepEqual(listed.reply.result.entries.map((e) => e.name).sort(), ["New", "a.txt"]);
});

test("cleanupDesktop dry run moves nothing", { skip: skipAll }, async () => {
  const desktop = path.join(home, "Desktop");
  fs.mkdirSync(desktop, { recursive: true });
  fs.writeFileSync(path.join(desktop, "photo.jpg"), "x");
  const answer = await send({ id: 7, method: "cleanupDesktop", args: { dryRun: true } });
  assert.equal(answer.reply.ok, true, JSON.stringify(answer));
  assert.equal(answer.reply.result.dryRun, true);
  assert.deepEqual(fs.readdirSync(desktop), ["photo.jpg"]);
});

test("ollamaStatus with nothing listening, and an unknown method", { skip: skipAll }, async () => {
  const status = await send({ id: 8, method: "ollamaStatus" });
  assert.deepEqual([status.reply.ok, status.reply.id, status.reply.result?.running], [true, 8, false], JSON.stringify(status));

  const unknown = await send({ id: 9, method: "noSuchMethod" });
  assert.deepEqual(unknown.reply, { ok: false, error: "Unknown method: noSuchMethod", id: 9 });
});

test("brainPush, brainKeys and brainPull through the browser", { skip: skipAll }, async (t) => {
  const row = { id: "note-1", title: "from the browser" };
  const pushed = await send({ id: 10, method: "brainPush", args: { stores: { archive: [row] } } });
  if (skipIfUnknown(t, pushed)) return;
  assert.equal(pushed.reply.ok, true, JSON.stringify(pushed));
  const port = await call("openPort", HOST);
  const keys = await call("askPort", port, { id: 11, method: "brainKeys", args: { store: "archive" } });
  assert.equal(keys.reply.ok, true, JSON.stringify(keys));
  assert.ok(keys.reply.result.keys.length >= 1);
  const pulled = await call("askPort", port, { id: 12, method: "brainPull", args: { store: "archive", keys: keys.reply.result.keys } });
  await call("closePort", port);
  assert.equal(pulled.reply.ok, true, JSON.stringify(pulled));
  assert.ok(JSON.stringify(pulled.reply.result.rows).includes("from the browser"));
});

test("mediaInventory on one port while a second connection polls its job", { skip: skipAll }, async (t) => {
  const media = path.join(home, "Media");
  fs.mkdirSync(media);
  for (let i = 0; i < 200; i++) fs.writeFileSync(path.join(media, `clip${i}.mp3`), `audio ${i}`);
  const port = await call("openPort", HOST);
  const started = worker.evaluate(([p]) => self.askPort(p, { id: 13, method: "mediaInventory", args: { path: "~/Media" } }), [port]);
  const job = await send({ id: 14, method: "mediaInventoryJob" });
  const answer = await started;
  await call("closePort", port);
  if (skipIfUnknown(t, answer)) return;
  assert.equal(job.reply.ok, true, JSON.stringify(job));
  assert.deepEqual(answer.reply.result, { started: true }, JSON.stringify(answer));
  const done = await send({ id: 15, method: "mediaInventoryJob" });
  assert.equal(done.reply.result.state, "done", JSON.stringify(done));
  const result = await send({ id: 16, method: "mediaInventoryResult" });
  assert.equal(result.reply.ok, true, JSON.stringify(result).slice(0, 500));
});

test("request bodies under and just over the 4 MiB cap", { skip: skipAll }, async () => {
  // The padding is ignored by ping; JSON framing adds a few dozen bytes around it.
  const under = await send({ id: 17, method: "ping", args: { pad: "x".repeat(CAP - 1024) } });
  assert.equal(under.reply.ok, true, JSON.stringify(under).slice(0, 300));

  const over = await send({ id: 18, method: "ping", args: { pad: "x".repeat(CAP + 1) } });
  assert.equal(over.reply?.ok, false, JSON.stringify(over).slice(0, 300));
  assert.match(over.reply.error, /^framing error: message too large/);
});

test("a result over the browser's 1 MiB limit arrives as an error and the port goes on", { skip: skipAll }, async () => {
  const big = path.join(home, "Documents", "Big");
  fs.mkdirSync(big, { recursive: true });
  for (let i = 0; i < 12000; i++) fs.writeFileSync(path.join(big, `file-with-a-longish-name-${String(i).padStart(5, "0")}.txt`), "");
  const request = { id: 19, method: "fileOps", args: { action: "list", path: "~/Documents/Big" } };
  const tooBig = /^fileOps failed: reply of \d+ bytes exceeds the browser's limit of 1048576 bytes; ask for less/;
  const single = await send(request);
  assert.equal(single.reply?.ok, false, JSON.stringify(single).slice(0, 300));
  assert.match(single.reply.error, tooBig);
  assert.equal(single.reply.id, 19);

  const port = await call("openPort", HOST);
  const first = await call("askPort", port, request);
  const next = await call("askPort", port, { id: 20, method: "ping" });
  await call("closePort", port);
  assert.match(first.reply?.error ?? "", tooBig, JSON.stringify(first).slice(0, 300));
  assert.equal(next.reply?.ok, true, JSON.stringify(next));
  assert.equal(next.reply.id, 20);

  // The same folder asked for in pages arrives whole, in order, through the browser.
  const names = [];
  let offset = 0;
  for (let id = 21; offset !== undefined; id++) {
    const page = await send({ id, method: "fileOps", args: { action: "list", path: "~/Documents/Big", offset, limit: 5000 } });
    assert.equal(page.reply?.ok, true, JSON.stringify(page).slice(0, 300));
    assert.equal(page.reply.result.total, 12000);
    assert.equal(page.reply.result.count, page.reply.result.entries.length);
    names.push(...page.reply.result.entries.map((e) => e.name));
    offset = page.reply.result.nextOffset;
  }
  assert.equal(names.length, 12000);
  assert.equal(new Set(names).size, 12000);
});

test("no helper process outlives its connection", { skip: skipAll }, async () => {
  const ports = [await call("openPort", HOST), await call("openPort", HOST)];
  for (const p of ports) assert.equal((await call("askPort", p, { id: 20, method: "ping" })).reply.ok, true);
  for (const p of ports) await call("closePort", p);
  await send({ id: 21, method: "ping" });
  assert.deepEqual(await waitForNoHelpers(), []);
});

test("round-trip times the browser sees, against a minimal C host", { skip: skipAll }, async () => {
  const message = { id: 1, method: "ping" };
  const rows = [];
  for (const [name, host] of [["orvane-helper", HOST], ["minimal C host", ECHO]]) {
    rows.push({ host: name, mode: "single", ...stats(await call("timeSingles", host, message, 40)) });
    rows.push({ host: name, mode: "port", ...stats(await call("timePort", host, message, 400)) });
  }
  for (const row of rows) console.log(`# round trip ${row.host.padEnd(15)} ${row.mode.padEnd(6)} median ${row.median} ms  p90 ${row.p90} ms`);
  assert.deepEqual(await waitForNoHelpers(), []);
});
