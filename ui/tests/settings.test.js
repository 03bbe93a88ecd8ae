// The settings dialog and the recovery dialog against the stand-in bridge: the stored
// choices, saving, the export prompt, quick unlock, the recovery kit, the decoy
// password and the recovery from two shares.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { clicks, bootFor } = require("./load_page.js");
const { dialogPage, flush } = require("./page_fixture.js");

test("the general tab selects the stored choices; a value outside the six selects none", () => {
  const cases = [[15, "15"], [1, "1"], [10, null], [0, null]];
  for (const [stored, selected] of cases) {
    const { App, modal } = dialogPage({}, { autoLockMinutes: stored, screenShieldEnabled: false, ipcBridgeEnabled: true });
    App.locale = "de";
    App.openSettingsModal();
    const markup = modal();
    const lock = markup.match(/<select id="setAutoLock"[^>]*>(.*?)<\/select>/)[1];
    assert.deepEqual([...lock.matchAll(/<option value="(\d+)"[^>]*>(\d+) min</g)].map((m) => m[1]),
      ["1", "3", "5", "15", "30", "60"]);
    const chosen = [...lock.matchAll(/<option value="(\d+)" selected>/g)].map((m) => m[1]);
    assert.deepEqual(chosen, selected ? [selected] : [], String(stored));
    assert.match(markup, /<option value="de" selected>Deutsch<\/option>/);
    assert.match(markup, /id="setShield">/);
    assert.match(markup, /id="setIpc" checked>/);
    assert.deepEqual(clicks(markup.match(/<div class="tabs-bar">.*?<\/div>/)[0]),
      [[["openSettingsModal", "general"]], [["openSettingsModal", "security"]], [["openSettingsModal", "decoy"]]]);
    assert.match(markup, /class="tab-btn active"[^>]*>Allgemein &amp; Sync</);
  }
});

test("saving sends what the fields hold and speaks the new language at once", async () => {
  const cases = [
    [{ setLocale: "de", setAutoLock: "1", setShield: true, setIpc: false }, { locale: "de", autoLockMinutes: 1, screenShieldEnabled: true, ipcBridgeEnabled: false }],
    [{ setLocale: "en", setAutoLock: "", setShield: false, setIpc: true }, { locale: "en", autoLockMinutes: 5, screenShieldEnabled: false, ipcBridgeEnabled: true }],
  ];
  for (const [fields, sent] of cases) {
    const { App, el, calls, toasts } = dialogPage({ update_preferences_cmd: async (args) => bootFor({ ...args, isUnlocked: true }) });
    App.openSettingsModal("general");
    for (const [id, value] of Object.entries(fields)) {
      if (typeof value === "boolean") el(id).checked = value;
      else el(id).value = value;
    }
    await App.saveGeneralPrefs();
    assert.deepEqual(calls, [["update_preferences_cmd", sent]]);
    assert.equal(App.locale, sent.locale);
    assert.equal(App.boot.autoLockMinutes, sent.autoLockMinutes);
    assert.match(el("sidebarNav").innerHTML, sent.locale === "de" ? /Alle/ : /All Assets/);
    assert.ok(App.isModalOpen());
    assert.deepEqual(toasts(), [["Preferences updated ✓", "success"]]);
  }
});

test("saving with the editor open leaves its pane and edit; a failure changes nothing", async () => {
  let fail = false;
  const { App, el, toasts } = dialogPage({
    update_preferences_cmd: async (args) => {
      if (fail) throw "Preferences could not be stored";
      return bootFor({ ...args, isUnlocked: true });
    },
  });
  App.openSettingsModal("general");
  el("setLocale").value = "en";
  el("setAutoLock").value = "3";
  App.editingMode = true;
  el("detailPane").innerHTML = "<form>editor</form>";
  await App.saveGeneralPrefs();
  assert.equal(el("detailPane").innerHTML, "<form>editor</form>");
  App.editingMode = false;
  await App.saveGeneralPrefs();
  assert.notEqual(el("detailPane").innerHTML, "<form>editor</form>");
  fail = true;
  const before = App.boot;
  el("setLocale").value = "ja";
  await App.saveGeneralPrefs();
  assert.equal(App.boot, before);
  assert.equal(App.locale, "en");
  assert.deepEqual(toasts().pop(), ["Preferences could not be stored", "error"]);
});

test("merge: a count refreshes the list, a cancel says nothing, a failure says why", async () => {
  const answers = [null, 1];
  const { App, calls, toasts } = dialogPage({
    merge_synced_vault_dialog: async () => {
      if (answers.length === 0) throw "Invalid master password or .krkey keyfile";
      return answers.shift();
    },
    list_vault_items: async () => ({ items: [], categoryCounts: {}, folders: [], tags: [] }),
  });
  App.openSettingsModal();
  for (let i = 0; i < 3; i++) await App.mergeSyncedVault();
  assert.deepEqual(toasts(), [["Merged 1 updated/new items from synced .krvault ✓", "success"],
    ["Invalid master password or .krkey keyfile", "error"]]);
  assert.equal(calls.filter((c) => c[0] === "list_vault_items").length, 1);
  assert.ok(App.isModalOpen());
});

