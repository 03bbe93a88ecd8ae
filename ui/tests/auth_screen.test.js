// The auth screen: its two modes, the page's own checks before any backend call, the
// busy button, the quick-unlock button, the file choices and the language switch.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, fakeDocument, PAGE_IDS, bootFor, fakeBridge } = require("./load_page.js");

// `answers` maps a command to its result, or to a function of the arguments (which may
// throw, or return a promise that the test settles).
function authPage(boot, answers = {}) {
  const document = fakeDocument(PAGE_IDS);
  const backend = { boot, calls: [] };
  const bridge = fakeBridge(async (cmd, args) => {
    backend.calls.push([cmd, args === undefined ? undefined : JSON.parse(JSON.stringify(args))]);
    if (cmd in answers) return typeof answers[cmd] === "function" ? answers[cmd](args) : answers[cmd];
    if (cmd === "get_session_bootstrap") return backend.boot;
    if (cmd === "list_vault_items") return { items: [] };
    throw `Command ${cmd} not found`;
  });
  const page = loadPage({ document, bridge });
  page.App.startTotpTicker = () => {};
  const el = (id) => document.getElementById(id);
  const commands = () => backend.calls.map((c) => c[0]).filter((c) => c !== "get_session_bootstrap");
  const toasts = () => el("toastContainer").children.map((t) => [t.className, t.textContent]);
  return { ...page, backend, el, commands, toasts };
}

test("setup and unlock modes, and when the quick-unlock button shows", async () => {
  const cases = [
    [{ vaultExists: false, windowsHelloAvailable: true, windowsHelloEnrolled: true }, "setup", false],
    [{ vaultExists: true }, "unlock", false],
    [{ vaultExists: true, windowsHelloAvailable: true, windowsHelloEnrolled: false }, "unlock", false],
    [{ vaultExists: true, windowsHelloAvailable: false, windowsHelloEnrolled: true }, "unlock", false],
    [{ vaultExists: true, windowsHelloAvailable: true, windowsHelloEnrolled: true }, "unlock", true],
  ];
  for (const [overrides, mode, hello] of cases) {
    const { App, el } = authPage(bootFor({ locale: "en", keyfilePath: "/k/a.krkey", ...overrides }));
    await App.refreshBootstrap();
    const label = JSON.stringify(overrides);
    assert.equal(el("setupOnlyFields").style.display, mode === "setup" ? "" : "none", label);
    assert.equal(el("btnPrimaryAuth").textContent, mode === "setup" ? "Create .krvault Fortress" : "Unlock Vault", label);
    assert.equal(el("btnWinHelloUnlock").style.display, hello ? "" : "none", label);
    assert.equal(el("linkShamirRecover").style.display, mode === "setup" ? "none" : "", label);
    assert.equal(el("authKeyfilePath").value, "/k/a.krkey");
    assert.equal(el("btnClearKeyfile").style.display, "");
  }
});

test("the page's own checks stop before any backend call, in the page's language", async () => {
  const cases = [
    ["vi", "", "", "Vui lòng nhập Mật khẩu Chủ."],
    ["en", "", "", "Please enter your Master Password."],
    ["vi", "1234567", "1234567", "Mật khẩu Chủ phải có tối thiểu 8 ký tự."],
    ["ja", "1234567", "1234567", "Master Password must be at least 8 characters."],
    ["vi", "12345678", "12345679", "Hai ô Mật khẩu Chủ chưa khớp nhau."],
    ["fr", "12345678", "", "Master Passwords do not match."],
  ];
  for (const [locale, password, confirmation, message] of cases) {
    const { App, el, commands, toasts } = authPage(bootFor({ vaultExists: false, locale }));
    await App.refreshBootstrap();
    const before = el("btnPrimaryAuth").textContent;
    el("authMasterPwd").value = password;
    el("authConfirmPwd").value = confirmation;
    await App.submitAuth();
    assert.deepEqual(commands(), [], message);
    assert.equal(el("authErrorBox").textContent, message);
    assert.equal(el("authErrorBox").style.display, "");
    assert.deepEqual(toasts(), [["toast error", message]]);
    assert.equal(el("btnPrimaryAuth").disabled, false);
    assert.equal(el("btnPrimaryAuth").textContent, before);
    assert.equal(el("authMasterPwd").value, password);
  }
});

test("creation sends null for empty keyfile and decoy fields, then empties the fields and routes", async () => {
  const { App, el, backend } = authPage(bootFor({ vaultExists: false }), {
    create_new_vault_cmd: () => { backend.boot = bootFor({ isUnlocked: true }); return backend.boot; },
  });
  await App.refreshBootstrap();
  // Eight characters of the page's length (UTF-16 units) pass its check.
  el("authMasterPwd").value = "mật khẩu";
  el("authConfirmPwd").value = "mật khẩu";
  await App.submitAuth();
  assert.deepEqual(backend.calls.find((c) => c[0] === "create_new_vault_cmd")[1], {
    vaultPath: "/v/Personal.krvault", masterPassword: "mật khẩu", keyfilePath: null, decoyPassword: null,
  });
  for (const id of ["authMasterPwd", "authConfirmPwd", "authDecoyPwd"]) assert.equal(el(id).value, "");
  assert.equal(el("workspaceScreen").style.display, "flex");
  assert.equal(el("authErrorBox").style.display, "none");
});

