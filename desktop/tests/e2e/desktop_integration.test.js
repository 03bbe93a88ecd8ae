// The program among the other programs on an X display: the concealed copy on the real
// clipboard (read with xclip) and the idle auto-lock in the test build with its clock
// moved on.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { launchKorvala, KORVALA_E2E_BIN, sleep } = require("./harness.js");

function xclip(display, args) {
  try {
    return execFileSync("xclip", ["-selection", "clipboard", "-o", ...args], {
      env: { ...process.env, DISPLAY: display }, timeout: 5000, stdio: ["ignore", "pipe", "ignore"],
    }).toString();
  } catch (e) {
    return null;  // nothing on the clipboard
  }
}

async function waitFor(check, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await check()) return true;
    await sleep(100);
  }
  return false;
}

async function createVault(page, vault) {
  return page.evaluate((vaultPath) => window.__KORVALA__.core.invoke("create_new_vault_cmd",
    { vaultPath, masterPassword: "correct horse battery", keyfilePath: null, decoyPassword: null }), vault);
}

test("concealed copy and auto-lock", { timeout: 180000 }, async (t) => {
  const offsetFile = path.join(fs.mkdtempSync(path.join(require("node:os").tmpdir(), "korvala-clock-")), "seconds");
  fs.writeFileSync(offsetFile, "0");
  const session = await launchKorvala({
    binary: KORVALA_E2E_BIN, windowManager: true, trayHost: true,
    env: { KORVALA_E2E_CLOCK_OFFSET_FILE: offsetFile },
  });
  const { page } = session;
  const invoke = (name, args) => page.evaluate((n, a) => window.__KORVALA__.core.invoke(n, a), name, args);
  try {
    const vault = path.join(session.dataDir, "Vaults", "Personal.krvault");
    fs.mkdirSync(path.dirname(vault), { recursive: true });
    const boot = await createVault(page, vault);
    assert.equal(boot.isUnlocked, true);

    await t.test("a copy with ttlSeconds 1 carries the skip hint and is wiped", async () => {
      assert.equal(await invoke("copy_concealed_cmd", { value: "pä$$ w0rd ệ😀€", ttlSeconds: 1 }), null);
      assert.equal(xclip(session.display, []), "pä$$ w0rd ệ😀€");
      const targets = xclip(session.display, ["-t", "TARGETS"]) || "";
      assert.match(targets, /^x-kde-passwordManagerHint$/m);
      assert.ok(await waitFor(() => !xclip(session.display, []), 5000), "wiped after its second");
    });

    await t.test("a copy with 0 stays until the vault is locked", async () => {
      await invoke("copy_concealed_cmd", { value: "kept", ttlSeconds: 0 });
      await sleep(1500);
      assert.equal(xclip(session.display, []), "kept");
      await invoke("lock_vault_cmd", {});
      assert.ok(await waitFor(() => !xclip(session.display, []), 3000));
    });

    await t.test("at one minute, 59 idle seconds keep the vault and 61 lock it", async () => {
      const unlocked = await invoke("unlock_vault_cmd", { vaultPath: vault, masterPassword: "correct horse battery", keyfilePath: null });
      assert.equal(unlocked.isUnlocked, true);
      await invoke("update_preferences_cmd", { locale: "en", autoLockMinutes: 1, screenShieldEnabled: false, ipcBridgeEnabled: false });
      // Idle time is the offset plus the real seconds since the last stamp: the offset is
      // kept so that it stays at 59 for longer than the watcher's two seconds.
      await invoke("get_session_bootstrap", {});
      const stamped = Date.now();
      while (Date.now() - stamped < 2600) {
        fs.writeFileSync(offsetFile, String(Math.floor(59 - (Date.now() - stamped) / 1000)));
        await sleep(50);
      }
      const state = await page.evaluate(() => window.__KORVALA__.core.invoke("get_session_bootstrap", {}));
      assert.equal(state.isUnlocked, true);
      // The page is on its auth screen already (the vault was opened behind its back); the
      // lock is seen by its event.
      await page.evaluate(() => {
        window.__lockedAt = null;
        window.__KORVALA__.event.listen("vault-locked", () => { window.__lockedAt = Date.now(); });
      });
      fs.writeFileSync(offsetFile, String(61 + 59));
      assert.ok(await waitFor(() => page.evaluate(() => window.__lockedAt !== null), 3000), "locked within 3 s");
      const shown = await waitFor(() => page.evaluate(() =>
        getComputedStyle(document.getElementById("authScreen")).display === "flex"), 3500);
      assert.ok(shown, "the auth screen within 3 s");
      const after = await invoke("get_session_bootstrap", {});
      assert.equal(after.isUnlocked, false);
    });

    assert.deepEqual(session.pageErrors, []);
    assert.equal(session.output().stderr, "");
  } finally {
    await session.stop();
    fs.rmSync(path.dirname(offsetFile), { recursive: true, force: true });
  }
});
