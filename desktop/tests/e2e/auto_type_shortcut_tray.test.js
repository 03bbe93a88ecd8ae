// The real program among other programs on an X display with openbox: auto-type into the
// probe window that was in front before it (under US, Caps Lock and German), the TOTP
// code, a closed target; Ctrl+Shift+Backslash from the probe; the icon in trayer; a
// launch while another program holds the shortcut; closing the main window.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const { launchKorvala, KORVALA_BIN } = require("./harness.js");
const { TOTP_KEY, totpAt } = require("./reference_totp.js");
const {
  probeTool, runOnDisplay, eventually, windowTree, activeWindow, ProbeWindow, holdShortcutGrab,
} = require("./x11_probe.js");

const DONE = "Auto-typed cleanly via IME-immune Unicode channel.";
const PASSWORD = "pä$$ w0rd ệ😀€";

function loginItem(title, username, password, totpSecret) {
  const secret = { password, details: { login: { _0: { username, additionalURLs: [] } } } };
  if (totpSecret) secret.totpSecret = totpSecret;
  return { summary: { id: crypto.randomUUID().toUpperCase(), category: "login", title }, secret };
}

function commands(page) {
  return {
    invoke: (name, args) => page.evaluate((n, a) => window.__KORVALA__.core.invoke(n, a), name, args),
    refusal: (name, args) => page.evaluate(
      (n, a) => window.__KORVALA__.core.invoke(n, a).then(() => "resolved", (e) => String(e)), name, args),
  };
}

// A vault with the given items, and the page moved on to its workspace.
async function openVaultWith(session, items) {
  const { invoke } = commands(session.page);
  const vaultPath = path.join(session.dataDir, "Vaults", "Personal.krvault");
  fs.mkdirSync(path.dirname(vaultPath), { recursive: true });
  const boot = await invoke("create_new_vault_cmd", { vaultPath, masterPassword: "correct horse battery" });
  assert.equal(boot.isUnlocked, true);
  for (const item of items) await invoke("save_vault_item_cmd", item);
  await session.page.evaluate(() => App.refreshBootstrap());
  await session.page.waitForFunction(
    () => getComputedStyle(document.getElementById("workspaceScreen")).display === "flex");
}

// The program's main window: the active window of its process once openbox has shown it.
async function mainWindowOf(session) {
  return eventually(async () => {
    const active = await activeWindow(session.display);
    const tree = await windowTree(session.display);
    const window = tree.find((w) => w.id === active);
    return window && window.pid === session.app.pid ? active : 0;
  }, "the main window in front");
}

async function bringToFront(display, id) {
  await probeTool(display, ["activate", String(id)]);
  await eventually(async () => (await activeWindow(display)) === id, `window ${id} in front`);
}

async function expectClean(session) {
  assert.deepEqual(session.pageErrors, []);
  assert.equal(session.output().stderr, "");
}

test("auto-type into the window in front before Korvala", { timeout: 240000 }, async (t) => {
  const session = await launchKorvala({ binary: KORVALA_BIN, windowManager: true });
  const { display } = session;
  const { invoke, refusal } = commands(session.page);
  let probe;
  try {
    const alice = loginItem("Alice", "alice", PASSWORD, TOTP_KEY);
    const plain = loginItem("Plain", "", "", null);
    await openVaultWith(session, [alice, plain]);
    const main = await mainWindowOf(session);

    probe = await ProbeWindow.open(display);
    await eventually(async () => (await activeWindow(display)) === probe.id, "the probe in front");
    // The watcher notes the probe within its quarter second; until then the command has no
    // target. An item without a code types nothing either way.
    const noCode = await eventually(async () => {
      const answer = await refusal("perform_direct_auto_type_cmd", { itemId: plain.summary.id, sequence: "totpOnly", pressEnter: false });
      return answer.startsWith("No target browser") ? null : answer;
    }, "the probe noted as the target");
    assert.equal(noCode, "No 2FA TOTP code configured on this item.");
    assert.equal(await probe.received(), "");

    const cases = [
      { name: "under the US layout" },
      { name: "with Caps Lock on", capsLock: true },
      { name: "under the German layout", layout: "de" },
    ];
    let expected = "";
    for (const c of cases) {
      await t.test(`user, Tab, password, Return ${c.name}`, async () => {
        if (c.layout) await runOnDisplay(display, "setxkbmap", [c.layout]);
        if (c.capsLock) await probeTool(display, ["keys", "Caps_Lock"]);
        try {
          await bringToFront(display, main);
          assert.equal(await invoke("perform_direct_auto_type_cmd",
            { itemId: alice.summary.id, sequence: "usernameAndPassword", pressEnter: true }), DONE);
          expected += `alice\t${PASSWORD}\r`;
          assert.equal(await probe.received(), expected);
          assert.equal(await activeWindow(display), probe.id);
        } finally {
          if (c.capsLock) await probeTool(display, ["keys", "Caps_Lock"]);
          if (c.layout) await runOnDisplay(display, "setxkbmap", ["us"]);
        }
      });
    }

    await t.test("totpOnly types the current code", async () => {
      await bringToFront(display, main);
      const before = Math.floor(Date.now() / 1000);
      assert.equal(await invoke("perform_direct_auto_type_cmd",
        { itemId: alice.summary.id, sequence: "totpOnly", pressEnter: false }), DONE);
      const after = Math.floor(Date.now() / 1000);
      const typed = (await probe.received()).slice(expected.length);
      assert.ok([totpAt(before), totpAt(after)].includes(typed), typed);
      expected += typed;
    });

    await t.test("a closed target is refused and nothing is typed", async () => {
      await probe.quit();
      await eventually(async () => !(await windowTree(display)).some((w) => w.id === probe.id), "the probe's window gone");
      assert.equal(await refusal("perform_direct_auto_type_cmd",
        { itemId: alice.summary.id, sequence: "usernameAndPassword", pressEnter: true }), "Target window was closed.");
    });

    await expectClean(session);
  } finally {
    if (probe) await probe.stop();
    await session.stop();
  }
  assert.deepEqual(await session.leftRunning(), []);
  assert.equal(probe.alive(), false);
});

