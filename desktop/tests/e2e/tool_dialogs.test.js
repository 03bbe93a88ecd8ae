// The toolbar's tools and the recovery kit in the program's test build under Xvfb: the
// generator's passphrase of 5 words, the audit's counters, a manual import from the hub
// that shreds its source, and a kit saved under a path with a space and "#", printed to
// three pages, whose printed shares reopen the vault from the auth screen's link with a
// new password.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { pathToFileURL } = require("node:url");
const puppeteer = require("puppeteer-core");
const { launchKorvala, KORVALA_E2E_BIN, clickModalButton } = require("./harness.js");

// Prints a saved page to PDF the way a user's browser would (Debian's chromium, from the
// test packages) and gives back the PDF's page count and text.
async function printToPdf(htmlPath, pdfPath) {
  const browser = await puppeteer.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
  try {
    const page = await browser.newPage();
    await page.goto(pathToFileURL(htmlPath).href, { waitUntil: "load" });
    await page.pdf({ path: pdfPath, format: "A4" });
  } finally {
    await browser.close();
  }
  const info = execFileSync("pdfinfo", [pdfPath], { encoding: "utf8" });
  const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
  return { pages, text: execFileSync("pdftotext", ["-layout", pdfPath, "-"], { encoding: "utf8" }) };
}

const MASTER = "correct horse battery";
const RENEWED = "a brand new master pw";

