// The auth screen of the real program: creating a vault (the page's refusals first),
// locking, wrong and right passwords, a double Enter, the decoy partition, the window
// answering while Argon2id runs, and the language switch surviving a restart. The vault
// path comes from a pre-written preferences file, so no file dialog is needed.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { launchKorvala, ARTIFACTS, REPO } = require("./harness.js");
const { loadPage } = require(path.join(REPO, "ui", "tests", "load_page.js"));

const { KRV_I18N } = loadPage();
const MASTER = "Hầm bí mật 2026!";
const DECOY = "mồi nhử khác";

function preferencesFor(vaultPath, locale) {
  return { vaultPath, keyfilePath: null, locale, autoLockMinutes: 0, screenShieldEnabled: false, ipcBridgeEnabled: false };
}

// Counts the page's own calls of one command from here on, and how many have settled.
// The page calls the global `invoke`, so wrapping it sees every call the controls make.
async function countCalls(page, command) {
  await page.evaluate((name) => {
    window.__calls = { name, made: 0, settled: 0 };
    if (window.__countingInvoke) return;
    window.__countingInvoke = true;
    const original = window.invoke;
    window.invoke = (cmd, args) => {
      const counting = cmd === window.__calls.name;
      if (counting) window.__calls.made += 1;
      const result = original(cmd, args);
      if (counting) result.finally(() => { window.__calls.settled += 1; }).catch(() => {});
      return result;
    };
  }, command);
  return {
    made: () => page.evaluate(() => window.__calls.made),
    settled: () => page.waitForFunction(() => window.__calls.made > 0 &&
      window.__calls.settled === window.__calls.made && !document.getElementById("btnPrimaryAuth").disabled,
      { timeout: 60000 }),
  };
}

async function authState(page) {
  return page.evaluate(() => ({
    auth: getComputedStyle(document.getElementById("authScreen")).display,
    work: getComputedStyle(document.getElementById("workspaceScreen")).display,
    error: document.getElementById("authErrorBox").style.display === "none" ? null
      : document.getElementById("authErrorBox").textContent,
    toasts: [...document.querySelectorAll("#toastContainer .toast")].map((t) => [t.className, t.textContent]),
    primary: document.getElementById("btnPrimaryAuth").textContent,
    disabled: document.getElementById("btnPrimaryAuth").disabled,
    setup: document.getElementById("setupOnlyFields").style.display !== "none",
  }));
}

async function fill(page, id, text) {
  await page.$eval(`#${id}`, (el) => { el.value = ""; });
  if (text) await page.type(`#${id}`, text);
}

async function clearToasts(page) {
  await page.evaluate(() => { document.getElementById("toastContainer").innerHTML = ""; });
}

async function waitForScreen(page, screen) {
  await page.waitForFunction((id) => getComputedStyle(document.getElementById(id)).display === "flex",
    { timeout: 60000 }, screen === "auth" ? "authScreen" : "workspaceScreen");
}

async function waitForError(page) {
  await page.waitForFunction(() => document.getElementById("authErrorBox").style.display !== "none" &&
    !document.getElementById("btnPrimaryAuth").disabled, { timeout: 60000 });
}

async function workspaceCounts(page) {
  return page.evaluate(() => ({
    badge: document.getElementById("currentListCountBadge").textContent,
    rows: document.getElementById("itemsListContainer").textContent,
    counts: [...document.querySelectorAll("#sidebarNav .nav-count")].map((c) => c.textContent),
    boot: window.App.boot,
  }));
}

