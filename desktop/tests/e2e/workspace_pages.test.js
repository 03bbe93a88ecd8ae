// The workspace pages in the real program under Xvfb: items of every category made in
// the editor and read back, search and scopes, hostile values, the live TOTP code,
// trash, restore and delete, and the browser picker.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { launchKorvala, ARTIFACTS, KORVALA_E2E_BIN } = require("./harness.js");
const { totpCode } = require("./reference_totp.js");

// RFC 6238's SHA-1 key "12345678901234567890" and an otpauth URI of SHA-256, 8 digits, 60 s.
const SHA1_KEY = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
const SHA256_URI = "otpauth://totp/K:me?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA&algorithm=SHA256&digits=8&period=60";

// One item per category, typed into the editor by input id; what the view then shows;
// `shownAgain`: what an input shows when the item is edited again, where that is not what
// was typed; `details`: the fields the save writes from the form, the others keeping the
// category's defaults.
const CATEGORY_CASES = [
  { category: "login", inputs: { ed_title: "Mail", ed_username: "ann@example.com", ed_password: " pw " },
    title: "Mail", user: "ann@example.com", card: {}, details: { username: "ann@example.com" } },
  { category: "hosting", inputs: { ed_title: "Host", ed_prov: "Vultr", ed_puser: "panel", ed_ftph: "ftp.example.com", ed_ftpu: "f" },
    title: "Host", user: "panel", card: { "Provider / Panel": "Vultr · cPanel", "FTP Host": "ftp.example.com:21" },
    details: { providerName: "Vultr", panelType: "cPanel", panelUsername: "panel", ftpHost: "ftp.example.com", ftpUsername: "f", ftpPort: 21 } },
  { category: "server_ssh", inputs: { ed_host: "203.0.113.7" },
    title: "VPS ••.113.7", subtitle: "root @ ••.113.7", user: "root", card: { "Host / IP": "203.0.113.7:22" },
    details: { host: "203.0.113.7", username: "root", port: 22 } },
  { category: "server_ssh", inputs: { ed_title: "Empty host", ed_port: "" }, title: "Empty host", user: "root", card: { "Host / IP": ":22" },
    shownAgain: { ed_port: "22" }, details: { host: "", username: "root", port: 22 } },
  { category: "database", inputs: { ed_title: "DB", ed_dbu: "app" }, title: "DB", user: "app",
    card: { Engine: "POSTGRESQL", "Host : Port": "127.0.0.1:5432" },
    details: { engine: "postgresql", host: "127.0.0.1", port: 5432, username: "app" } },
  { category: "social_media", inputs: { ed_title: "Social", ed_regmail: "r@example.com" }, title: "Social", user: "r@example.com",
    card: { "Registered Email": "r@example.com" }, details: { registeredEmail: "r@example.com" } },
  { category: "api_env", inputs: { ed_title: "API", ed_apipk: "pk_live", ed_envlines: "# comment\n\nA = 1 = 2\nB=2" },
    title: "API", user: "pk_live", card: { "Provider / Env": " [PROD]", A: "1 = 2", B: "2" },
    shownAgain: { ed_envlines: "A=1 = 2\nB=2" },
    details: { publicKey: "pk_live", environment: "prod",
      envVars: [{ id: "<new id>", key: "A", value: "1 = 2", isSecret: true }, { id: "<new id>", key: "B", value: "2", isSecret: true }] } },
  { category: "bank_card", inputs: { ed_title: "Card", ed_cardnum: "4111 1111 1111 1111", ed_cvv: "123" },
    title: "Card", user: "4111 1111 1111 1111", userMasked: true, card: { "Card Number": "4111 1111 1111 1111", CVV: "123" },
    details: { cardNumber: "4111 1111 1111 1111", cvv: "123" } },
  { category: "crypto_wallet", inputs: { ed_title: "Wallet", ed_cwaddr: "0xabc", ed_cwseed: "alpha  bravo\n charlie " },
    title: "Wallet", user: "0xabc", card: { "Public Address": "0xabc" }, seeds: ["1. alpha", "2. bravo", "3. charlie"],
    shownAgain: { ed_cwseed: "alpha bravo charlie" }, details: { publicAddress: "0xabc", seedWords: ["alpha", "bravo", "charlie"] } },
  { category: "identity_doc", inputs: { ed_title: "ID", ed_idnum: "079" }, title: "ID", user: "079", userMasked: true,
    card: { "Document Type": "CCCD", "Document Number": "079" }, details: { documentType: "CCCD", documentNumber: "079" } },
  { category: "wifi", inputs: { ed_title: "Home", ed_ssid: "HomeNet" }, title: "Home", user: "HomeNet", card: { Security: "WPA" },
    details: { ssid: "HomeNet", securityType: "WPA" } },
  { category: "software_license", inputs: { ed_title: "Lic", ed_swn: "Editor", ed_swv: "2", ed_swe: "l@example.com" },
    title: "Lic", user: "l@example.com", card: { Software: "Editor 2" },
    details: { softwareName: "Editor", version: "2", licensedToEmail: "l@example.com" } },
  { category: "secure_note", inputs: { ed_title: "Note", ed_notes: "plain note" }, title: "Note", user: null, card: {}, details: null },
];

