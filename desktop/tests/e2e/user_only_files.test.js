// The real program under umask 000: after a vault is created at the default place and the
// language is switched, everything under the data folder is for the user only.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launchKorvala } = require("./harness.js");

const MASTER = "Hầm bí mật 2026!";

// Every entry below `folder` (links not followed), with its kind and permission bits.
function walk(folder, found = []) {
  for (const name of fs.readdirSync(folder)) {
    const at = path.join(folder, name);
    const info = fs.lstatSync(at);
    found.push({ at, kind: info.isDirectory() ? "folder" : info.isFile() ? "file" : "other", mode: info.mode & 0o777 });
    if (info.isDirectory()) walk(at, found);
  }
  return found;
}

test("under umask 000 every folder under the data folder is 0700 and every file 0600", { timeout: 180000 }, async () => {
  const session = await launchKorvala({ umask: "000" });
  const { page, dataDir } = session;
  try {
    await page.type("#authMasterPwd", MASTER);
    await page.type("#authConfirmPwd", MASTER);
    await page.click("#btnPrimaryAuth");
    await page.waitForFunction(() => getComputedStyle(document.getElementById("workspaceScreen")).display === "flex",
      { timeout: 60000 });
    const vaultPath = await page.evaluate(() => window.App.boot.vaultPath);
    assert.equal(vaultPath, path.join(dataDir, "Korvala", "Vaults", "Personal.krvault"));

    await page.click("#tbLock");
    await page.waitForFunction(() => getComputedStyle(document.getElementById("authScreen")).display === "flex",
      { timeout: 60000 });
    await page.select("#authLocaleSelect", "en");
    await page.waitForFunction(() => window.App.boot.locale === "en", { timeout: 10000 });
    const saved = JSON.parse(fs.readFileSync(path.join(dataDir, "Korvala", "preferences.json"), "utf8"));
    assert.equal(saved.locale, "en");

    const entries = walk(dataDir).map(({ at, kind, mode }) => [path.relative(dataDir, at), kind, mode.toString(8)]);
    const expected = entries.map(([at, kind]) => [at, kind, kind === "folder" ? "700" : "600"]);
    assert.deepEqual(entries, expected);
    const names = entries.map(([at]) => at);
    for (const must of ["Korvala", path.join("Korvala", "Vaults"), path.join("Korvala", "HardwareTokens"),
      path.join("Korvala", "Vaults", "Personal.krvault"), path.join("Korvala", "preferences.json")]) {
      assert.ok(names.includes(must), must);
    }
  } finally {
    await session.stop();
  }
});