test("generator, audit, hub import, and recovery from the kit's shares", { timeout: 240000 }, async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvala-e2e-tools-"));
  const runtime = path.join(work, "runtime");
  fs.mkdirSync(runtime, { mode: 0o700 });
  const bin = path.join(work, "bin");
  fs.mkdirSync(bin);
  const opened = path.join(work, "opened.txt");
  // A stand-in default browser, so the kit's save opens no real one.
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });
  const vaultPath = path.join(work, "Tools.krvault");
  const csvPath = path.join(work, "export.csv");
  fs.writeFileSync(csvPath, "name,url,username,password\nMail,https://mail.example.com,ann,Tr0ub4dor&3xyz\n" +
    "Shop,https://shop.example.org,bob,Tr0ub4dor&3xyz\n");
  const kitDir = path.join(work, "kit #1");
  fs.mkdirSync(kitDir);
  const kitPath = path.join(kitDir, "Recovery Kit.html");
  const session = await launchKorvala({
    bin: KORVALA_E2E_BIN,
    preferences: { vaultPath, keyfilePath: null, locale: "en", autoLockMinutes: 60, screenShieldEnabled: false, ipcBridgeEnabled: false },
    env: {
      XDG_RUNTIME_DIR: runtime,
      PATH: `${bin}:${process.env.PATH}`,
      KORVALA_E2E_DIALOG_ANSWERS: JSON.stringify([csvPath, kitPath]),
    },
  });
  const { page } = session;
  const clickText = (text) => clickModalButton(page, text);
  const toastSeen = (text) => page.waitForFunction((wanted) =>
    [...document.querySelectorAll("#toastContainer .toast")].some((n) => n.textContent === wanted), { timeout: 30000 }, text)
    .catch(async (e) => {
      const shown = await page.evaluate(() => window.__toasts);
      throw new Error(e.message + "; notices: " + JSON.stringify(shown));
    });
  const clearToasts = () => page.evaluate(() => { document.getElementById("toastContainer").innerHTML = ""; });
  const workspace = () => page.waitForFunction(() =>
    document.getElementById("workspaceScreen").style.display === "flex" && !App.authBusy, { timeout: 60000 });

  try {
    await t.test("a vault is made on the auth screen", async () => {
      await page.type("#authMasterPwd", MASTER);
      await page.type("#authConfirmPwd", MASTER);
      await page.click("#btnPrimaryAuth");
      await workspace();
      // Every notice from here on, however briefly it shows.
      await page.evaluate(() => {
        window.__toasts = [];
        const toast = App.toast.bind(App);
        App.toast = (message, kind) => { window.__toasts.push(String(message)); toast(message, kind); };
      });
    });

    await t.test("the generator turns a passphrase of 22 into 5 words", async () => {
      await page.click("#tbGenerator");
      await page.waitForFunction(() => document.getElementById("genOutput").textContent !== "...");
      await page.select("#genMode", "passphrase");
      await page.waitForFunction(() => document.getElementById("genLen").value === "5");
      await page.waitForFunction(() => /\S+([-_ .]\S+){4}$/.test(document.getElementById("genOutput").textContent) &&
        / bits · [A-Z]+$/.test(document.getElementById("genEntropyBadge").textContent));
    });

    await t.test("the hub imports a chosen CSV and shreds it", async () => {
      await page.keyboard.press("Escape");
      await page.click("#tbOneClickImport");
      await clickText("Import CSV / Bitwarden / Apple CSV (+ Shred)");
      await toastSeen("Imported 2 new, 0 updated, 0 graph links!");
      assert.equal(await page.evaluate(() => App.isModalOpen()), false);
      await page.waitForFunction(() => App.items.length === 2);
      assert.equal(fs.existsSync(csvPath), false);
    });

    await t.test("the audit counts the reused pair", async () => {
      await page.click("#tbAudit");
      await page.waitForFunction(() => /Vault Security Health Score: \d+ \/ 100/.test(document.getElementById("modalContent").textContent));
      const text = await page.$eval("#modalContent", (m) => m.textContent);
      assert.match(text, /Reused Password Groups1/);
      assert.doesNotMatch(text, /Breached Passwords/);
    });

    let shares;
    await t.test("the kit: a wrong password refused, the right one saved 0600", async () => {
      await page.evaluate(() => App.openSettingsModal("security"));
      await page.type("#shamirVerifyPwd", "wrong password");
      await clearToasts();
      await clickText("Generate 2-of-3 Shamir Certificates");
      await page.waitForFunction(() => document.querySelector("#toastContainer .toast.error"));
      assert.equal(await page.$eval("#shamirOutBox", (b) => b.innerHTML), "");
      await page.$eval("#shamirVerifyPwd", (i) => { i.value = ""; });
      await page.type("#shamirVerifyPwd", MASTER);
      await clickText("Generate 2-of-3 Shamir Certificates");
      await page.waitForFunction(() => document.querySelectorAll("#shamirOutBox b").length === 3);
      await clickText("Save & Print 3-Page Shamir Kit");
      for (let i = 0; i < 100 && !fs.existsSync(kitPath); i++) await new Promise((r) => setTimeout(r, 100));
      assert.equal(fs.statSync(kitPath).mode & 0o777, 0o600);
      // The page goes to the default browser as one encoded file URL.
      const url = pathToFileURL(kitPath).href;
      assert.match(url, /kit%20%231\/Recovery%20Kit\.html$/);
      const openedLines = () => (fs.existsSync(opened) ? fs.readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);
      for (let i = 0; i < 100 && openedLines().length === 0; i++) await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(openedLines(), [url]);
      // Printed: three pages, a share on each, and the page's print button left off paper.
      const printed = await printToPdf(kitPath, path.join(work, "kit.pdf"));
      assert.equal(printed.pages, 3);
      assert.doesNotMatch(printed.text, /Print \/ Save as PDF/);
      // The shares as a reader of the printed page would copy them: a token wraps at one
      // of its hyphens, and the reader joins the lines.
      const joined = printed.text.replace(/-\n\s*/g, "-");
      shares = [...new Set(joined.match(/KRV1-[A-Za-z0-9-]+/g))];
      assert.equal(shares.length, 3);
    });

    await t.test("after a lock, shares 2 and 3 from the link set a new password", async () => {
      await page.keyboard.press("Escape");
      await page.click("#tbLock");
      await page.waitForFunction(() => document.getElementById("authScreen").style.display === "flex");
      assert.equal(await page.evaluate(() => App._lastShamirHtml), null);
      await page.click("#linkShamirRecover");
      await page.type("#recShare1", shares[1]);
      await page.type("#recShare2", shares[2]);
      await page.type("#recNewPwd", RENEWED);
      await clearToasts();
      await clickText("Reconstruct Master Key & Reset Password");
      await toastSeen("Master Key reconstructed via GF(256) Shamir shares ✓");
      await workspace();
      await page.waitForFunction(() => App.items.length === 2);
    });

    await t.test("the old password is refused, the new one opens", async () => {
      await page.evaluate(() => App.lockVault());
      await page.waitForFunction(() => document.getElementById("authScreen").style.display === "flex");
      await page.type("#authMasterPwd", MASTER);
      await page.click("#btnPrimaryAuth");
      await page.waitForFunction(() => document.getElementById("authErrorBox").style.display === "" && !App.authBusy,
        { timeout: 60000 });
      await page.$eval("#authMasterPwd", (i) => { i.value = ""; });
      await page.type("#authMasterPwd", RENEWED);
      await page.click("#btnPrimaryAuth");
      await workspace();
    });

    assert.deepEqual(session.pageErrors, []);
  } finally {
    await session.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
});