test("the export asks in a masked field of the page, sends nothing for cancel or empty, and empties the field", async () => {
  const answers = ["/home/u/Downloads/backup.json", null];
  const { App, el, calls, toasts, context } = dialogPage({
    export_vault_backup_dialog: async () => {
      if (answers.length === 0) throw "Invalid master password or .krkey keyfile";
      return answers.shift();
    },
  });
  context.window.prompt = () => assert.fail("no native prompt");
  App.openSettingsModal("general");
  const buttons = clicks(App.settingsGeneralMarkup()).flat().filter((c) => c[0] === "promptExportBackup");
  assert.deepEqual(buttons, [["promptExportBackup", "json"], ["promptExportBackup", "csv"]]);
  const run = async (format, typed, confirm) => {
    const pending = App.promptExportBackup(format);
    const box = el("exportPromptBox");
    assert.equal(box.style.display, "");
    assert.match(box.innerHTML, /Security Gate: Enter your active Vault Master Password to authorize plaintext export:/);
    assert.match(box.innerHTML, /<input type="password" id="exportMasterPwd"/);
    el("exportMasterPwd").value = typed;
    App.answerExportPrompt(confirm);
    assert.equal(el("exportMasterPwd").value, "");
    assert.equal(box.style.display, "none");
    await pending;
  };
  await run("json", "secret", false);
  await run("json", "", true);
  assert.deepEqual(calls, []);
  await run("json", "right pw", true);
  await run("csv", "right pw", true);
  await run("csv", "wrong pw", true);
  assert.deepEqual(calls.map((c) => c[1]), [
    { format: "json", masterPassword: "right pw" }, { format: "csv", masterPassword: "right pw" },
    { format: "csv", masterPassword: "wrong pw" }]);
  assert.deepEqual(toasts(), [["Exported to /home/u/Downloads/backup.json ✓", "success"],
    ["Invalid master password or .krkey keyfile", "error"]]);
});

test("a tab switch answers an open export prompt with nothing", async () => {
  const { App, el, calls } = dialogPage();
  App.openSettingsModal("general");
  const pending = App.promptExportBackup("json");
  el("exportMasterPwd").value = "typed";
  App.openSettingsModal("decoy");
  await pending;
  assert.equal(el("exportMasterPwd").value, "");
  assert.deepEqual(calls, []);
});

test("the quick-unlock button offers what the snapshot says, and the backend's answer decides", async () => {
  const cases = [
    [{ windowsHelloAvailable: true, windowsHelloEnrolled: true }, "Yes (TPM 2.0 Ready)",
      'btn btn-success" id="btnToggleHello" onclick="App.toggleWindowsHello(false)">🪪 ✓ Windows Hello Enabled (Click to Disable)<'],
    [{ windowsHelloAvailable: false, windowsHelloEnrolled: false }, "Not configured in Windows Settings",
      'btn btn-gold" id="btnToggleHello" onclick="App.toggleWindowsHello(true)">🪪 Enable Windows Hello TPM 2.0 Quick Unlock<'],
  ];
  for (const [boot, available, button] of cases) {
    const { App, modal } = dialogPage({}, boot);
    App.openSettingsModal("security");
    assert.ok(modal().includes("Available on this PC: <b>" + available + "</b>"));
    assert.ok(modal().includes(button));
    assert.match(modal(), /class="tab-btn active"[^>]*>Security &amp; Shamir Will</);
  }
  for (const [answer, notice, label] of [[false, "Windows Hello disabled.", "Enable Windows Hello"],
    [true, "Windows Hello TPM 2.0 Quick Unlock enabled ✓", "Windows Hello Enabled (Click to Disable)"]]) {
    const { App, calls, toasts, modal } = dialogPage({ toggle_windows_hello_cmd: async () => answer });
    await App.toggleWindowsHello(true);
    assert.deepEqual(calls, [["toggle_windows_hello_cmd", { enable: true }]]);
    assert.equal(App.boot.windowsHelloEnrolled, answer);
    assert.deepEqual(toasts(), [[notice, "success"]]);
    assert.ok(modal().includes(label));
  }
});

