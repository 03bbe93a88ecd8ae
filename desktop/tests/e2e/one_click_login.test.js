// One-click login in the real program on an X display with openbox, the probe window in
// front and recording fakes first on PATH: the row's ⚡ and the private entry of the
// detail view open the browser, the Login Assist pill names the item and the probe,
// fills the probe on a real click without taking its focus, follows a second login, is
// dragged, closed and closed by a lock; a database item runs its client in a terminal.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { launchKorvala, KORVALA_BIN, REPO } = require("./harness.js");
const { TOTP_KEY, totpAt } = require("./reference_totp.js");
const { probeTool, runOnDisplay, eventually, windowTree, activeWindow, ProbeWindow } = require("./x11_probe.js");

const RECORDER = path.join(REPO, "desktop", "tests", "fakes", "recorder.sh");
const FAKES = ["xdg-open", "google-chrome-stable", "x-terminal-emulator", "xterm", "psql"];
const OPENED = "Opened browser & launched Floating Login Assist Pill.";
const FILLED = "✓ Auto-filled cleanly into browser window!";
// Markup in a foreign window's title: the pill must show it as text.
const HOSTILE_TITLE = "<img src=x onerror=document.body.dataset.hit=1>";
const PASSWORD = "pw-Sec\"ret $1";
const DB_PASSWORD = "db-Sec ret'1";

function webItem(title, url, username, totpSecret) {
  const secret = { password: PASSWORD, details: { login: { _0: { username, additionalURLs: [] } } } };
  if (totpSecret) secret.totpSecret = totpSecret;
  return { summary: { id: crypto.randomUUID().toUpperCase(), category: "login", title, primaryURL: url }, secret };
}

function databaseItem() {
  return {
    summary: { id: crypto.randomUUID().toUpperCase(), category: "database", title: "Orders DB" },
    secret: {
      password: DB_PASSWORD,
      details: { database: { _0: { engine: "postgresql", host: "db.example.internal", port: 5433, databaseName: "orders", username: "app" } } },
    },
  };
}

// Copies, not links: a browser is started by its resolved path, and the recorder names
// its record after the file it runs as.
function makeFakes(folder) {
  const bin = path.join(folder, "fake-bin");
  const log = path.join(folder, "fake-log");
  fs.mkdirSync(bin);
  fs.mkdirSync(log);
  for (const name of FAKES) {
    fs.copyFileSync(RECORDER, path.join(bin, name));
    fs.chmodSync(path.join(bin, name), 0o755);
  }
  return { bin, log };
}

// Finished records of one program: { argv (after argv[0]), env }.
function recordsOf(log, name) {
  const split = (file) => fs.readFileSync(file, "utf8").split("\0").slice(0, -1);
  return fs.readdirSync(log).filter((f) => f.startsWith(name + ".")).map((f) => ({
    argv: split(path.join(log, f, "argv")),
    env: Object.fromEntries(split(path.join(log, f, "env")).map((p) => [p.slice(0, p.indexOf("=")), p.slice(p.indexOf("=") + 1)])),
  }));
}

