// Starts Xvfb and the real Korvala program (or its test build korvala-e2e, whose file
// dialogs answer from a script) with the DevTools endpoint on a free local port,
// attaches puppeteer-core to it, answers Qt's own file dialogs with xdotool, and stops
// everything again.
"use strict";
const { execFile, spawn } = require("node:child_process");
const http = require("node:http");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const puppeteer = require("puppeteer-core");
const WebSocket = require("ws");

const REPO = path.resolve(__dirname, "..", "..", "..");
const KORVALA_BIN = process.env.KORVALA_BIN || path.join(REPO, "build", "release", "desktop", "Korvala");
const KORVALA_E2E_BIN = process.env.KORVALA_E2E_BIN ||
  path.join(REPO, "build", "release", "desktop", "tests", "e2e", "korvala-e2e");
const ARTIFACTS = process.env.KORVALA_E2E_ARTIFACTS || path.join(path.dirname(KORVALA_BIN), "e2e");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Whatever a test started is stopped when the test process ends, however it ends.
const started = new Set();
process.on("exit", () => {
  for (const child of started) killGroup(child, "SIGKILL");
});

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Xvfb picks a free display itself and names it on the extra pipe.
function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
      detached: true,
    });
    let text = "";
    const timer = setTimeout(() => reject(new Error("Xvfb did not start")), 15000);
    started.add(xvfb);
    xvfb.on("exit", () => started.delete(xvfb));
    xvfb.on("error", (e) => { clearTimeout(timer); reject(e); });
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk.toString();
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve({ process: xvfb, display: ":" + text.trim() });
      }
    });
  });
}

// The whole process group: the program's web engine helpers live in it too and may
// outlast the program itself for a moment.
function killGroup(child, signal) {
  if (!child || !child.pid) return;
  try { process.kill(-child.pid, signal); } catch (e) { /* already gone */ }
}

function waitForExit(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return Promise.race([new Promise((resolve) => child.once("exit", resolve)), sleep(ms)]);
}

async function connectWithRetry(browserURL, deadlineMs) {
  const deadline = Date.now() + deadlineMs;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const browser = await puppeteer.connect({ browserURL, defaultViewport: null });
      const pages = await browser.pages();
      const page = pages.find((p) => p.url().startsWith("korvala://app/"));
      if (page) return { browser, page };
      browser.disconnect();
    } catch (e) {
      lastError = e;
    }
    await sleep(200);
  }
  throw new Error("could not attach to Korvala: " + (lastError ? lastError.message : "no page"));
}

function getJson(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      let body = "";
      res.on("data", (c) => { body += c; });
      res.on("end", () => { try { resolve(JSON.parse(body)); } catch (e) { reject(e); } });
    }).on("error", reject);
  });
}

// A bare DevTools connection to the page, without puppeteer's automatic attaching to new
// targets (which holds a page that asks for a window the program refuses to create).
async function rawPageSession(port) {
  const targets = await getJson(`http://127.0.0.1:${port}/json/list`);
  const target = targets.find((t) => t.type === "page" && t.url.startsWith("korvala://app/"));
  if (!target) throw new Error("no Korvala page to attach to");
  const ws = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => { ws.once("open", resolve); ws.once("error", reject); });
  let nextId = 0;
  const pending = new Map();
  ws.on("message", (data) => {
    const message = JSON.parse(data.toString());
    const done = pending.get(message.id);
    if (done) { pending.delete(message.id); done(message); }
  });
  const send = (method, params) => new Promise((resolve, reject) => {
    const id = ++nextId;
    const timer = setTimeout(() => { pending.delete(id); reject(new Error(method + " timed out")); }, 10000);
    pending.set(id, (message) => { clearTimeout(timer); resolve(message); });
    ws.send(JSON.stringify({ id, method, params }));
  });
  return {
    // As if the user had just clicked, so the popup blocker does not hide what the
    // program itself does with a request for a window.
    async evaluate(expression) {
      const reply = await send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true, userGesture: true });
      if (reply.error || reply.result.exceptionDetails) throw new Error(JSON.stringify(reply.error || reply.result.exceptionDetails));
      return reply.result.result.value;
    },
    async targets() { return getJson(`http://127.0.0.1:${port}/json/list`); },
    close() { ws.close(); },
  };
}

