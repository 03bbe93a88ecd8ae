// The handover card in the shipped program under Xvfb, made from the toolbar with
// nothing selected and from an item's view, saved through Qt's own file dialog (answered
// with xdotool), and opened in Debian's chromium with the PIN the program showed: markup
// from the vault stays text, concealed values are masked, Copy confirms, and a changed
// byte is refused.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const puppeteer = require("puppeteer-core");
const { launchKorvala, answerFileDialog, KORVALA_BIN } = require("./harness.js");

const MASTER = "correct horse battery";
const CHROMIUM = "/usr/bin/chromium";

function loginItem(title, password) {
  return {
    summary: { id: crypto.randomUUID().toUpperCase(), category: "login", title },
    secret: { password, details: { login: { _0: { username: "alice", additionalURLs: [] } } } },
  };
}

// The card as its recipient sees it: a wrong PIN shows the error line and nothing else,
// the right one the entries. Returns the titles and the revealed texts of the rows.
async function openCard(browser, file, pin) {
  const page = await browser.newPage();
  try {
    await page.goto(pathToFileURL(file).href, { waitUntil: "load" });
    await page.type("#pinInput", pin === "000000" ? "999999" : "000000");
    await page.click("#unlockButton");
    await page.waitForFunction(() => !document.getElementById("errorLine").hidden, { timeout: 60000 });
    assert.equal(await page.$eval("#contentBox", (b) => b.hidden), true);
    await page.$eval("#pinInput", (i) => { i.value = ""; });
    await page.type("#pinInput", pin);
    await page.click("#unlockButton");
    await page.waitForFunction(() => !document.getElementById("contentBox").hidden, { timeout: 60000 });
    // Concealed values show only after "Show".
    await page.$$eval("#contentBox button", (buttons) => buttons.filter((b) => b.textContent === "Show").forEach((b) => b.click()));
    return page.evaluate(() => ({
      titles: [...document.querySelectorAll(".entry-title")].map((n) => n.textContent),
      values: [...document.querySelectorAll(".value")].map((n) => n.textContent),
    }));
  } finally {
    await page.close();
  }
}

