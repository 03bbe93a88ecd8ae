// The real program under Xvfb: window geometry, routing, the bridge, the content
// security policy, the page rules, German texts from the preferences, and silence.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launchKorvala, ARTIFACTS, REPO } = require("./harness.js");
const { loadPage } = require(path.join(REPO, "ui", "tests", "load_page.js"));

const { KRV_I18N } = loadPage();

test("main window with default preferences", { timeout: 120000 }, async (t) => {
  const session = await launchKorvala();
  const { page } = session;
  try {
    await t.test("opens centred at 1220 x 790", async () => {
      const g = await page.evaluate(() => ({
        w: innerWidth, h: innerHeight, x: screenX, y: screenY, sw: screen.availWidth, sh: screen.availHeight,
        title: document.title,
      }));
      assert.equal(g.w, 1220);
      assert.equal(g.h, 790);
      assert.equal(g.x, Math.floor((g.sw - 1220) / 2));
      assert.equal(g.y, Math.floor((g.sh - 790) / 2));
      assert.equal(g.title, "Korvala");
    });

    await t.test("routes to the auth screen in Vietnamese, in setup mode", async () => {
      const s = await page.evaluate(() => ({
        auth: getComputedStyle(document.getElementById("authScreen")).display,
        work: getComputedStyle(document.getElementById("workspaceScreen")).display,
        path: document.getElementById("authVaultPath").textContent,
        primary: document.getElementById("btnPrimaryAuth").textContent,
        setup: document.getElementById("setupOnlyFields").style.display,
        lang: document.documentElement.lang,
      }));
      assert.equal(s.auth, "flex");
      assert.equal(s.work, "none");
      assert.equal(s.path, path.join(session.dataDir, "Korvala", "Vaults", "Personal.krvault"));
      assert.equal(s.primary, KRV_I18N.vi.createVaultBtn);
      assert.equal(s.setup, "");
      assert.equal(s.lang, "vi");
    });

    await t.test("answers get_session_bootstrap and rejects unknown commands", async () => {
      const r = await page.evaluate(async () => {
        const boot = await window.__KORVALA__.core.invoke("get_session_bootstrap");
        const errors = [];
        for (const name of ["x", "Lock_vault_cmd", "lock_vault_cmd "]) {
          try { await window.__KORVALA__.core.invoke(name, {}); errors.push("resolved"); } catch (e) { errors.push(e); }
        }
        let argumentError;
        try {
          await window.__KORVALA__.core.invoke("update_preferences_cmd", { locale: "en", autoLockMinutes: 2.5, screenShieldEnabled: true, ipcBridgeEnabled: false });
        } catch (e) { argumentError = e; }
        return { keys: Object.keys(boot), boot, errors, argumentError, bridgeKeys: Object.keys(window.__KORVALA__) };
      });
      assert.deepEqual(r.keys, ["vaultPath", "vaultExists", "keyfilePath", "isUnlocked", "windowsHelloAvailable",
        "windowsHelloEnrolled", "locale", "autoLockMinutes", "screenShieldEnabled", "ipcBridgeEnabled", "installedBrowsers"]);
      assert.equal(r.boot.isUnlocked, false);
      assert.equal(r.boot.locale, "vi");
      assert.deepEqual(r.errors, ["Command x not found", "Command Lock_vault_cmd not found", "Command lock_vault_cmd  not found"]);
      assert.equal(r.argumentError,
        "invalid args `autoLockMinutes` for command `update_preferences_cmd`: invalid type: number with a fraction or exponent, expected u64");
      assert.deepEqual(r.bridgeKeys, ["core", "event"]);
    });

    await t.test("runs inline handlers and refuses foreign scripts and images", async () => {
      const r = await page.evaluate(async () => {
        const violations = [];
        document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
        const host = document.createElement("div");
        host.innerHTML = '<button id="inlineProbe" onclick="window.__inlineRan = (window.__inlineRan || 0) + 1">x</button>';
        document.body.appendChild(host);
        document.getElementById("inlineProbe").click();
        const made = [];
        // The handlers go on before the source, so no early answer is missed.
        const load = (tag, src) => new Promise((resolve) => {
          const el = document.createElement(tag);
          made.push(el);
          el.onload = () => resolve("loaded");
          el.onerror = () => resolve("refused");
          el.src = src;
          document.body.appendChild(el);
        });
        const results = {
          script: await load("script", "https://cdn.example.com/evil.js"),
          foreignImage: await load("img", "https://img.example.com/pixel.png"),
          dataImage: await load("img", "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"),
          ownImage: await load("img", "logo.png"),
        };
        await new Promise((r) => setTimeout(r, 100));
        host.remove();
        made.forEach((el) => el.remove());
        return { inline: window.__inlineRan, results, violations };
      });
      assert.equal(r.inline, 1);
      assert.deepEqual(r.results, { script: "refused", foreignImage: "refused", dataImage: "loaded", ownImage: "loaded" });
      assert.ok(r.violations.includes("script-src-elem") || r.violations.includes("script-src"), r.violations.join());
      assert.ok(r.violations.includes("img-src"), r.violations.join());
    });

    await t.test("assist.html runs its inline script and style under the policy", async () => {
      const r = await page.evaluate(() => new Promise((resolve) => {
        const frame = document.createElement("iframe");
        frame.src = "assist.html";
        frame.style.width = "360px";
        frame.style.height = "48px";
        frame.onload = () => {
          const doc = frame.contentDocument;
          const result = {
            ready: doc.body.dataset.ready,
            pillDisplay: getComputedStyle(doc.getElementById("assistPill")).display,
            policy: doc.head.firstElementChild.getAttribute("http-equiv"),
          };
          frame.remove();
          resolve(result);
        };
        document.body.appendChild(frame);
      }));
      assert.deepEqual(r, { ready: "1", pillDisplay: "flex", policy: "Content-Security-Policy" });
    });

    await t.test("values round-trip through escaped inline handlers in the real page", async () => {
      const values = ["O'Brien \"x\"", "a\\b'); alert(1); ('", "</button><img src=x onerror=alert(1)>", "l1\nl2\u2028", "&amp; 🎲"];
      const received = await page.evaluate((list) => {
        const got = [];
        window.__probe = (v) => got.push(v);
        for (const v of list) {
          const host = document.createElement("div");
          host.innerHTML = `<button onclick="__probe('${App.escArg(v)}')">${App.esc(v)}</button>`;
          document.body.appendChild(host);
          host.querySelector("button").click();
          got.push(host.querySelector("button").textContent);
          host.remove();
        }
        return got;
      }, values);
      assert.deepEqual(received, values.flatMap((v) => [v, v]));
    });

    await t.test("takes a screenshot of the main window", async () => {
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      const file = path.join(ARTIFACTS, "main-window.png");
      await page.screenshot({ path: file });
      assert.ok(fs.statSync(file).size > 10000);
    });

    await t.test("raised no page error", () => {
      assert.deepEqual(session.pageErrors, []);
    });
    await t.test("opens no windows and leaves the program's origin nowhere", async () => {
      session.browser.disconnect();
      session.browser = null;
      const raw = await session.raw();
      try {
        // The program refuses to create the window: the opener gets a closed stand-in.
        const opened = await raw.evaluate(
          "new Promise((resolve) => { const w = window.open('korvala://app/index.html'); setTimeout(() => resolve(w === null || w.closed), 300); })");
        assert.equal(opened, true);
        await raw.evaluate("location.href = 'https://example.com/'; 1");
        await new Promise((r) => setTimeout(r, 500));
        assert.equal(await raw.evaluate("location.href"), "korvala://app/index.html");
        assert.equal(await raw.evaluate("document.title"), "Korvala");
        const pages = (await raw.targets()).filter((target) => target.type === "page");
        assert.equal(pages.length, 1);
      } finally {
        raw.close();
      }
    });
  } finally {
    await session.stop();
  }
  await t.test("wrote nothing to standard output or error", () => {
    assert.deepEqual(session.output(), { stdout: "", stderr: "" });
  });
});

