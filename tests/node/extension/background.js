// Helpers the test evaluates inside this service worker. Every helper resolves (never rejects)
// with { reply } or { error } so the test sees exactly what the extension would see.

const now = () => performance.now();

// One request through sendNativeMessage: a new host process for the call.
self.sendOnce = (host, message) =>
  new Promise((resolve) => {
    chrome.runtime.sendNativeMessage(host, message, (reply) => {
      const error = chrome.runtime.lastError;
      resolve(error ? { error: error.message } : { reply });
    });
  });

// Open ports by number so a test can keep several connections alive at once.
const ports = new Map();
let nextPort = 1;

self.openPort = (host) => {
  const port = chrome.runtime.connectNative(host);
  const id = nextPort++;
  const entry = { port, replies: [], waiters: [], disconnected: null };
  port.onMessage.addListener((msg) => {
    const waiter = entry.waiters.shift();
    if (waiter) waiter({ reply: msg });
    else entry.replies.push(msg);
  });
  port.onDisconnect.addListener(() => {
    entry.disconnected = chrome.runtime.lastError ? chrome.runtime.lastError.message : "disconnected";
    for (const waiter of entry.waiters.splice(0)) waiter({ error: entry.disconnected });
  });
  ports.set(id, entry);
  return id;
};

// Sends one message on a port and waits for the next reply (or the port's end).
self.askPort = (id, message) =>
  new Promise((resolve) => {
    const entry = ports.get(id);
    if (entry.disconnected !== null) return resolve({ error: entry.disconnected });
    entry.waiters.push(resolve);
    entry.port.postMessage(message);
  });

self.closePort = (id) => {
  const entry = ports.get(id);
  if (entry) {
    entry.port.disconnect();
    ports.delete(id);
  }
};

// Round-trip times in milliseconds for `count` pings, sequential, after one warm-up.
self.timeSingles = async (host, message, count) => {
  await self.sendOnce(host, message);
  const times = [];
  for (let i = 0; i < count; i++) {
    const start = now();
    const r = await self.sendOnce(host, message);
    if (r.error) throw new Error(r.error);
    times.push(now() - start);
  }
  return times;
};

self.timePort = async (host, message, count) => {
  const id = self.openPort(host);
  try {
    await self.askPort(id, message);
    const times = [];
    for (let i = 0; i < count; i++) {
      const start = now();
      const r = await self.askPort(id, message);
      if (r.error) throw new Error(r.error);
      times.push(now() - start);
    }
    return times;
  } finally {
    self.closePort(id);
  }
};
