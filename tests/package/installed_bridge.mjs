// Chromium reaches the packaged helper through the system-wide manifest alone: a fresh profile
// with no per-user manifest, our test extension, and the helper the package put in
// /usr/lib/orvane-helper. Run by scripts/test-package after `dpkg -i`, which adds the test
// extension's origin to the installed manifest first.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const extensionDir = path.join(here, "../node/extension");
const extensionId = "lmfdfcnbajbmgdcikbfegdphpimnfghc";
const installed = "/usr/lib/orvane-helper/orvane-helper";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-package-"));
const userData = path.join(home, "profile");
let context;
try {
  context = await chromium.launchPersistentContext(userData, {
    executablePath: "/usr/lib/chromium/chromium",
    headless: true,
    ignoreDefaultArgs: ["--disable-extensions"],
    env: { ...process.env, HOME: home },
    args: [
      "--no-sandbox",
      `--disable-extensions-except=${extensionDir}`,
      `--load-extension=${extensionDir}`,
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  const worker = context.serviceWorkers()[0] ?? (await context.waitForEvent("serviceworker"));
  const call = (fn, ...args) => worker.evaluate(([fn, args]) => self[fn](...args), [fn, args]);
  const perUser = path.join(userData, "NativeMessagingHosts", "com.kestrineproject.helper.json");
  assert.equal(fs.existsSync(perUser), false, "no per-user manifest");

  // A port keeps its host process alive, so we can see which executable the browser started.
  const port = await call("openPort", "com.kestrineproject.helper");
  const answer = await call("askPort", port, { id: 1, method: "ping" });
  assert.deepEqual([answer.reply?.ok, answer.reply?.id], [true, 1], JSON.stringify(answer));
  const started = fs
    .readdirSync("/proc")
    .filter((n) => /^\d+$/.test(n))
    .filter((pid) => {
      try {
        return fs.readlinkSync(`/proc/${pid}/exe`) === installed;
      } catch {
        return false;
      }
    });
  assert.ok(started.length >= 1, `no process runs ${installed}`);
  await call("closePort", port);
  console.log(`Chromium reached ${installed} through the system-wide manifest (ping ok)`);
} finally {
  await context?.close();
  fs.rmSync(home, { recursive: true, force: true });
}
