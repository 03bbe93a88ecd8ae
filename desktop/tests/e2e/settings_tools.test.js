// The settings dialog and its tools in the program's test build under Xvfb, driven the
// way a user drives them: the language at once, an out-of-list auto-lock stored as the
// first choice, the shield, the CLI bridge answering korvi, quick unlock, a decoy
// password that a recovery may not take, backups behind the in-page password prompt, the
// merge of a synced copy, and the idle lock at the stored minute. The backups once more
// in the shipped program, saved through Qt's own file dialog.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { launchKorvala, answerFileDialog, KORVALA_BIN, KORVALA_E2E_BIN, clickModalButton } = require("./harness.js");

// korvi is built beside the program: build/<type>/cli/korvi.
const KORVI_BIN = process.env.KORVI_BIN ||
  path.join(path.dirname(KORVALA_E2E_BIN), "..", "..", "..", "cli", "korvi");
const MASTER = "correct horse battery";
const DECOY = "duress decoy pass";
const sha256 = (file) => crypto.createHash("sha256").update(fs.readFileSync(file)).digest("hex");
const mode = (file) => fs.statSync(file).mode & 0o777;

function loginItem(title) {
  return {
    summary: { id: crypto.randomUUID().toUpperCase(), category: "login", title },
    secret: { password: "pw-" + title, details: { login: { _0: { username: "alice", additionalURLs: [] } } } },
  };
}

// What the tests do on the page: the settings dialog's buttons, its notices, a new vault,
// and a backup behind the in-page password prompt (`answer`, if given, answers its file
// dialog).
function pageTools(page) {
  const clickText = (text) => clickModalButton(page, text);
  const toastSeen = (text) => page.waitForFunction((wanted) =>
    [...document.querySelectorAll("#toastContainer .toast")].some((n) => n.textContent === wanted), { timeout: 20000 }, text);
  const clearToasts = () => page.evaluate(() => { document.getElementById("toastContainer").innerHTML = ""; });
  const createVault = async (titles) => {
    await page.type("#authMasterPwd", MASTER);
    await page.type("#authConfirmPwd", MASTER);
    await page.click("#btnPrimaryAuth");
    await page.waitForFunction(() => document.getElementById("workspaceScreen").style.display === "flex", { timeout: 60000 });
    for (const title of titles) {
      await page.evaluate((item) => window.__KORVALA__.core.invoke("save_vault_item_cmd", item), loginItem(title));
    }
    await page.evaluate(() => App.refreshList());
  };
  const exportWith = async (label, password, notice, answer) => {
    await clearToasts();
    await clickText(label);
    await page.waitForSelector("#exportMasterPwd", { visible: true });
    assert.equal(await page.$eval("#exportMasterPwd", (i) => i.type), "password");
    await page.type("#exportMasterPwd", password);
    // While Qt's own dialog runs its loop the page gets no answer to the click, so the
    // dialog is answered alongside.
    await Promise.all([page.click("#btnConfirmExport"), answer && answer()]);
    await toastSeen(notice);
    assert.equal(await page.$("#exportMasterPwd"), null);
  };
  return { clickText, toastSeen, clearToasts, createVault, exportWith };
}

// Both backups of a vault holding "Gone" and "Keep": user-only, and they parse.
function assertBackups(jsonOut, csvOut) {
  assert.deepEqual([mode(jsonOut), mode(csvOut)], [0o600, 0o600]);
  const backup = JSON.parse(fs.readFileSync(jsonOut, "utf8"));
  assert.deepEqual(backup.map((entry) => entry.summary.title).sort(), ["Gone", "Keep"]);
  const lines = fs.readFileSync(csvOut, "utf8").trim().split(/\r?\n/);
  assert.equal(lines.length, 3);
  assert.ok(lines.slice(1).some((line) => line.includes("pw-Keep")));
}