const VARIANTS = { login: "login", hosting: "hosting", server_ssh: "serverSSH", database: "database", social_media: "socialMedia",
  api_env: "apiEnv", bank_card: "bankCard", crypto_wallet: "cryptoWallet", identity_doc: "identityDoc", wifi: "wifi",
  software_license: "softwareLicense", secure_note: "secureNote" };

test("workspace pages in the real program", { timeout: 600000 }, async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvala-e2e-pages-"));
  const vaultPath = path.join(work, "Pages.krvault");
  const binDir = path.join(work, "bin");
  fs.mkdirSync(binDir);
  const fakeBrowser = path.join(binDir, "google-chrome-stable");
  fs.writeFileSync(fakeBrowser, "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  fs.mkdirSync(ARTIFACTS, { recursive: true });

  const session = await launchKorvala({ bin: KORVALA_E2E_BIN, env: { PATH: binDir + ":" + process.env.PATH } });
  const { page } = session;
  const invoke = (cmd, args) => page.evaluate((c, a) => window.__KORVALA__.core.invoke(c, a), cmd, args);
  const calls = () => page.evaluate(() => window.__calls.splice(0));
  const toasts = () => page.evaluate(() => [...document.querySelectorAll("#toastContainer .toast")].map((n) => n.textContent));
  const settle = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  // The shown item: its title, subtitle, raw values by label, the user row and its mask.
  const shown = () => page.evaluate(() => {
    const pane = document.getElementById("detailPane");
    const rows = {};
    for (const row of pane.querySelectorAll(".kv-row")) {
      const value = row.querySelector("[data-raw]");
      if (value) rows[row.querySelector(".kv-label").textContent] = decodeURIComponent(value.getAttribute("data-raw"));
    }
    const user = document.getElementById("secval_user");
    return {
      id: App.selectedFull && App.selectedFull.summary.id,
      title: (pane.querySelector(".detail-title") || {}).textContent,
      subtitle: (pane.querySelector(".detail-sub") || {}).textContent,
      rows,
      user: user ? decodeURIComponent(user.getAttribute("data-raw")) : null,
      userMasked: user ? user.getAttribute("data-masked") === "1" : null,
      seeds: [...pane.querySelectorAll(".seed-chip")].map((c) => c.textContent),
    };
  });
  const waitShown = (id) => page.waitForFunction((i) => !App.editingMode && App.selectedFull && App.selectedFull.summary.id === i &&
    document.querySelector("#detailPane .detail-title"), { timeout: 10000 }, id);
  const fill = (inputs) => page.evaluate((values) => {
    for (const [id, value] of Object.entries(values)) document.getElementById(id).value = value;
  }, inputs);
  const saveForm = async () => {
    await page.click('button[onclick="App.saveEditorForm()"]');
    await page.waitForFunction(() => !App.editingMode && App.selectedId && App.selectedFull &&
      App.selectedFull.summary.id === App.selectedId, { timeout: 10000 });
    return page.evaluate(() => App.selectedId);
  };
  const putItem = (summary, secret) => invoke("save_vault_item_cmd", {
    summary: { id: crypto.randomUUID().toUpperCase(), category: "login", title: "", ...summary },
    secret: { password: "", details: { login: { _0: { username: "" } } }, ...secret },
  });

  try {
    await t.test("a fresh vault opens the workspace; every call is recorded", async () => {
      await invoke("create_new_vault_cmd", { vaultPath, masterPassword: "correct horse battery" });
      await page.evaluate(async () => {
        window.__calls = [];
        const original = window.invoke;
        window.invoke = (command, args) => {
          window.__calls.push([command, args === undefined ? null : JSON.parse(JSON.stringify(args))]);
          return original(command, args);
        };
        await App.refreshBootstrap();
      });
      assert.equal(await page.evaluate(() => document.getElementById("workspaceScreen").style.display), "flex");
    });

    await t.test("every category: typed in the editor, shown, re-opened by a click, read back", async () => {
      for (const c of CATEGORY_CASES) {
        await page.click("#tbNewItem");
        await page.select("#ed_category", c.category);
        await fill(c.inputs);
        const id = await saveForm();
        assert.ok((await toasts()).includes("Saved encrypted record to .krvault ✓"), c.category);
        const check = async (when) => {
          const view = await shown();
          const label = c.category + " " + when;
          assert.equal(view.title, c.title, label);
          if (c.subtitle) assert.equal(view.subtitle, c.subtitle, label);
          assert.equal(view.user, c.user, label);
          if (c.user) assert.equal(view.userMasked, !!c.userMasked, label);
          for (const [cardLabel, raw] of Object.entries(c.card)) assert.equal(view.rows[cardLabel], raw, label + " " + cardLabel);
          if (c.seeds) assert.deepEqual(view.seeds, c.seeds, label);
        };
        await check("after save");
        const rowTitle = await page.evaluate(() => document.querySelector(".vault-row.selected .row-title").textContent);
        assert.match(rowTitle, new RegExp(c.title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")), c.category);
        await calls();
        await page.click(".vault-row.selected");
        await waitShown(id);
        assert.deepEqual((await calls()).filter((x) => x[0] === "get_full_vault_item")[0][1], { itemId: id, verifyStepUp: true });
        await check("after a click");
        await page.click('button[onclick="App.startEditCurrent()"]');
        const read = await page.evaluate((ids) => Object.fromEntries(ids.map((i) => [i, document.getElementById(i).value])),
          Object.keys(c.inputs));
        for (const [inputId, typed] of Object.entries(c.inputs)) {
          const expected = c.shownAgain && inputId in c.shownAgain ? c.shownAgain[inputId] : typed;
          assert.equal(read[inputId], expected, c.category + " " + inputId);
        }
        await page.click('button[onclick="App.cancelEdit()"]');
        // What was stored, field by field: the summary's and secret's own inputs, then the
        // details record, new .env pairs carrying fresh upper-case ids.
        const full = await invoke("get_full_vault_item", { itemId: id, verifyStepUp: false });
        assert.equal(full.summary.category, c.category);
        assert.equal(full.summary.title, c.title, c.category);
        assert.equal(full.secret.password, c.inputs.ed_password || "", c.category);
        assert.equal(full.secret.notes, c.inputs.ed_notes || "", c.category);
        const variant = VARIANTS[c.category];
        assert.deepEqual(Object.keys(full.secret.details), [variant], c.category);
        if (c.details === null) {
          assert.deepEqual(full.secret.details[variant], {}, c.category);
        } else {
          const record = full.secret.details[variant]._0;
          for (const pair of record.envVars || []) {
            assert.match(pair.id, /^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$/, c.category);
            pair.id = "<new id>";
          }
          const defaults = await page.evaluate((cat) => unwrapDetails(defaultDetailsForCategory(cat)).data, c.category);
          const expected = { ...defaults, ...c.details };
          assert.deepEqual(Object.keys(record).sort(), Object.keys(expected).sort(), c.category);
          for (const [field, value] of Object.entries(expected)) assert.deepEqual(record[field], value, c.category + " " + field);
        }
        if (["server_ssh", "api_env", "crypto_wallet", "bank_card"].includes(c.category) && c.inputs.ed_title !== "Empty host") {
          await settle();
          await page.screenshot({ path: path.join(ARTIFACTS, `item-view-${c.category}.png`) });
          await page.click('button[onclick="App.startEditCurrent()"]');
          await settle();
          await page.screenshot({ path: path.join(ARTIFACTS, `item-editor-${c.category}.png`) });
          await page.click('button[onclick="App.cancelEdit()"]');
        }
      }
    });

    await t.test("hidden fields and links survive a no-change save; a chosen link shows on both items", async () => {
      const target = await putItem({ title: "Root mail" }, {});
      const second = await putItem({ title: "Second root" }, {});
      const hosting = await putItem({ category: "hosting", title: "Imported host", links: [
        { id: crypto.randomUUID().toUpperCase(), targetItemID: target.id, relation: "paid_with_card", note: "n" },
        { id: crypto.randomUUID().toUpperCase(), targetItemID: second.id, relation: "registered_email", note: "" },
      ] }, { details: { hosting: { _0: { providerName: "P", ftpPort: 2121, nameservers: ["ns1.example", "ns2.example"] } } } });
      await page.evaluate(() => App.refreshList());
      await page.evaluate((id) => App.selectItem(id, true), hosting.id);
      await waitShown(hosting.id);
      await page.click('button[onclick="App.startEditCurrent()"]');
      await saveForm();
      const kept = await invoke("get_full_vault_item", { itemId: hosting.id, verifyStepUp: false });
      assert.equal(kept.secret.details.hosting._0.ftpPort, 2121);
      assert.deepEqual(kept.secret.details.hosting._0.nameservers, ["ns1.example", "ns2.example"]);
      assert.deepEqual(kept.summary.links.map((l) => [l.targetItemID, l.relation]), [[target.id, "paid_with_card"], [second.id, "registered_email"]]);

      await page.click('button[onclick="App.startEditCurrent()"]');
      await page.select("#ed_linkTarget", second.id);
      await saveForm();
      const graph = await page.evaluate(() => [...document.querySelectorAll("#detailPane .graph-link")].map((n) => n.textContent));
      assert.deepEqual(graph, ["→ Second root"]);
      await calls();
      await page.click("#detailPane .graph-link");
      await waitShown(second.id);
      assert.deepEqual((await calls()).find((x) => x[0] === "get_full_vault_item")[1], { itemId: second.id, verifyStepUp: true });
      const back = await page.evaluate(() => [...document.querySelectorAll("#detailPane .graph-link")].map((n) => n.textContent));
      assert.deepEqual(back, ["⚠ Imported host (registered_email)"]);
    });

    await t.test("search and scopes: one call per keystroke, rescue, clear, the editor left alone or closed", async () => {
      await page.evaluate(() => App.selectScope("category:wifi"));
      await page.waitForFunction(() => document.getElementById("currentScopeTitle").textContent !== "");
      await calls();
      await page.focus("#quickSearchInput");
      await page.keyboard.type("mail");
      await page.waitForFunction(() => document.getElementById("crossCategoryRescueBox").style.display === "", { timeout: 5000 })
        .catch(async (e) => { throw new Error(e.message + " " + await page.evaluate(() => JSON.stringify({ s: App.currentScope, q: document.getElementById("quickSearchInput").value, m: App.allMeta && App.allMeta.crossCategoryRescueCount, n: App.items.length, a: document.activeElement.id }))); });
      const typed = (await calls()).filter((x) => x[0] === "list_vault_items").map((x) => x[1].query);
      assert.deepEqual(typed, ["m", "ma", "mai", "mail"]);
      await page.click("#crossCategoryRescueBox a");
      await page.waitForFunction(() => App.currentScope === "all" && App.items.length > 0);
      assert.equal(await page.$eval("#quickSearchInput", (el) => el.value), "mail");
      assert.equal(await page.$eval("#crossCategoryRescueBox", (el) => el.style.display), "none");
      await page.focus("#quickSearchInput");
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => document.getElementById("quickSearchInput").value === "" &&
        document.getElementById("btnClearSearch").style.display === "none");
      await page.keyboard.type("x");
      await page.click("#btnClearSearch");
      await page.waitForFunction(() => document.getElementById("quickSearchInput").value === "");

      // With the editor open, a keystroke leaves it alone and a click on a sidebar entry
      // closes it and shows that scope.
      for (const scope of ["category:hosting", "all"]) {
        await page.click("#tbNewItem");
        await page.focus("#quickSearchInput");
        await page.keyboard.type("h");
        await settle();
        assert.equal(await page.evaluate(() => App.editingMode && !!document.getElementById("ed_category")), true, scope);
        await page.click(`#sidebarNav .nav-item[onclick="App.selectScope('${scope}')"]`);
        await page.waitForFunction((s) => App.currentScope === s && !App.editingMode && !document.getElementById("ed_category") &&
          document.querySelector("#sidebarNav .nav-item.active").getAttribute("onclick") === `App.selectScope('${s}')`, { timeout: 5000 }, scope);
        await page.click("#btnClearSearch");
        await page.waitForFunction(() => document.getElementById("quickSearchInput").value === "");
      }

      const some = await page.evaluate(() => App.items[0].id);
      await page.evaluate((id) => App.selectItem(id, true), some);
      await waitShown(some);
      await calls();
      await page.select("#sortOrderSelect", "az");
      await page.waitForFunction(() => window.__calls.some((x) => x[0] === "get_full_vault_item"));
      const resort = (await calls()).filter((x) => x[0] === "get_full_vault_item");
      assert.deepEqual(resort[0][1], { itemId: some, verifyStepUp: false });
      await page.select("#sortOrderSelect", "recent");
    });

    await t.test("hostile values are shown exactly and survive an editor round trip", async () => {
      const hostile = {
        title: '<img src=x onerror="window.__pwned=1">',
        folderA: "a'b\"c\\d",
        folderB: "</div>\nnext",
        notes: "</pre><script>window.__pwned=1</script>",
        envKey: "</div><b>K&amp;",
      };
      // One item in each hostile folder: its entry is clicked, its row opened, its values
      // shown exactly, and an editor save without a change keeps every one byte for byte.
      const cases = [
        { folder: hostile.folderA, item: await putItem({ category: "api_env", title: hostile.title, folder: hostile.folderA },
          { notes: hostile.notes, details: { apiEnv: { _0: { envVars: [{ id: crypto.randomUUID().toUpperCase(), key: hostile.envKey, value: "v", isSecret: false }] } } } }),
          envKey: hostile.envKey },
        { folder: hostile.folderB, item: await putItem({ title: hostile.title, folder: hostile.folderB }, { notes: hostile.notes }) },
      ];
      await page.evaluate(() => App.refreshList());
      const folders = await page.evaluate(() => [...document.querySelectorAll("#sidebarNav .nav-label")].map((n) => n.textContent));
      assert.ok(folders.includes(hostile.folderA) && folders.includes(hostile.folderB), JSON.stringify(folders));
      for (const { folder, item, envKey } of cases) {
        const label = JSON.stringify(folder);
        const entry = await page.evaluateHandle((name) =>
          [...document.querySelectorAll("#sidebarNav .nav-item")].find((n) => n.querySelector(".nav-label").textContent === name), folder);
        await entry.click();
        await entry.dispose();
        await page.waitForFunction((f) => App.currentScope === "folder:" + f, {}, folder);
        const listed = await page.evaluate(() => ({
          ids: App.items.map((i) => i.id),
          rows: document.querySelectorAll(".vault-row").length,
          heading: document.getElementById("currentScopeTitle").textContent,
          active: [...document.querySelectorAll("#sidebarNav .nav-item.active .nav-label")].map((n) => n.textContent),
        }));
        assert.deepEqual(listed, { ids: [item.id], rows: 1, heading: "📁 " + folder, active: [folder] }, label);
        await page.click(".vault-row");
        await waitShown(item.id);
        const view = await page.evaluate(() => ({
          title: document.querySelector("#detailPane .detail-title").textContent,
          notes: document.querySelector("#detailPane pre").textContent,
          labels: [...document.querySelectorAll("#detailPane .kv-label")].map((n) => n.textContent),
          row: document.querySelector(".vault-row .row-title").textContent,
        }));
        assert.equal(view.title, hostile.title, label);
        assert.equal(view.notes, hostile.notes, label);
        if (envKey) assert.ok(view.labels.includes(envKey), label);
        assert.ok(view.row.includes(hostile.title), label);
        const before = await invoke("get_full_vault_item", { itemId: item.id, verifyStepUp: false });
        await page.click('button[onclick="App.startEditCurrent()"]');
        await saveForm();
        const after = await invoke("get_full_vault_item", { itemId: item.id, verifyStepUp: false });
        assert.equal(after.summary.title, hostile.title, label);
        assert.equal(after.summary.folder, folder, label);
        assert.equal(after.secret.notes, hostile.notes, label);
        assert.deepEqual(after.secret.details, before.secret.details, label);
        if (envKey) assert.equal(after.secret.details.apiEnv._0.envVars[0].key, envKey, label);
        assert.deepEqual(await page.evaluate(() => App.items.map((i) => i.id)), [item.id], label);
      }
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      await page.click(`#sidebarNav .nav-item[onclick="App.selectScope('all')"]`);
      await page.waitForFunction(() => App.currentScope === "all");
    });

    await t.test("the live TOTP code matches RFC 6238, counts down, and leaves reveals alone", async () => {
      for (const [secret, hash, key, digits, period] of [
        [SHA1_KEY, "sha1", "12345678901234567890", 6, 30],
        [SHA256_URI, "sha256", "12345678901234567890123456789012", 8, 60],
      ]) {
        const item = await putItem({ title: "TOTP " + hash }, { password: "pw", totpSecret: secret });
        await page.evaluate(() => App.refreshList());
        await page.evaluate((id) => App.selectItem(id, true), item.id);
        await waitShown(item.id);
        await page.click('button[onclick="App.toggleRevealSpan(\'secval_pwd\')"]');
        const before = Date.now() / 1000;
        const first = await page.$eval("#liveTotpRem", (el) => el.textContent);
        await page.waitForFunction((r) => document.getElementById("liveTotpRem").textContent !== r, { timeout: 5000 }, first);
        const code = await page.$eval("#liveTotpCode", (el) => el.textContent);
        const after = Date.now() / 1000;
        const expected = [totpCode(key, hash, digits, period, before), totpCode(key, hash, digits, period, after)];
        assert.ok(expected.includes(code), `${code} not in ${expected}`);
        const rem = parseInt(await page.$eval("#liveTotpRem", (el) => el.textContent), 10);
        assert.ok(rem >= 1 && rem <= period);
        assert.equal(await page.$eval("#secval_pwd", (el) => el.textContent), "pw");
      }
    });

    await t.test("trash, restore and delete from the view, with the page's own question", async () => {
      const item = await putItem({ title: "Doomed", primaryURL: "https://doomed.example" }, {});
      await page.evaluate(() => App.refreshList());
      await page.evaluate((id) => App.selectItem(id, true), item.id);
      await waitShown(item.id);
      await page.click(`button[onclick="App.trashItem('${item.id}')"]`);
      await page.waitForFunction(() => App.selectedId === null);
      await page.evaluate(() => App.selectScope("trash"));
      await page.waitForFunction((id) => App.items.some((i) => i.id === id), {}, item.id);
      assert.equal(await page.$$eval(".row-quick-login", (n) => n.length), 0);
      await page.click(".vault-row");
      await waitShown(item.id);
      assert.equal(await page.$$eval("#detailPane button", (b) => b.filter((x) => x.textContent.startsWith("⚡")).length), 0);
      await page.click(`button[onclick="App.restoreItem('${item.id}')"]`);
      await page.waitForFunction((id) => !App.items.some((i) => i.id === id), {}, item.id);
      await page.evaluate(() => App.selectScope("all"));
      await page.evaluate((id) => App.selectItem(id, true), item.id);
      await waitShown(item.id);
      await page.click(`button[onclick="App.trashItem('${item.id}')"]`);
      await page.waitForFunction(() => App.selectedId === null);
      await page.evaluate(() => App.selectScope("trash"));
      await page.waitForFunction((id) => App.items.some((i) => i.id === id), {}, item.id);
      await page.click(".vault-row");
      await waitShown(item.id);
      await calls();
      await page.click(`button[onclick="App.deletePermItem('${item.id}')"]`);
      await page.click('#modalContent button[onclick="App.closeModal()"]');
      await page.click(`button[onclick="App.deletePermItem('${item.id}')"]`);
      await page.keyboard.press("Escape");
      assert.deepEqual((await calls()).filter((x) => x[0] === "delete_vault_item_permanently_cmd"), []);
      await page.click(`button[onclick="App.deletePermItem('${item.id}')"]`);
      await page.click("#btnConfirmDeletePerm");
      await page.waitForFunction(() => App.selectedId === null);
      const notices = await toasts();
      for (const text of ["Moved item to Trash.", "Restored item from Trash.", "Permanently wiped item from .krvault."]) {
        assert.ok(notices.includes(text), text);
      }
      const gone = await invoke("get_full_vault_item", { itemId: item.id, verifyStepUp: false }).then(() => "found", String);
      assert.equal(gone, `Vault item not found (${item.id.toLowerCase()})`);
      await page.evaluate(() => App.selectScope("all"));
    });

    await t.test("the browser picker lists the browser found on PATH and resets after each choice", async () => {
      const item = await putItem({ title: "Web", primaryURL: "https://login.example.com" }, { password: "pw" });
      await page.evaluate(() => App.refreshBootstrap());
      await page.evaluate((id) => App.selectItem(id, true), item.id);
      await waitShown(item.id);
      const options = await page.$$eval("#detailPane select.browser-picker option", (o) => o.map((x) => [x.value, x.textContent]));
      assert.deepEqual(options.map((o) => o[0]), ["", "incognito", "chrome", "incog:chrome"]);
      assert.equal(options[2][1], "Google Chrome");
      await calls();
      for (const value of ["incognito", "chrome", "incog:chrome"]) {
        await page.select("#detailPane select.browser-picker", value);
        assert.equal(await page.$eval("#detailPane select.browser-picker", (s) => s.value), "");
      }
      await page.waitForFunction(() => window.__calls.filter((x) => x[0] === "trigger_one_click_login_cmd").length === 3);
      assert.deepEqual((await calls()).filter((x) => x[0] === "trigger_one_click_login_cmd").map((x) => x[1]), [
        { itemId: item.id, browserId: null, incognito: true },
        { itemId: item.id, browserId: "chrome", incognito: false },
        { itemId: item.id, browserId: "chrome", incognito: true },
      ]);
    });

    await t.test("no page error and no output", async () => {
      assert.deepEqual(session.pageErrors, []);
      assert.deepEqual(session.output(), { stdout: "", stderr: "" });
    });
  } finally {
    await session.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
});