test("a second submit while the first runs does nothing; the busy text follows the language", async () => {
  for (const [locale, busy] of [["vi", "⏳ Đang xử lý Argon2id..."], ["de", "⏳ Deriving Argon2id key..."]]) {
    let finish;
    const { App, el, commands } = authPage(bootFor({ locale }), {
      unlock_vault_cmd: () => new Promise((resolve, reject) => { finish = reject; }),
    });
    await App.refreshBootstrap();
    const label = el("btnPrimaryAuth").textContent;
    el("authMasterPwd").value = "wrong password";
    el("authKeyfilePath").value = "/k/key.krkey";
    const first = App.submitAuth();
    const second = App.submitAuth();
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(el("btnPrimaryAuth").disabled, true);
    assert.equal(el("btnPrimaryAuth").textContent, busy);
    finish("Invalid master password or .krkey keyfile");
    await Promise.all([first, second]);
    assert.deepEqual(commands(), ["unlock_vault_cmd"]);
    assert.equal(el("btnPrimaryAuth").disabled, false);
    assert.equal(el("btnPrimaryAuth").textContent, label);
    assert.equal(el("authErrorBox").textContent, "Invalid master password or .krkey keyfile");
    assert.equal(el("authMasterPwd").value, "wrong password");
  }
});

test("a failed quick unlock shows the notice and routes all the same", async () => {
  const { App, backend, toasts } = authPage(bootFor({ windowsHelloAvailable: true, windowsHelloEnrolled: true }), {
    unlock_with_windows_hello_cmd: () => { throw "Windows Hello biometric verification was cancelled."; },
  });
  await App.refreshBootstrap();
  const before = backend.calls.length;
  await App.unlockWithWindowsHello();
  assert.deepEqual(backend.calls.slice(before).map((c) => c[0]), ["unlock_with_windows_hello_cmd", "get_session_bootstrap"]);
  assert.deepEqual(backend.calls[before][1], { vaultPath: "/v/Personal.krvault" });
  assert.deepEqual(toasts(), [["toast error", "Windows Hello biometric verification was cancelled."]]);
});

test("file choices: a picked vault routes again, a keyfile is shown, a cancel changes nothing", async () => {
  let keyfileAnswer = "/k/new.krkey";
  const { App, el, backend, toasts } = authPage(bootFor({ locale: "de" }), {
    pick_vault_file_dialog: (args) => (args.createNew ? null : "/v/Other.krvault"),
    pick_keyfile_dialog: () => keyfileAnswer,
    clear_selected_keyfile: null,
  });
  await App.refreshBootstrap();
  let before = backend.calls.length;
  await App.pickVaultFile(true);
  assert.deepEqual(backend.calls.slice(before).map((c) => c[0]), ["pick_vault_file_dialog"]);
  before = backend.calls.length;
  await App.pickVaultFile(false);
  assert.deepEqual(backend.calls.slice(before).map((c) => c[0]), ["pick_vault_file_dialog", "get_session_bootstrap"]);

  await App.pickKeyfile(true);
  assert.equal(el("authKeyfilePath").value, "/k/new.krkey");
  assert.equal(el("btnClearKeyfile").style.display, "");
  assert.deepEqual(toasts(), [["toast success", "Generated 64-byte hardware CSPRNG .krkey file!"]]);
  keyfileAnswer = null;
  await App.pickKeyfile(false);
  assert.equal(el("authKeyfilePath").value, "/k/new.krkey");
  await App.clearKeyfile();
  assert.equal(el("authKeyfilePath").value, "");
  assert.equal(el("btnClearKeyfile").style.display, "none");
  assert.equal(toasts().length, 1);
});

test("changing the language stores it with the other preferences unchanged and redraws the card", async () => {
  const { App, el, backend } = authPage(bootFor({ locale: "vi", autoLockMinutes: 9, screenShieldEnabled: false }), {
    update_preferences_cmd: (args) => { backend.boot = bootFor({ ...args }); return backend.boot; },
  });
  await App.refreshBootstrap();
  await App.changeLocale("en");
  assert.deepEqual(backend.calls.find((c) => c[0] === "update_preferences_cmd")[1], {
    locale: "en", autoLockMinutes: 9, screenShieldEnabled: false, ipcBridgeEnabled: false,
  });
  assert.equal(App.boot.locale, "en");
  assert.equal(el("btnPrimaryAuth").textContent, "Unlock Vault");
});