// Runs the program over a fresh data folder; `preferences` (an object) is written as
// its preferences file first. `bin` picks the binary (KORVALA_BIN by default), `env`
// adds to its environment and `umask` (octal text such as "000") is the program's umask.
// Returns the session; call stop() when done.
// A helper program on the test's display (openbox, trayer), in its own group. `home` keeps
// its configuration and caches apart from the user's and from other tests'.
function startOnDisplay(display, program, args, home) {
  const env = { ...process.env, DISPLAY: display };
  if (home) env.HOME = home;
  const child = spawn(program, args, { env, stdio: "ignore", detached: true });
  started.add(child);
  child.on("exit", () => started.delete(child));
  return child;
}

// The window manager announces itself on the root window once it manages windows; the
// program must not map its window before that, or it starts unmanaged.
async function waitForWindowManager(display, child) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline && child.exitCode === null) {
    const ready = await new Promise((resolve) => {
      execFile("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env: { ...process.env, DISPLAY: display }, timeout: 5000 },
        (error, stdout) => resolve(!error && stdout.includes("window id")));
    });
    if (ready) return;
    await sleep(50);
  }
  throw new Error("the window manager did not start");
}

// True while any process of the child's group is alive.
function groupAlive(child) {
  if (!child || !child.pid) return false;
  try {
    process.kill(-child.pid, 0);
    return true;
  } catch (e) {
    return e.code === "EPERM";
  }
}

async function stopChild(child) {
  killGroup(child, "SIGTERM");
  await waitForExit(child, 3000);
  killGroup(child, "SIGKILL");
}