test("create, lock and unlock a vault from the auth screen", { timeout: 300000 }, async (t) => {
  const vaultDir = fs.mkdtempSync(path.join(os.tmpdir(), "korvala-e2e-vault-"));
  const vaultPath = path.join(vaultDir, "E2E.krvault");
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const session = await launchKorvala({ preferences: preferencesFor(vaultPath, "vi") });
  const { page } = session;
  try {
    await t.test("setup mode for a vault that does not exist yet", async () => {
      const s = await authState(page);
      assert.equal(s.auth, "flex");
      assert.equal(s.setup, true);
      assert.equal(s.primary, KRV_I18N.vi.createVaultBtn);
      await page.screenshot({ path: path.join(ARTIFACTS, "auth-setup.png") });
    });

    await t.test("seven characters and a mismatch are refused with no file made", async () => {
      await fill(page, "authMasterPwd", "1234567");
      await fill(page, "authConfirmPwd", "1234567");
      await page.click("#btnPrimaryAuth");
      await waitForError(page);
      let s = await authState(page);
      assert.equal(s.error, "Mật khẩu Chủ phải có tối thiểu 8 ký tự.");
      assert.deepEqual(s.toasts, [["toast error", "Mật khẩu Chủ phải có tối thiểu 8 ký tự."]]);
      assert.equal(s.primary, KRV_I18N.vi.createVaultBtn);
      assert.equal(fs.existsSync(vaultPath), false);

      await clearToasts(page);
      await fill(page, "authMasterPwd", MASTER);
      await fill(page, "authConfirmPwd", MASTER + "x");
      await page.click("#btnPrimaryAuth");
      await waitForError(page);
      s = await authState(page);
      assert.equal(s.error, "Hai ô Mật khẩu Chủ chưa khớp nhau.");
      assert.equal(fs.existsSync(vaultPath), false);
    });

    await t.test("a long enough password with a decoy opens the new, empty vault", async () => {
      await clearToasts(page);
      await fill(page, "authConfirmPwd", MASTER);
      await fill(page, "authDecoyPwd", DECOY);
      await page.click("#btnPrimaryAuth");
      await waitForScreen(page, "workspace");
      const w = await workspaceCounts(page);
      assert.equal(w.badge, "0");
      assert.equal(w.rows, "0 items");
      assert.equal(w.counts.length, 16);
      assert.ok(w.counts.every((c) => c === "0"));
      assert.equal(w.boot.isUnlocked, true);
      assert.equal(w.boot.vaultPath, vaultPath);
      assert.equal(fs.statSync(vaultPath).mode & 0o777, 0o600);
      const fields = await page.evaluate(() => ["authMasterPwd", "authConfirmPwd", "authDecoyPwd"]
        .map((id) => document.getElementById(id).value));
      assert.deepEqual(fields, ["", "", ""]);
      await page.screenshot({ path: path.join(ARTIFACTS, "workspace-empty.png") });
    });

    await t.test("locking shows the unlock mode", async () => {
      await page.click("#tbLock");
      await waitForScreen(page, "auth");
      const s = await authState(page);
      assert.equal(s.setup, false);
      assert.equal(s.primary, KRV_I18N.vi.unlockVaultBtn);
      await page.screenshot({ path: path.join(ARTIFACTS, "auth-unlock.png") });
    });

    await t.test("a wrong password shows the backend's text in the box and as a notice", async () => {
      await clearToasts(page);
      await fill(page, "authMasterPwd", "not the password");
      await page.click("#btnPrimaryAuth");
      await waitForError(page);
      const s = await authState(page);
      assert.equal(s.error, "Invalid master password or .krkey keyfile");
      assert.deepEqual(s.toasts, [["toast error", "Invalid master password or .krkey keyfile"]]);
      assert.equal(s.auth, "flex");
    });

    await t.test("Enter twice in the password field starts one unlock", async () => {
      const unlocks = await countCalls(page, "unlock_vault_cmd");
      await page.focus("#authMasterPwd");
      await page.keyboard.press("Enter");
      await page.keyboard.press("Enter");
      await unlocks.settled();
      assert.equal(await unlocks.made(), 1);
      assert.equal((await authState(page)).error, "Invalid master password or .krkey keyfile");
    });

    await t.test("the window answers while the unlock derives its key", async () => {
      // A wrong password, so the unlock runs both derivations before it answers. A main
      // thread held up by it would take the second snapshot only after the unlock's
      // answer, which is queued by then; a free one answers both first.
      const ordered = await page.evaluate(async (vault) => {
        const core = window.__KORVALA__.core;
        const seen = [];
        const unlock = core.invoke("unlock_vault_cmd", { vaultPath: vault, masterPassword: "wrong again", keyfilePath: null })
          .catch(() => seen.push("unlock"));
        const boots = core.invoke("get_session_bootstrap").then((boot) => {
          seen.push("bootstrap:" + boot.isUnlocked);
          return core.invoke("get_session_bootstrap").then(() => seen.push("second bootstrap"));
        });
        await Promise.all([unlock, boots]);
        return seen;
      }, vaultPath);
      assert.deepEqual(ordered, ["bootstrap:false", "second bootstrap", "unlock"]);
    });

    await t.test("the right password opens the workspace", async () => {
      await fill(page, "authMasterPwd", MASTER);
      await page.click("#btnPrimaryAuth");
      await waitForScreen(page, "workspace");
      const w = await workspaceCounts(page);
      assert.equal(w.boot.isUnlocked, true);
      assert.equal(w.rows, "0 items");
    });

    await t.test("the decoy password opens the empty partition", async () => {
      await page.click("#tbLock");
      await waitForScreen(page, "auth");
      await fill(page, "authMasterPwd", DECOY);
      await page.click("#btnPrimaryAuth");
      await waitForScreen(page, "workspace");
      const w = await workspaceCounts(page);
      assert.equal(w.boot.isUnlocked, true);
      assert.equal(w.badge, "0");
      assert.equal(w.rows, "0 items");
      assert.equal(w.boot.windowsHelloEnrolled, false);
    });

    await t.test("no page errors and no output", async () => {
      assert.deepEqual(session.pageErrors, []);
      assert.deepEqual(session.output(), { stdout: "", stderr: "" });
    });
  } finally {
    await session.stop();
    fs.rmSync(vaultDir, { recursive: true, force: true });
  }
});