test("the kit lists its shares escaped; its save reports a failure but not a cancel; the lock forgets it", async () => {
  const saves = [null, "/k/kit.html"];
  const { App, el, calls, toasts } = dialogPage({
    generate_shamir_kit_cmd: async (args) => {
      if (args.masterPassword !== "right") throw "Invalid master password or .krkey keyfile";
      return { shareTokens: ["KRV1-1OF3T2-<a>", "KRV1-2", "KRV1-3"], printableHtml: "<html>kit</html>" };
    },
    save_shamir_html_dialog: async () => {
      if (saves.length === 0) throw "Permission denied";
      return saves.shift();
    },
  });
  App.openSettingsModal("security");
  el("shamirVerifyPwd").value = "wrong";
  await App.generateShamirKit();
  assert.deepEqual(toasts(), [["Invalid master password or .krkey keyfile", "error"]]);
  assert.equal(App._lastShamirHtml, null);
  el("shamirVerifyPwd").value = "right";
  await App.generateShamirKit();
  const box = el("shamirOutBox").innerHTML;
  assert.deepEqual([...box.matchAll(/<b>Share #(\d):<\/b> ([^<]*)</g)].map((m) => [m[1], m[2]]),
    [["1", "KRV1-1OF3T2-&lt;a&gt;"], ["2", "KRV1-2"], ["3", "KRV1-3"]]);
  assert.deepEqual(clicks(box), [[["saveShamirKitPage"]]]);
  for (let i = 0; i < 3; i++) await App.saveShamirKitPage();
  assert.deepEqual(calls.filter((c) => c[0] === "save_shamir_html_dialog").map((c) => c[1]),
    Array(3).fill({ printableHtml: "<html>kit</html>" }));
  assert.deepEqual(toasts().slice(1), [["Permission denied", "error"]]);
  App.resetWorkspaceState();
  assert.equal(App._lastShamirHtml, null);
  assert.ok(!App.isModalOpen());
});

test("the decoy password: a failure keeps the dialog and the fields, success empties them and closes", async () => {
  let fail = true;
  const { App, el, calls, toasts, modal } = dialogPage({
    configure_decoy_password_cmd: async () => {
      if (fail) throw "Invalid master password or .krkey keyfile";
      return null;
    },
  });
  App.openSettingsModal("decoy");
  assert.match(modal(), /<input type="password" id="decoyCurrentPrimary"/);
  assert.match(modal(), /<input type="password" id="decoyNewPass"/);
  el("decoyCurrentPrimary").value = "primary pw";
  el("decoyNewPass").value = " duress ";
  await App.saveDecoyPassword();
  assert.ok(App.isModalOpen());
  assert.equal(el("decoyNewPass").value, " duress ");
  fail = false;
  await App.saveDecoyPassword();
  assert.ok(!App.isModalOpen());
  assert.deepEqual([el("decoyCurrentPrimary").value, el("decoyNewPass").value], ["", ""]);
  assert.deepEqual(calls.map((c) => c[1]), Array(2).fill({ decoyPassword: " duress ", currentPrimaryPassword: "primary pw" }));
  assert.deepEqual(toasts(), [["Invalid master password or .krkey keyfile", "error"],
    ["Hidden Decoy Partition configured inside .krvault ✓", "success"]]);
});

test("recovery from two shares: a failure keeps the fields, success empties them and opens the workspace", async () => {
  let fail = true;
  let unlocked = false;
  const { App, el, calls, toasts, modal } = dialogPage({
    recover_vault_with_shamir_cmd: async () => {
      if (fail) throw "Cryptographic error: Shares belong to different kits";
      unlocked = true;
      return bootFor({ isUnlocked: true });
    },
    get_session_bootstrap: async () => bootFor({ locale: "en", isUnlocked: unlocked }),
    list_vault_items: async () => ({ items: [], categoryCounts: {}, folders: [], tags: [] }),
  }, { isUnlocked: false });
  App.shownScreen = "auth";
  App.openShamirRecoveryModal();
  assert.match(modal(), /📜 Recover Vault via 2-of-3 Shamir Certificates/);
  assert.match(modal(), /<textarea id="recShare1" class="input-field" rows="2" style="font-family:monospace;font-size:12px">/);
  assert.match(modal(), /<input type="password" id="recNewPwd"/);
  el("recShare1").value = " KRV1-1 ";
  el("recShare2").value = "KRV1-3";
  el("recNewPwd").value = "new pw";
  await App.executeShamirRecovery();
  assert.ok(App.isModalOpen());
  assert.equal(el("recNewPwd").value, "new pw");
  fail = false;
  await App.executeShamirRecovery();
  await flush();
  assert.ok(!App.isModalOpen());
  assert.deepEqual(["recShare1", "recShare2", "recNewPwd"].map((id) => el(id).value), ["", "", ""]);
  assert.deepEqual(calls.filter((c) => c[0] === "recover_vault_with_shamir_cmd").map((c) => c[1]), Array(2).fill(
    { vaultPath: "/v/Personal.krvault", shareOne: " KRV1-1 ", shareTwo: "KRV1-3", newMasterPassword: "new pw" }));
  assert.equal(App.shownScreen, "workspace");
  assert.deepEqual(toasts(), [["Cryptographic error: Shares belong to different kits", "error"],
    ["Master Key reconstructed via GF(256) Shamir shares ✓", "success"]]);
});