test("a German locale in the preferences file shows every marked element in German", { timeout: 120000 }, async (t) => {
  const session = await launchKorvala({
    preferences: {
      vaultPath: "/nonexistent/Work.krvault", keyfilePath: null, locale: "de",
      autoLockMinutes: 5, screenShieldEnabled: false, ipcBridgeEnabled: false,
    },
  });
  try {
    const marked = await session.page.evaluate(() => ({
      texts: [...document.querySelectorAll("[data-i18n]")].map((el) => [el.getAttribute("data-i18n"), el.textContent]),
      placeholders: [...document.querySelectorAll("[data-i18n-placeholder]")].map((el) => [el.getAttribute("data-i18n-placeholder"), el.placeholder]),
      select: document.getElementById("authLocaleSelect").value,
      primary: document.getElementById("btnPrimaryAuth").textContent,
      path: document.getElementById("authVaultPath").textContent,
    }));
    assert.ok(marked.texts.length >= 20, "the page marks its texts");
    for (const [key, text] of marked.texts) assert.equal(text, KRV_I18N.de[key], key);
    assert.ok(marked.placeholders.length >= 1);
    for (const [key, text] of marked.placeholders) assert.equal(text, KRV_I18N.de[key], key);
    assert.equal(marked.select, "de");
    assert.equal(marked.primary, KRV_I18N.de.createVaultBtn);
    assert.equal(marked.path, "/nonexistent/Work.krvault");
    assert.deepEqual(session.pageErrors, []);
  } finally {
    await session.stop();
  }
  assert.deepEqual(session.output(), { stdout: "", stderr: "" });
});
