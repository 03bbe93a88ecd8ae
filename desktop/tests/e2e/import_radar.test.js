// The one-click import end to end: the radar opens a stand-in browser on its export page,
// an export that arrives in Downloads in two parts is imported once it is whole, the
// page tells the user, the list shows the rows and the file is shredded.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { launchKorvala, sleep } = require("./harness.js");

const MASTER = "correct horse battery";

// The browser's own export layout: every cell quoted, CR LF line ends.
const HEADER = '"url","username","password","httpRealm","formActionOrigin","guid","timeCreated",' +
  '"timeLastUsed","timePasswordChanged"\r\n';
const ROWS = [
  ["https://accounts.example.com", "ann", "pw-ann-1"],
  ["https://shop.example.org", "bo", "pw-bo-2"],
  ["https://mail.example.net", "cy@example.net", "pw-cy-3"],
].map(([url, user, password], i) =>
  `"${url}","${user}","${password}",,"${url}","{${i + 1}}","1700000000000","1700000000000","1700000000000"\r\n`)
  .join("");

async function waitFor(check, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await check()) return true;
    await sleep(100);
  }
  return false;
}

test("an export dropped into Downloads is imported and shredded", { timeout: 180000 }, async (t) => {
  // A home of its own, so nothing touches the real Downloads.
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvala-e2e-radar-"));
  const home = path.join(work, "home");
  const downloads = path.join(home, "Downloads");
  fs.mkdirSync(downloads, { recursive: true });
  fs.mkdirSync(path.join(home, "Desktop"));
  const bin = path.join(work, "bin");
  fs.mkdirSync(bin);
  const argvFile = path.join(work, "firefox.argv");
  // Writes its arguments one a line, renamed into place so the test reads them whole.
  fs.writeFileSync(path.join(bin, "firefox"),
    `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done > '${argvFile}.part' && mv '${argvFile}.part' '${argvFile}'\n`,
    { mode: 0o700 });
  const vaultPath = path.join(work, "Radar.krvault");

  const session = await launchKorvala({
    preferences: { vaultPath, keyfilePath: null, locale: "en", autoLockMinutes: 0, screenShieldEnabled: false, ipcBridgeEnabled: false },
    env: { HOME: home, USERPROFILE: home, PATH: `${bin}:${process.env.PATH}` },
  });
  const { page } = session;
  const invoke = (name, args) => page.evaluate((n, a) => window.__KORVALA__.core.invoke(n, a), name, args);
  const exportFile = path.join(downloads, "logins.csv");
  try {
    await t.test("the vault is unlocked from the auth screen", async () => {
      assert.equal((await invoke("create_new_vault_cmd", { vaultPath, masterPassword: MASTER, keyfilePath: null, decoyPassword: null })).isUnlocked, true);
      await invoke("lock_vault_cmd", {});
      await page.evaluate(() => App.refreshBootstrap());
      await page.waitForFunction(() => getComputedStyle(document.getElementById("authScreen")).display === "flex");
      await page.type("#authMasterPwd", MASTER);
      await page.click("#btnPrimaryAuth");
      await page.waitForFunction(() => getComputedStyle(document.getElementById("workspaceScreen")).display === "flex",
        { timeout: 60000 });
      // Every toast from here on, however briefly it shows.
      await page.evaluate(() => {
        window.__toasts = [];
        const toast = App.toast.bind(App);
        App.toast = (message, kind) => { window.__toasts.push([String(message), kind]); toast(message, kind); };
      });
    });

    await t.test("the radar opens the stand-in browser on about:logins alone", async () => {
      const status = await invoke("start_one_click_import_radar_cmd", { sourceId: "firefox" });
      assert.equal(status, "Opened Mozilla Firefox (Export URL 'about:logins' also copied — press Ctrl+L, " +
        "Ctrl+V if needed). Korvala 0.2s Radar is watching Downloads & Desktop!");
      assert.ok(await waitFor(() => fs.existsSync(argvFile), 10000), "the browser was started");
      assert.equal(fs.readFileSync(argvFile, "utf8"), "about:logins\n");
    });

    await t.test("the export, written in two parts, comes in whole and is shredded", async () => {
      // The header alone is no export; the rows follow once the watcher has seen it.
      fs.writeFileSync(exportFile, HEADER);
      await sleep(600);
      fs.appendFileSync(exportFile, ROWS);
      await page.waitForFunction(() => window.__toasts.some(([, kind]) => kind === "success"), { timeout: 30000 });
      assert.deepEqual(await page.evaluate(() => window.__toasts),
        [["⚡ Auto-Imported 3 new, 0 updated (CSV shredded ✓)", "success"]]);
      assert.equal(fs.existsSync(exportFile), false);
      assert.deepEqual(fs.readdirSync(downloads), []);
    });

    await t.test("the list holds the rows", async () => {
      await page.waitForFunction(() => document.querySelectorAll("#itemsListContainer .vault-row").length === 3,
        { timeout: 10000 });
      const rows = await page.evaluate(() => [...document.querySelectorAll("#itemsListContainer .vault-row")]
        .map((row) => row.querySelector(".row-sub").textContent).sort());
      assert.deepEqual(rows, ["ann · accounts.example.com", "bo · shop.example.org", "cy@example.net · mail.example.net"]);
      const listed = await invoke("list_vault_items", { scope: "all", query: "", sortOrder: "recent" });
      assert.deepEqual(listed.items.map((item) => item.primaryURL).sort(),
        ["https://accounts.example.com", "https://mail.example.net", "https://shop.example.org"]);
    });

    await t.test("nothing was written to standard error", () => {
      assert.equal(session.output().stderr, "");
      assert.deepEqual(session.pageErrors, []);
    });
  } finally {
    await session.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
});