// windowManager: start openbox first; trayHost: start trayer (an XEmbed tray host).
// `binary` is the same as `bin`. `beforeStart(display)` runs on the display once the
// helpers are up, before the program starts (to start another program first).
async function launchKorvala({ preferences, bin, binary, env: extraEnv = {}, umask, windowManager = false, trayHost = false, beforeStart } = {}) {
  bin = bin || binary || KORVALA_BIN;
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "korvala-e2e-"));
  if (preferences) {
    fs.mkdirSync(path.join(dataDir, "Korvala"), { recursive: true });
    fs.writeFileSync(path.join(dataDir, "Korvala", "preferences.json"), JSON.stringify(preferences, null, 2));
  }
  // Each launch has its own runtime folder, so programs of tests running side by side
  // never share a bridge socket.
  const runtimeDir = path.join(dataDir, "runtime");
  const helperHome = path.join(dataDir, "helper-home");
  fs.mkdirSync(runtimeDir, { mode: 0o700 });
  fs.mkdirSync(helperHome, { mode: 0o700 });
  let xvfb;
  try {
    xvfb = await startXvfb();
  } catch (e) {
    fs.rmSync(dataDir, { recursive: true, force: true });
    throw e;
  }
  const helpers = [];
  const stopDisplay = async () => {
    for (const helper of helpers) await stopChild(helper);
    killGroup(xvfb.process, "SIGTERM");
    await waitForExit(xvfb.process, 3000);
    killGroup(xvfb.process, "SIGKILL");
    fs.rmSync(dataDir, { recursive: true, force: true });
  };
  try {
    if (windowManager) {
      // Under heavy load openbox has been seen to quit right after starting; it is started
      // again, a few times at most.
      for (let attempt = 1; ; attempt++) {
        const openbox = startOnDisplay(xvfb.display, "openbox", ["--sm-disable"], helperHome);
        helpers.push(openbox);
        try {
          await waitForWindowManager(xvfb.display, openbox);
          break;
        } catch (e) {
          if (openbox.exitCode === null || attempt === 3) throw e;
        }
      }
    }
    if (trayHost) helpers.push(startOnDisplay(xvfb.display, "trayer", ["--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "64", "--heighttype", "pixel", "--height", "32"], helperHome));
    if (beforeStart) await beforeStart(xvfb.display);
  } catch (e) {
    await stopDisplay();
    throw e;
  }
  const port = await freePort();
  const env = { ...process.env, DISPLAY: xvfb.display, LOCALAPPDATA: dataDir, XDG_RUNTIME_DIR: runtimeDir, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` };
  delete env.LANG;
  delete env.LC_ALL;
  delete env.WAYLAND_DISPLAY;
  Object.assign(env, extraEnv);
  // The shell sets the umask and then becomes the program (same process, same group).
  const [program, args] = umask === undefined
    ? [bin, []]
    : ["/bin/sh", ["-c", 'umask "$1" && exec "$0"', bin, umask]];
  const app = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
  started.add(app);
  app.on("exit", () => started.delete(app));
  let stdout = "";
  let stderr = "";
  app.stdout.on("data", (c) => { stdout += c; });
  app.stderr.on("data", (c) => { stderr += c; });

  const session = {
    app, dataDir, runtimeDir, port, display: xvfb.display, helpers, browser: null, page: null, pageErrors: [],
    raw: () => rawPageSession(port),
    output: () => ({ stdout, stderr }),
    async stop() {
      if (session.browser) {
        try { session.browser.disconnect(); } catch (e) { /* gone */ }
      }
      killGroup(app, "SIGTERM");
      await waitForExit(app, 5000);
      killGroup(app, "SIGKILL");
      await waitForExit(app, 2000);
      await stopDisplay();
    },
    // After stop(): what of the program, its helpers and its X server still runs once
    // the killed groups have had a while to go.
    async leftRunning() {
      const groups = [["program", app], ["Xvfb", xvfb.process], ...helpers.map((h) => [h.spawnfile, h])];
      const deadline = Date.now() + 10000;
      while (Date.now() < deadline && groups.some(([, child]) => groupAlive(child))) await sleep(50);
      return groups.filter(([, child]) => groupAlive(child)).map(([name]) => name);
    },
  };
  try {
    const { browser, page } = await connectWithRetry(`http://127.0.0.1:${port}`, 30000);
    session.browser = browser;
    session.page = page;
    page.on("pageerror", (e) => session.pageErrors.push(e.message));
    // Reload once attached so errors of the page's start-up are seen too.
    await page.reload({ waitUntil: "load" });
    await page.waitForFunction(() => {
      const auth = document.getElementById("authScreen");
      const work = document.getElementById("workspaceScreen");
      return window.App && App.boot && (auth.style.display === "flex" || work.style.display === "flex");
    }, { timeout: 15000 });
  } catch (e) {
    await session.stop();
    throw e;
  }
  return session;
}

// Runs xdotool on `display`, killed if it has not finished within `ms`.
function xdotool(display, args, ms) {
  return new Promise((resolve, reject) => {
    execFile("xdotool", args, { env: { ...process.env, DISPLAY: display }, timeout: Math.max(ms, 1) }, (error, stdout, stderr) => {
      if (error) reject(new Error(`xdotool ${args[0]}: ${error.killed ? "no answer in time" : (stderr.trim() || error.message)}`));
      else resolve(stdout);
    });
  });
}

const FILE_DIALOG_TITLE = "^(Save As|Open)$";

// Answers the next "Save As" or "Open" dialog of Qt's own on the session's display with
// `file` as a user would, with no window manager needed: focus it, select the name
// field's text, type the path and press Return. Resolves once that dialog is off the
// screen, so the next call cannot find it again. xdotool types only what the keymap
// holds, hence ASCII paths only. A file to save must not exist yet (no overwrite question).
async function answerFileDialog(session, file, { timeoutMs = 60000 } = {}) {
  if (!path.isAbsolute(file) || !/^[\x20-\x7e]+$/.test(file)) throw new Error("not an absolute ASCII path: " + file);
  const deadline = Date.now() + timeoutMs;
  const run = (args) => xdotool(session.display, args, deadline - Date.now());
  const found = await run(["search", "--sync", "--onlyvisible", "--name", FILE_DIALOG_TITLE]).catch((e) => {
    throw new Error(`no "Save As" or "Open" window appeared (${e.message})`);
  });
  const dialog = found.trim().split("\n")[0];
  await run(["windowfocus", "--sync", dialog]);
  await run(["key", "ctrl+a"]);
  await run(["type", "--", file]);
  await run(["key", "Return"]);
  for (;;) {
    // search exits with 1 when nothing matches.
    const visible = await run(["search", "--onlyvisible", "--name", FILE_DIALOG_TITLE]).catch(() => "");
    if (!visible.split("\n").includes(dialog)) return;
    if (Date.now() >= deadline) throw new Error("the file dialog stayed open after Return");
    await sleep(50);
  }
}

// Clicks the button of the open modal dialog whose text holds `wanted`.
function clickModalButton(page, wanted) {
  return page.evaluate((text) => {
    const button = [...document.querySelectorAll("#modalContent button")].find((b) => b.textContent.includes(text));
    if (!button) throw new Error("no button " + text);
    button.click();
  }, wanted);
}

module.exports = { launchKorvala, answerFileDialog, clickModalButton, ARTIFACTS, REPO, KORVALA_BIN, KORVALA_E2E_BIN, sleep, groupAlive };