test("settings, decoy password, backups and merge from the settings dialog", { timeout: 240000 }, async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvala-e2e-settings-"));
  const runtime = path.join(work, "runtime");
  fs.mkdirSync(runtime, { mode: 0o700 });
  const vaultPath = path.join(work, "Tools.krvault");
  const copyPath = path.join(work, "synced copy.krvault");
  const jsonOut = path.join(work, "backup.json");
  const csvOut = path.join(work, "backup.csv");
  const logPath = path.join(work, "dialogs.jsonl");
  // Seconds the program's clock runs ahead, so a minute of idle time needs no waiting.
  const clockOffset = path.join(work, "clock-offset");
  fs.writeFileSync(clockOffset, "0");
  const session = await launchKorvala({
    bin: KORVALA_E2E_BIN,
    preferences: { vaultPath, keyfilePath: null, locale: "en", autoLockMinutes: 10, screenShieldEnabled: false, ipcBridgeEnabled: false },
    env: {
      XDG_RUNTIME_DIR: runtime,
      KORVALA_E2E_DIALOG_ANSWERS: JSON.stringify([jsonOut, csvOut, copyPath]),
      KORVALA_E2E_DIALOG_LOG: logPath,
      KORVALA_E2E_CLOCK_OFFSET_FILE: clockOffset,
    },
  });
  const { page } = session;
  const invoke = (cmd, args) => page.evaluate((c, a) => window.__KORVALA__.core.invoke(c, a), cmd, args);
  const dialogCount = () => (fs.existsSync(logPath) ? fs.readFileSync(logPath, "utf8").split("\n").filter(Boolean).length : 0);
  const { clickText, toastSeen, clearToasts, createVault, exportWith } = pageTools(page);
  const storedPrefs = () => JSON.parse(fs.readFileSync(path.join(session.dataDir, "Korvala", "preferences.json"), "utf8"));
  const korviStatus = () => spawnSync(KORVI_BIN, ["status"], {
    env: { ...process.env, XDG_RUNTIME_DIR: runtime }, encoding: "utf8", timeout: 20000 });
  const unlockWith = async (password) => {
    await page.evaluate(() => App.lockVault());
    await page.waitForFunction(() => document.getElementById("authScreen").style.display === "flex");
    await page.type("#authMasterPwd", password);
    await page.click("#btnPrimaryAuth");
    await page.waitForFunction(() => document.getElementById("workspaceScreen").style.display === "flex" && !App.authBusy,
      { timeout: 60000 });
    await page.waitForFunction(() => App.allMeta !== null);
  };
  const listedTitles = () => page.evaluate(() => App.items.map((i) => i.title).sort());

  try {
    await t.test("a vault is made on the auth screen and holds two items", async () => {
      await createVault(["Keep", "Gone"]);
      assert.deepEqual(await listedTitles(), ["Gone", "Keep"]);
    });

    await t.test("settings: language at once, auto-lock 10 stored as 1, the shield stored", async () => {
      await page.click("#tbSettings");
      assert.equal(await page.$eval("#setAutoLock", (s) => s.value), "1");
      await page.select("#setLocale", "de");
      await page.$eval("#setShield", (c) => { c.checked = true; });
      await clickText("Save Preferences");
      await toastSeen("Preferences updated ✓");
      assert.equal(await page.$eval("#tbSettings span", (s) => s.textContent), "Einstellungen");
      assert.match(await page.$eval("#sidebarNav", (n) => n.textContent), /Alle Assets|Alle/);
      // The dialog keeps the labels it was drawn with.
      assert.match(await page.$eval("#modalContent .tab-btn.active", (b) => b.textContent), /General & Sync/);
      const stored = storedPrefs();
      assert.deepEqual([stored.locale, stored.autoLockMinutes, stored.screenShieldEnabled, stored.ipcBridgeEnabled],
        ["de", 1, true, false]);
    });

    await t.test("the CLI bridge answers korvi while on and not once off", async () => {
      assert.notEqual(korviStatus().status, 0);
      await page.evaluate(() => App.openSettingsModal("general"));
      await page.$eval("#setIpc", (c) => { c.checked = true; });
      await clearToasts();
      await clickText("Save Preferences");
      await toastSeen("Preferences updated ✓");
      const on = korviStatus();
      assert.equal(on.status, 0, on.stderr);
      await page.evaluate(() => App.openSettingsModal("general"));
      assert.equal(await page.$eval("#setIpc", (c) => c.checked), true);
      await page.$eval("#setIpc", (c) => { c.checked = false; });
      await clearToasts();
      await clickText("Save Preferences");
      await toastSeen("Preferences updated ✓");
      assert.notEqual(korviStatus().status, 0);
    });

    await t.test("quick unlock shows what the backend answered", async () => {
      await page.evaluate(() => App.openSettingsModal("security"));
      await clearToasts();
      await page.click("#btnToggleHello");
      await page.waitForFunction(() => document.querySelector("#toastContainer .toast"), { timeout: 20000 });
      const [toast, kind, enrolled, label] = await page.evaluate(() => {
        const note = document.querySelector("#toastContainer .toast");
        return [note.textContent, note.className, App.boot.windowsHelloEnrolled, document.getElementById("btnToggleHello").textContent];
      });
      if (kind.includes("success")) {
        assert.equal(toast, enrolled ? "Windows Hello TPM 2.0 Quick Unlock enabled ✓" : "Windows Hello disabled.");
      }
      assert.equal(label.includes("Click to Disable"), enrolled);
    });

    await t.test("a decoy password opens an empty partition, the primary the full one", async () => {
      await page.evaluate(() => App.openSettingsModal("decoy"));
      await page.type("#decoyCurrentPrimary", MASTER);
      await page.type("#decoyNewPass", DECOY);
      await clearToasts();
      await clickText("Configure Hidden Decoy Partition");
      await toastSeen("Hidden Decoy Partition configured inside .krvault ✓");
      assert.deepEqual(await page.evaluate(() => [App.isModalOpen(), document.getElementById("decoyCurrentPrimary").value,
        document.getElementById("decoyNewPass").value]), [false, "", ""]);
      await unlockWith(DECOY);
      assert.deepEqual(await listedTitles(), []);
      await unlockWith(MASTER);
      assert.deepEqual(await listedTitles(), ["Gone", "Keep"]);
    });

    await t.test("a recovery to the decoy password is refused and changes nothing", async () => {
      const kit = await invoke("generate_shamir_kit_cmd", { masterPassword: MASTER });
      await page.evaluate(() => App.lockVault());
      await page.waitForFunction(() => document.getElementById("authScreen").style.display === "flex");
      await page.click("#linkShamirRecover");
      await page.type("#recShare1", kit.shareTokens[0]);
      await page.type("#recShare2", kit.shareTokens[2]);
      await page.type("#recNewPwd", DECOY);
      await clearToasts();
      await page.click('#modalContent button[onclick="App.executeShamirRecovery()"]');
      await page.waitForFunction(() => document.querySelector("#toastContainer .toast.error"), { timeout: 60000 });
      assert.equal(await page.$eval("#toastContainer .toast.error", (n) => n.textContent),
        "Decoy password must not match primary master password");
      assert.equal(await page.evaluate(() => document.getElementById("workspaceScreen").style.display), "none");
      await page.keyboard.press("Escape");
      await unlockWith(DECOY);
      assert.deepEqual(await listedTitles(), []);
      await unlockWith(MASTER);
      assert.deepEqual(await listedTitles(), ["Gone", "Keep"]);
    });

    await t.test("backups: a wrong password asks for no file, the right one writes 0600 files that parse", async () => {
      await page.evaluate(() => App.openSettingsModal("general"));
      await exportWith("Export Encrypted/Verified JSON", "not the password",
        "Master Password verification failed. Plaintext export denied.");
      assert.equal(dialogCount(), 0);
      await exportWith("Export Encrypted/Verified JSON", MASTER, "Exported to " + jsonOut + " ✓");
      await exportWith("Export CSV", MASTER, "Exported to " + csvOut + " ✓");
      assert.equal(dialogCount(), 2);
      assertBackups(jsonOut, csvOut);
    });

    await t.test("a synced copy brings back an item deleted for good and stays unchanged", async () => {
      fs.copyFileSync(vaultPath, copyPath);
      const before = sha256(copyPath);
      const gone = await page.evaluate(() => App.items.find((i) => i.title === "Gone").id);
      await invoke("delete_vault_item_permanently_cmd", { itemId: gone });
      await page.evaluate(() => App.refreshList());
      assert.deepEqual(await listedTitles(), ["Keep"]);
      await page.evaluate(() => App.openSettingsModal("general"));
      await clearToasts();
      await clickText("Merge Cloud-Synced .krvault");
      await toastSeen("Merged 1 updated/new items from synced .krvault ✓");
      await page.waitForFunction(() => App.items.length === 2);
      assert.deepEqual(await listedTitles(), ["Gone", "Keep"]);
      assert.equal(sha256(copyPath), before);
      assert.equal(fs.existsSync(copyPath + "-journal"), false);
    });

    await t.test("with auto-lock at 1, a minute idle brings the auth screen", async () => {
      await page.keyboard.press("Escape");
      assert.equal(storedPrefs().autoLockMinutes, 1);
      assert.equal((await invoke("get_session_bootstrap", {})).isUnlocked, true);
      fs.writeFileSync(clockOffset, "61");
      await page.waitForFunction(() => document.getElementById("authScreen").style.display === "flex" &&
        document.getElementById("workspaceScreen").style.display === "none", { timeout: 30000 });
      assert.equal((await invoke("get_session_bootstrap", {})).isUnlocked, false);
      assert.deepEqual(await page.evaluate(() => App.items.length), 0);
    });

    assert.deepEqual(session.pageErrors, []);
  } finally {
    await session.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
});

// The shipped program under umask 000: each backup is saved through Qt's own file dialog,
// answered with xdotool, and still arrives user-only.
test("backups saved through Qt's own file dialog are 0600 and parse", { timeout: 180000 }, async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvala-e2e-backup-dialog-"));
  const jsonOut = path.join(work, "backup.json");
  const csvOut = path.join(work, "backup.csv");
  const session = await launchKorvala({
    bin: KORVALA_BIN,
    umask: "000",
    preferences: { vaultPath: path.join(work, "Backup.krvault"), keyfilePath: null, locale: "en", autoLockMinutes: 60,
      screenShieldEnabled: false, ipcBridgeEnabled: false },
  });
  const { page } = session;
  const { createVault, exportWith } = pageTools(page);
  try {
    await createVault(["Keep", "Gone"]);
    await page.evaluate(() => App.openSettingsModal("general"));
    for (const [label, file] of [["Export Encrypted/Verified JSON", jsonOut], ["Export CSV", csvOut]]) {
      await exportWith(label, MASTER, "Exported to " + file + " ✓", () => answerFileDialog(session, file));
    }
    assertBackups(jsonOut, csvOut);
    assert.deepEqual(session.pageErrors, []);
  } finally {
    await session.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
});