// Processes whose environment names this run's record folder: the fakes and what they ran.
function processesOf(log) {
  const found = [];
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/environ`, "utf8").includes(`KORVALA_FAKE_LOG=${log}\0`)) found.push(pid);
    } catch (e) { /* gone or not ours */ }
  }
  return found;
}

async function pillWindow(display) {
  return eventually(async () => {
    const out = await runOnDisplay(display, "xdotool", ["search", "--onlyvisible", "--name", "^Korvala Login Assist$"]).catch(() => "");
    return Number(out.trim().split("\n")[0]) || 0;
  }, "the pill's window");
}

async function geometry(display, id) {
  const text = await runOnDisplay(display, "xwininfo", ["-id", String(id)]);
  const read = (label) => Number(text.match(new RegExp(label + ":\\s+(-?\\d+)"))[1]);
  return { x: read("Absolute upper-left X"), y: read("Absolute upper-left Y"), width: read("Width"), height: read("Height") };
}

// The screen point at the middle of the first element the page function picks.
async function screenPoint(display, windowId, page, pick) {
  const where = await geometry(display, windowId);
  const rect = await page.evaluate(pick);
  return { x: Math.round(where.x + rect.x + rect.width / 2), y: Math.round(where.y + rect.y + rect.height / 2) };
}

function pillState(pill) {
  return pill.evaluate(() => ({
    title: document.getElementById("assistTitle").textContent,
    status: document.getElementById("assistStatus").textContent,
    buttons: [...document.querySelectorAll("#actionsRow button")].map((b) => b.textContent),
    images: document.querySelectorAll("img").length,
    hit: document.body.dataset.hit || null,
  }));
}

test("one-click login with the Login Assist pill beside the probe", { timeout: 300000 }, async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "korvala-e2e-login-"));
  const fakes = makeFakes(folder);
  const session = await launchKorvala({
    binary: KORVALA_BIN, windowManager: true,
    env: { PATH: fakes.bin + ":" + process.env.PATH, KORVALA_FAKE_LOG: fakes.log },
  });
  const { display, page } = session;
  const invoke = (name, args) => page.evaluate((n, a) => window.__KORVALA__.core.invoke(n, a), name, args);
  const toasts = () => page.evaluate(() => [...document.querySelectorAll("#toastContainer .toast")].map((n) => n.textContent));
  const pillErrors = [];
  const pillPage = async () => {
    const target = await session.browser.waitForTarget((t) => t.url() === "korvala://app/assist.html", { timeout: 20000 });
    const pill = await target.page();
    pill.on("pageerror", (e) => pillErrors.push(e.message));
    return pill;
  };
  let probe;
  try {
    const alice = webItem("Alice Mail", "https://login.example.com/in?a=1&b=%41", "alice", TOTP_KEY);
    const bob = webItem("Bob Shop", "https://shop.example.org/", "bob", null);
    const db = databaseItem();
    const vaultPath = path.join(session.dataDir, "Vaults", "Personal.krvault");
    fs.mkdirSync(path.dirname(vaultPath), { recursive: true });
    assert.equal((await invoke("create_new_vault_cmd", { vaultPath, masterPassword: "correct horse battery" })).isUnlocked, true);
    for (const item of [alice, bob, db]) await invoke("save_vault_item_cmd", item);
    await page.evaluate(() => App.refreshBootstrap());
    await page.waitForFunction(() => document.querySelectorAll(".vault-row").length === 3);

    probe = await ProbeWindow.open(display, ["--title", HOSTILE_TITLE]);
    await eventually(async () => (await activeWindow(display)) === probe.id, "the probe in front");
    const rowButton = (title) => page.evaluateHandle((text) =>
      [...document.querySelectorAll(".vault-row")].find((r) => r.textContent.includes(text)).querySelector(".row-quick-login"), title);

    let pill;
    let pillId;
    await t.test("⚡ on a row opens the address through xdg-open and the pill", async () => {
      await (await rowButton("Alice Mail")).click();
      await eventually(() => recordsOf(fakes.log, "xdg-open").length === 1, "xdg-open's record");
      assert.deepEqual(recordsOf(fakes.log, "xdg-open")[0].argv, ["https://login.example.com/in?a=1&b=%41"]);
      pill = await pillPage();
      pillId = await pillWindow(display);
      assert.deepEqual(await geometry(display, pillId), { x: 48, y: 56, width: 460, height: 196 });
      assert.equal(await activeWindow(display), probe.id);
    });

    await t.test("the private entry starts the detected browser with its switch", async () => {
      await page.evaluate((id) => App.selectItem(id, true), alice.summary.id);
      await page.waitForSelector("#detailPane select.browser-picker");
      await page.select("#detailPane select.browser-picker", "incog:chrome");
      await eventually(() => recordsOf(fakes.log, "google-chrome-stable").length === 1, "the browser's record");
      assert.deepEqual(recordsOf(fakes.log, "google-chrome-stable")[0].argv, ["--incognito", "https://login.example.com/in?a=1&b=%41"]);
      await eventually(async () => (await toasts()).filter((x) => x === OPENED).length === 2, "the notice of each login");
      assert.equal(await pillWindow(display), pillId);
    });

    await t.test("the pill names the item and the probe, as text, with the current code", async () => {
      const before = Math.floor(Date.now() / 1000);
      const shown = await eventually(async () => {
        const state = await pillState(pill);
        return state.title === "Alice Mail · example.com" && state.buttons.length === 4 ? state : null;
      }, "Alice in the pill");
      const after = Math.floor(Date.now() / 1000);
      assert.equal(shown.status, "Target window: " + HOSTILE_TITLE);
      assert.deepEqual(shown.buttons.slice(0, 3), ["⚡ Fill Both ⏎", "User", "Pass"]);
      const code = shown.buttons[3].match(/^2FA (\d{6}) \((\d+)s\)$/);
      assert.ok(code, shown.buttons[3]);
      assert.ok([totpAt(before - 1), totpAt(before), totpAt(after)].includes(code[1]), code[1]);
      assert.equal(shown.images, 0);
      assert.equal(shown.hit, null);
    });

    await t.test("a real click on User types into the probe, which keeps the focus", async () => {
      const user = await screenPoint(display, pillId, pill, () => {
        const b = [...document.querySelectorAll("#actionsRow button")].find((x) => x.textContent === "User");
        const r = b.getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
      });
      await runOnDisplay(display, "xdotool", ["mousemove", "--sync", String(user.x), String(user.y), "click", "1"]);
      await eventually(async () => (await pillState(pill)).status === FILLED, "the fill's success line");
      assert.equal(await probe.received(), "alice");
      assert.equal(await activeWindow(display), probe.id);
    });

    await t.test("a drag on the bar moves the window by as much", async () => {
      const grip = await screenPoint(display, pillId, pill, () => {
        const r = document.querySelector(".grip").getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
      });
      await runOnDisplay(display, "xdotool", [
        "mousemove", "--sync", String(grip.x), String(grip.y), "mousedown", "1",
        "mousemove", "--sync", String(grip.x + 40), String(grip.y + 25), "mouseup", "1"]);
      await eventually(async () => {
        const g = await geometry(display, pillId);
        return g.x === 88 && g.y === 81;
      }, "the pill at (88, 81)");
      assert.equal(await activeWindow(display), probe.id);
    });

    await t.test("a second login switches the page; the window stays put", async () => {
      await (await rowButton("Bob Shop")).click();
      await eventually(() => recordsOf(fakes.log, "xdg-open").length === 2, "the second xdg-open");
      const shown = await eventually(async () => {
        const state = await pillState(pill);
        return state.title === "Bob Shop · example.org" ? state : null;
      }, "Bob in the pill");
      assert.deepEqual(shown.buttons, ["⚡ Fill Both ⏎", "User", "Pass"]);
      assert.equal(await pillWindow(display), pillId);
      const g = await geometry(display, pillId);
      assert.deepEqual([g.x, g.y], [88, 81]);
      assert.equal(await activeWindow(display), probe.id);
    });

    await t.test("a database item runs its client through the terminal, the password in its environment", async () => {
      await page.evaluate((id) => App.oneClickLogin(id, null, false), db.summary.id);
      await eventually(() => recordsOf(fakes.log, "psql").length === 1, "psql's record");
      const [terminal] = recordsOf(fakes.log, "x-terminal-emulator");
      assert.deepEqual(terminal.argv.slice(0, 3), ["-e", "/bin/sh", "-c"]);
      const client = ["psql", "-h", "db.example.internal", "-p", "5433", "-U", "app", "-d", "orders"];
      assert.deepEqual(terminal.argv.slice(4), ["korvala", ...client]);
      const [psql] = recordsOf(fakes.log, "psql");
      assert.deepEqual(psql.argv, client.slice(1));
      assert.equal(psql.env.PGPASSWORD, DB_PASSWORD);
      assert.deepEqual(recordsOf(fakes.log, "xterm"), []);
      await eventually(async () => (await toasts()).includes("Launched POSTGRESQL CLI in Windows Terminal."), "the notice");
      for (const name of FAKES) {
        for (const record of recordsOf(fakes.log, name)) {
          for (const arg of record.argv) assert.ok(!arg.includes("Sec"), `${name}: ${arg}`);
        }
      }
      // The pill still shows the last web login.
      assert.equal((await pillState(pill)).title, "Bob Shop · example.org");
    });

    await t.test("closed by the window manager, the pill keeps its item and comes back at its place", async () => {
      await probeTool(display, ["close", String(pillId)]);
      await eventually(async () => !(await windowTree(display)).some((w) => w.id === pillId && w.mapped), "the pill gone");
      assert.equal((await invoke("get_active_login_assist_cmd", {})).itemId, bob.summary.id.toLowerCase());
      await (await rowButton("Bob Shop")).click();
      pill = await pillPage();
      pillId = await pillWindow(display);
      assert.deepEqual(await geometry(display, pillId), { x: 48, y: 56, width: 460, height: 196 });
      await eventually(async () => (await pillState(pill)).title === "Bob Shop · example.org", "Bob in the new pill");
      assert.equal(await activeWindow(display), probe.id);
    });

    await t.test("✕ closes the pill and clears the session", async () => {
      const close = await screenPoint(display, pillId, pill, () => {
        const r = document.getElementById("closeBtn").getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
      });
      await runOnDisplay(display, "xdotool", ["mousemove", "--sync", String(close.x), String(close.y), "click", "1"]);
      await eventually(async () => !(await windowTree(display)).some((w) => w.id === pillId && w.mapped), "the pill gone");
      assert.equal(await invoke("get_active_login_assist_cmd", {}), null);
    });

    await t.test("a lock closes a reopened pill", async () => {
      await page.evaluate((id) => App.oneClickLogin(id, null, false), alice.summary.id);
      await pillPage();
      pillId = await pillWindow(display);
      assert.deepEqual(await geometry(display, pillId), { x: 48, y: 56, width: 460, height: 196 });
      await invoke("lock_vault_cmd", {});
      await eventually(async () => !(await windowTree(display)).some((w) => w.id === pillId && w.mapped), "the pill gone");
      assert.equal(await invoke("get_active_login_assist_cmd", {}), null);
    });

    await t.test("no page error and no output", async () => {
      assert.deepEqual(session.pageErrors, []);
      assert.deepEqual(pillErrors, []);
      assert.deepEqual(session.output(), { stdout: "", stderr: "" });
    });
  } finally {
    if (probe) await probe.stop();
    await session.stop();
  }
  assert.deepEqual(await session.leftRunning(), []);
  assert.equal(probe.alive(), false);
  await eventually(async () => processesOf(fakes.log).length === 0, "the fakes ended");
  fs.rmSync(folder, { recursive: true, force: true });
});