test("the language switch on the auth screen translates at once and survives a restart", { timeout: 120000 }, async () => {
  const vaultDir = fs.mkdtempSync(path.join(os.tmpdir(), "korvala-e2e-vault-"));
  const vaultPath = path.join(vaultDir, "Lang.krvault");
  let saved;
  const first = await launchKorvala({ preferences: preferencesFor(vaultPath, "vi") });
  try {
    await first.page.select("#authLocaleSelect", "en");
    await first.page.waitForFunction(() => window.App.boot.locale === "en", { timeout: 10000 });
    const shown = await first.page.evaluate(() => ({
      marked: [...document.querySelectorAll("[data-i18n]")].map((el) => [el.getAttribute("data-i18n"), el.textContent]),
      placeholders: [...document.querySelectorAll("[data-i18n-placeholder]")]
        .map((el) => [el.getAttribute("data-i18n-placeholder"), el.placeholder]),
      primary: document.getElementById("btnPrimaryAuth").textContent,
    }));
    assert.ok(shown.marked.length > 20);
    for (const [key, text] of shown.marked) assert.equal(text, KRV_I18N.en[key], key);
    for (const [key, text] of shown.placeholders) assert.equal(text, KRV_I18N.en[key], key);
    assert.equal(shown.primary, KRV_I18N.en.createVaultBtn);
    saved = JSON.parse(fs.readFileSync(path.join(first.dataDir, "Korvala", "preferences.json"), "utf8"));
    assert.equal(saved.locale, "en");
  } finally {
    await first.stop();
  }
  const second = await launchKorvala({ preferences: saved });
  try {
    const s = await second.page.evaluate(() => ({
      locale: window.App.locale,
      select: document.getElementById("authLocaleSelect").value,
      primary: document.getElementById("btnPrimaryAuth").textContent,
    }));
    assert.deepEqual(s, { locale: "en", select: "en", primary: KRV_I18N.en.createVaultBtn });
  } finally {
    await second.stop();
    fs.rmSync(vaultDir, { recursive: true, force: true });
  }
});

test("the file dialogs leave the window working, and a second one can open", { timeout: 60000 }, async () => {
  const session = await launchKorvala();
  try {
    const r = await session.page.evaluate(async () => {
      const core = window.__KORVALA__.core;
      const seen = [];
      // Nobody answers these dialogs; they stay open until the program ends.
      core.invoke("pick_vault_file_dialog", { createNew: false }).then(() => seen.push("first dialog"));
      core.invoke("pick_keyfile_dialog", { generateNew: true }).then(() => seen.push("second dialog"));
      const boot = await core.invoke("get_session_bootstrap");
      const list = await core.invoke("list_vault_items", { scope: "all", query: "", sortOrder: "recent" })
        .catch((e) => e);
      return { seen, locked: boot.isUnlocked === false, list };
    });
    assert.deepEqual(r, { seen: [], locked: true, list: "Vault is currently locked" });
  } finally {
    await session.stop();
  }
});