// chromium comes with the test packages (scripts/install-packages.sh).
test("handover cards from the toolbar and an item view open in chromium with the shown PIN", { timeout: 240000 }, async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvala-e2e-handover-"));
  const runtime = path.join(work, "runtime");
  fs.mkdirSync(runtime, { mode: 0o700 });
  const vaultPath = path.join(work, "Handover.krvault");
  const allCard = path.join(work, "all items.html");
  const oneCard = path.join(work, "one item.html");
  const hostileCard = path.join(work, "hostile item.html");
  const session = await launchKorvala({
    bin: KORVALA_BIN,
    preferences: { vaultPath, keyfilePath: null, locale: "en", autoLockMinutes: 60, screenShieldEnabled: false, ipcBridgeEnabled: false },
    env: { XDG_RUNTIME_DIR: runtime },
  });
  const { page } = session;
  const invoke = (cmd, args) => page.evaluate((c, a) => window.__KORVALA__.core.invoke(c, a), cmd, args);
  let browser;
  // The card is saved as `file` through the dialog; returns the PIN the program shows.
  const makeCard = async (file) => {
    await page.waitForSelector("#hoPin", { visible: true });
    // While Qt's own dialog runs its loop the page gets no answer to the click, so the
    // dialog is answered alongside.
    await Promise.all([page.click('#modalContent button[onclick="App.exportHandoverNow()"]'), answerFileDialog(session, file)]);
    await page.waitForSelector("#hoGeneratedPin", { timeout: 60000 });
    return page.$eval("#hoGeneratedPin", (n) => n.textContent);
  };

  try {
    await t.test("a vault with three logins", async () => {
      await page.type("#authMasterPwd", MASTER);
      await page.type("#authConfirmPwd", MASTER);
      await page.click("#btnPrimaryAuth");
      await page.waitForFunction(() => document.getElementById("workspaceScreen").style.display === "flex" && !App.authBusy,
        { timeout: 60000 });
      for (const [title, password] of [["Mail", "pw-mail <b>&"], ["Bank", "pw-bank"], ["Shop", "pw-shop"]]) {
        await invoke("save_vault_item_cmd", loginItem(title, password));
      }
      await page.evaluate(() => App.refreshList());
      await page.waitForFunction(() => App.items.length === 3);
      assert.equal(await page.evaluate(() => App.selectedId), null);
      browser = await puppeteer.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
      });
    });

    await t.test("from the toolbar with nothing selected: every listed item, behind the shown PIN", async () => {
      await page.click("#tbHandover");
      const pin = await makeCard(allCard);
      assert.match(pin, /^\d{6}$/);
      assert.equal(fs.statSync(allCard).mode & 0o777, 0o600);
      assert.doesNotMatch(fs.readFileSync(allCard, "utf8"), /pw-mail|pw-bank|pw-shop/);
      const shown = await openCard(browser, allCard, pin);
      assert.deepEqual(shown.titles.sort(), ["Bank", "Mail", "Shop"]);
      for (const password of ["pw-mail <b>&", "pw-bank", "pw-shop"]) assert.ok(shown.values.includes(password), password);
      await page.keyboard.press("Escape");
    });

    await t.test("from an item's view: that item alone", async () => {
      const id = await page.evaluate(() => App.items.find((i) => i.title === "Bank").id);
      await page.click(`.vault-row[onclick="App.selectItem('${id}', true)"]`);
      const button = `#detailPane button[onclick="App.openHandoverModal('${id}')"]`;
      await page.waitForSelector(button, { visible: true });
      await page.click(button);
      const pin = await makeCard(oneCard);
      assert.equal(fs.statSync(oneCard).mode & 0o777, 0o600);
      const shown = await openCard(browser, oneCard, pin);
      assert.deepEqual(shown.titles, ["Bank"]);
      assert.ok(shown.values.includes("pw-bank"));
      assert.ok(!shown.values.includes("pw-mail <b>&"));
    });

    await t.test("markup from the vault stays text, values are masked, Copy confirms, a changed byte is refused", async () => {
      const hostile = {
        summary: { id: crypto.randomUUID().toUpperCase(), category: "login", title: '<img src=x onerror="window.__pwned=1">' },
        secret: {
          password: "pw-hostile",
          notes: "<script>window.__pwned=2</script></div>",
          customFields: [{ id: crypto.randomUUID().toUpperCase(), label: "<b>x</b>", value: "field value", kind: "concealed" }],
          details: { login: { _0: { username: "alice", additionalURLs: [] } } },
        },
      };
      await page.keyboard.press("Escape");
      await invoke("save_vault_item_cmd", hostile);
      await page.evaluate(() => App.refreshList());
      const id = hostile.summary.id;
      await page.waitForFunction((i) => App.items.some((item) => item.id === i), {}, id);
      await page.click(`.vault-row[onclick="App.selectItem('${id}', true)"]`);
      const button = `#detailPane button[onclick="App.openHandoverModal('${id}')"]`;
      await page.waitForSelector(button, { visible: true });
      await page.click(button);
      const pin = await makeCard(hostileCard);

      await browser.defaultBrowserContext().overridePermissions("file://", ["clipboard-read", "clipboard-write", "clipboard-sanitized-write"]);
      const card = await browser.newPage();
      try {
        await card.goto(pathToFileURL(hostileCard).href, { waitUntil: "load" });
        await card.type("#pinInput", pin);
        await card.click("#unlockButton");
        await card.waitForFunction(() => !document.getElementById("contentBox").hidden, { timeout: 60000 });
        const shown = await card.evaluate(() => ({
          titles: [...document.querySelectorAll(".entry-title")].map((n) => n.textContent),
          labels: [...document.querySelectorAll(".label")].map((n) => n.textContent),
          text: document.getElementById("contentBox").textContent,
          elements: document.querySelectorAll("#contentBox img, #contentBox b, #contentBox script").length,
          pwned: window.__pwned,
          masked: [...document.querySelectorAll(".value")].filter((n) => n.dataset.masked === "1").map((n) => n.textContent),
        }));
        assert.deepEqual(shown.titles, ['<img src=x onerror="window.__pwned=1">']);
        assert.ok(shown.labels.includes("<b>x</b>"), shown.labels.join("|"));
        assert.ok(shown.text.includes("<script>window.__pwned=2</script></div>"));
        assert.equal(shown.elements, 0);
        assert.equal(shown.pwned, undefined);
        assert.ok(shown.masked.length >= 2);
        for (const text of shown.masked) assert.equal(text, "•".repeat(12));
        assert.ok(!shown.text.includes("pw-hostile"));
        // Copy says so only once the clipboard took the value, and turns back after 1.5 s.
        const copyIndex = await card.$$eval("#contentBox button", (buttons) => buttons.findIndex((b) => b.textContent === "Copy"));
        assert.ok(copyIndex >= 0);
        await card.$$eval("#contentBox button", (buttons, i) => buttons[i].click(), copyIndex);
        await card.waitForFunction((i) => document.querySelectorAll("#contentBox button")[i].textContent === "Copied ✓", {}, copyIndex);
        await card.waitForFunction((i) => document.querySelectorAll("#contentBox button")[i].textContent === "Copy", { timeout: 5000 }, copyIndex);
      } finally {
        await card.close();
      }

      // One changed character of the ciphertext: the right PIN no longer opens it.
      const tampered = path.join(work, "tampered.html");
      const html = fs.readFileSync(hostileCard, "utf8");
      const ct = /"ct"\s*:\s*"([A-Za-z0-9+/]+)/.exec(html);
      assert.ok(ct, "the card carries its ciphertext");
      const at = ct.index + ct[0].length - ct[1].length + 4;
      fs.writeFileSync(tampered, html.slice(0, at) + (html[at] === "A" ? "B" : "A") + html.slice(at + 1));
      const opened = await browser.newPage();
      try {
        await opened.goto(pathToFileURL(tampered).href, { waitUntil: "load" });
        await opened.type("#pinInput", pin);
        await opened.click("#unlockButton");
        await opened.waitForFunction(() => !document.getElementById("errorLine").hidden, { timeout: 60000 });
        assert.equal(await opened.$eval("#errorLine", (n) => n.textContent), "Invalid PIN or tampered file.");
        assert.equal(await opened.$eval("#contentBox", (b) => b.hidden), true);
      } finally {
        await opened.close();
      }
    });

    assert.deepEqual(session.pageErrors, []);
  } finally {
    if (browser) await browser.close();
    await session.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
});