test("Ctrl+Shift+Backslash from another program opens quick search", { timeout: 240000 }, async (t) => {
  const session = await launchKorvala({ binary: KORVALA_BIN, windowManager: true });
  const { display, page } = session;
  let probe;
  try {
    await openVaultWith(session, []);
    const main = await mainWindowOf(session);
    probe = await ProbeWindow.open(display);

    const cases = [
      { name: "plain", keys: ["Control_L+Shift_L+<BKSL>"] },
      { name: "with NumLock on", keys: ["Num_Lock", "Control_L+Shift_L+<BKSL>", "Num_Lock"] },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        await page.evaluate(() => document.activeElement && document.activeElement.blur());
        await bringToFront(display, probe.id);
        await probeTool(display, ["keys", ...c.keys]);
        await eventually(async () => (await activeWindow(display)) === main, "the main window in front");
        await eventually(() => page.evaluate(() =>
          document.hasFocus() && document.activeElement && document.activeElement.id === "quickSearchInput"),
        "the quick search box focused");
        // The shortcut is the program's: the probe got none of its keys.
        assert.equal(await probe.received(), "");
      });
    }
    await expectClean(session);
  } finally {
    if (probe) await probe.stop();
    await session.stop();
  }
  assert.deepEqual(await session.leftRunning(), []);
  assert.equal(probe.alive(), false);
});

test("a launch while the shortcut is taken; the tray icon; closing main", { timeout: 240000 }, async (t) => {
  let grab;
  const session = await launchKorvala({
    binary: KORVALA_BIN, windowManager: true, trayHost: true,
    beforeStart: async (display) => { grab = await holdShortcutGrab(display); },
  });
  const { display } = session;
  try {
    const main = await mainWindowOf(session);
    const trayer = session.helpers[1];

    let icon;
    await t.test("the icon docks in trayer", async () => {
      icon = await eventually(async () => {
        const tree = await windowTree(display);
        const byId = new Map(tree.map((w) => [w.id, w]));
        const insideTrayer = (w) => {
          for (let up = byId.get(w.parent); up; up = byId.get(up.parent)) if (up.pid === trayer.pid) return true;
          return false;
        };
        const docked = tree.find((w) => w.pid === session.app.pid && w.mapped && insideTrayer(w));
        return docked ? docked.id : 0;
      }, "the tray icon inside trayer");
    });

    await t.test("a left click on the icon restores the minimised main window", async () => {
      const stateOf = async (id) => ((await windowTree(display)).find((w) => w.id === id) || {}).state;
      await probeTool(display, ["iconify", String(main)]);
      await eventually(async () => (await stateOf(main)) === 3, "the main window iconified");
      await probeTool(display, ["click", String(icon)]);
      await eventually(async () => (await stateOf(main)) === 1, "the main window restored");
      await eventually(async () => (await activeWindow(display)) === main, "the main window in front");
    });

    await t.test("closing the main window ends the program with status 0", async () => {
      const exited = new Promise((resolve) => session.app.once("exit", (code, signal) => resolve({ code, signal })));
      await probeTool(display, ["close", String(main)]);
      assert.deepEqual(await exited, { code: 0, signal: null });
    });
    await expectClean(session);
  } finally {
    if (grab) await grab.stop();
    await session.stop();
  }
  assert.deepEqual(await session.leftRunning(), []);
  assert.equal(grab.alive(), false);
});
