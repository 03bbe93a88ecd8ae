// The item editor against the stand-in bridge: new items from the scope, a form drawn and
// read back from one table (a no-change save keeps every stored field), the category
// change, the generated password, and the save's success and failure.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, fakeDocument, fakeBridge, decodeAttribute, FakeElement, PAGE_IDS } = require("./load_page.js");

function editorPage(handlers = {}) {
  const document = fakeDocument(PAGE_IDS);
  const calls = [];
  const bridge = fakeBridge(async (cmd, args) => {
    calls.push([cmd, args === undefined ? undefined : JSON.parse(JSON.stringify(args))]);
    if (handlers[cmd]) return handlers[cmd](args);
    throw `Command ${cmd} not found`;
  });
  const page = loadPage({ document, bridge });
  page.App.locale = "en";
  const el = (id) => document.getElementById(id);
  const toasts = () => el("toastContainer").children.map((t) => [t.textContent, t.className]);
  // Puts the editor's inputs, as its markup sets them, into the stand-in document.
  const mountForm = () => {
    const markup = el("detailPane").innerHTML;
    const put = (id, props) => document.elements.set(id, Object.assign(new FakeElement(id), props));
    for (const m of markup.matchAll(/<input type="(\w+)" id="([^"]+)"[^>]*>/g)) {
      const value = / value="([^"]*)"/.exec(m[0]);
      if (m[1] === "checkbox") put(m[2], { tagName: "INPUT", type: "checkbox", checked: / checked/.test(m[0]) });
      else put(m[2], { tagName: "INPUT", type: m[1], value: decodeAttribute(value ? value[1] : "") });
    }
    for (const m of markup.matchAll(/<button type="button" class="eye-btn" id="([^"]+)"/g)) put(m[1], { textContent: "👁" });
    // As an HTML parser does, one line feed right after the tag is dropped.
    for (const m of markup.matchAll(/<textarea id="([^"]+)"[^>]*>([^<]*)<\/textarea>/g)) {
      put(m[1], { tagName: "TEXTAREA", value: decodeAttribute(m[2]).replace(/^\n/, "") });
    }
    for (const m of markup.matchAll(/<select id="([^"]+)"[^>]*>([\s\S]*?)<\/select>/g)) {
      const chosen = /<option value="([^"]*)" selected>/.exec(m[2]) || /<option value="([^"]*)"/.exec(m[2]);
      put(m[1], { tagName: "SELECT", value: decodeAttribute(chosen[1]) });
    }
    return markup;
  };
  return { ...page, document, calls, el, toasts, mountForm };
}

const wrap = (variant, record) => ({ [variant]: { _0: record } });

// Stored items of every category with the fields the form hides set to non-defaults.
const STORED = {
  login: wrap("login", { username: "ann", additionalURLs: ["https://b.example"] }),
  hosting: wrap("hosting", { providerName: "Vultr", panelType: "WHM", panelUsername: "p", serverIP: "203.0.113.9",
    nameservers: ["ns1.x", "ns2.x"], ftpHost: "ftp.x", ftpPort: 2121, ftpUsername: "f", ftpPassword: " fp " }),
  server_ssh: wrap("serverSSH", { host: "203.0.113.7", port: 2222, username: "deploy", sudoPassword: " s ",
    privateKeyPEM: "-----BEGIN KEY-----\nabc\n", privateKeyPassphrase: "kp", publicKeyFingerprint: "SHA256:x", jumpHost: "b@h:22" }),
  database: wrap("database", { engine: "oracle", host: "db.x", port: 1521, databaseName: "d", username: "u",
    sslMode: "verify-full", readOnlyReplicaHost: "r.x" }),
  social_media: wrap("socialMedia", { platform: "X", handleOrUsername: "@me", registeredEmail: "m@x", recoveryEmail: "re@x",
    recoveryPhone: "+1", backupCodes: [{ id: "B1", code: "123", isUsed: false }], securityQuestions: "q", oauthProvidersNote: "o" }),
  api_env: wrap("apiEnv", { provider: "Stripe", environment: "staging", publicKey: "pk", secretKey: " sk ", webhookSecret: "wh",
    scopes: "read", envVars: [{ id: "E1", key: "TOKEN", value: "t", isSecret: false }, { id: "E2", key: "URL", value: "u", isSecret: true }] }),
  bank_card: wrap("bankCard", { cardholderName: "H", cardNumber: "4111", expiryMonthYear: "12/29", cvv: "123", atmPIN: "0000", bankName: "B" }),
  crypto_wallet: wrap("cryptoWallet", { networkOrWalletName: "N", publicAddress: "0xab", seedWords: ["a", "b", "c"],
    passphrase25thWord: " p ", rawPrivateKey: "k" }),
  identity_doc: wrap("identityDoc", { documentType: "Passport", fullName: "F", documentNumber: "9", issueDate: "1/1/20",
    issuingAuthority: "A", address: "Street 1" }),
  wifi: wrap("wifi", { ssid: "Home", securityType: "WEP", isHidden: true, routerAdminURL: "http://r", routerAdminPassword: " r " }),
  software_license: wrap("softwareLicense", { softwareName: "Ed", version: "2", licenseKey: "K", licensedToEmail: "e@x",
    maxActivations: 5, vendorName: "V" }),
  secure_note: { secureNote: {} },
};

function storedItem(category) {
  return {
    summary: { id: "ID-" + category, category, title: "T <" + category + ">", subtitle: "", primaryURL: "https://x.example",
      projectSlug: category === "api_env" ? "web-slug" : null, folder: "a'b\"c\\d", tags: ["t"], isFavorite: true,
      isTrashed: false, requiresStepUpAuth: false, expiresAt: null, renewalReminderDays: 30,
      links: [{ id: "L1", targetItemID: "OTHER", relation: "billing", note: "n" }, { id: "L2", targetItemID: "X2", relation: "r", note: "" }],
      attachments: [], revision: 4, createdAt: 1, updatedAt: 2 },
    secret: { password: "  spaced  ", totpSecret: "JBSWY3DPEHPK3PXP", notes: "\nline</pre>\nnext", details: STORED[category],
      customFields: [], passwordHistory: [] },
  };
}

test("every category: a no-change save sends back exactly what is stored", async () => {
  for (const category of Object.keys(STORED)) {
    const item = storedItem(category);
    const { App, calls, mountForm } = editorPage({
      save_vault_item_cmd: async (args) => args.summary,
      list_vault_items: async () => ({ items: [] }),
      get_full_vault_item: async () => item,
    });
    App.items = [{ id: "OTHER", title: "Other <b>", category: "login" }, { id: item.summary.id, title: "self", category }];
    App.selectedId = item.summary.id;
    App.selectedFull = JSON.parse(JSON.stringify(item));
    App.startEditCurrent();
    const markup = mountForm();
    // The form shows exactly the inputs its table lists: none hidden, none extra.
    const tableIds = App.readEditorInputs ? Object.keys(App.readEditorInputs(category)) : [];
    const formIds = [...markup.matchAll(/ id="(ed_[a-z0-9]+)"/gi)].map((m) => m[1]).filter((id) => id !== "ed_password_eye");
    assert.deepEqual([...formIds].sort(), [...tableIds].sort(), category);
    await App.saveEditorForm();
    const saved = calls.find((c) => c[0] === "save_vault_item_cmd");
    assert.ok(saved, category);
    assert.deepEqual(saved[1].summary, item.summary, category);
    assert.deepEqual(saved[1].secret, item.secret, category);
  }
});

test("line breaks and carriage returns the page cannot show survive a save without a change", async () => {
  const item = storedItem("login");
  item.summary.title = "two\r\nlines";
  item.summary.folder = "</div>\nnext";
  item.secret.password = "p\rq";
  item.secret.notes = "crlf\r\nlone\rcr";
  const { App, calls, el, mountForm } = editorPage({
    save_vault_item_cmd: async (args) => args.summary,
    list_vault_items: async () => ({ items: [] }),
    get_full_vault_item: async () => item,
  });
  App.items = [{ id: "OTHER", title: "Other", category: "login" }];
  const edit = async (typeInto) => {
    App.selectedId = item.summary.id;
    App.selectedFull = JSON.parse(JSON.stringify(item));
    App.startEditCurrent();
    mountForm();
    // As a browser takes the values in.
    for (const id of ["ed_title", "ed_folder", "ed_password", "ed_notes"]) {
      const input = el(id);
      const lines = input.value.replace(/\r\n?/g, "\n");
      input.value = input.tagName === "INPUT" ? lines.replace(/\n/g, "") : lines;
    }
    typeInto();
    calls.length = 0;
    await App.saveEditorForm();
    return calls.find((c) => c[0] === "save_vault_item_cmd")[1];
  };
  const unchanged = await edit(() => {});
  assert.equal(unchanged.summary.title, "two\r\nlines");
  assert.equal(unchanged.summary.folder, "</div>\nnext");
  assert.equal(unchanged.secret.password, "p\rq");
  assert.equal(unchanged.secret.notes, "crlf\r\nlone\rcr");
  // What the user changed is read as the page has it.
  const typed = await edit(() => { el("ed_notes").value += "!"; el("ed_folder").value = "Work"; });
  assert.equal(typed.secret.notes, "crlf\nlone\ncr!");
  assert.equal(typed.summary.folder, "Work");
  assert.equal(typed.summary.title, "two\r\nlines");
});

test("a new item takes its category, folder and favourite mark from the scope", () => {
  const cases = [
    ["category:wifi", "wifi", null, false, false, { ssid: "", securityType: "WPA", isHidden: false }],
    ["folder:Ops 'x'", "login", "Ops 'x'", false, false, { username: "", additionalURLs: [] }],
    ["favorites", "login", null, true, false, null],
    ["category:bank_card", "bank_card", null, false, true, null],
    ["category:identity_doc", "identity_doc", null, false, true, { documentType: "CCCD" }],
    ["category:nonsense", "login", null, false, false, null],
  ];
  for (const [scope, category, folder, favourite, stepUp, details] of cases) {
    const { App, el } = editorPage();
    App.currentScope = scope;
    App.startNewItem();
    const summary = App._draftSum;
    assert.equal(App.editingMode, true);
    assert.equal(App._draftIsNew, true);
    assert.match(summary.id, /^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$/);
    assert.equal(summary.category, category, scope);
    assert.equal(summary.folder, folder, scope);
    assert.equal(summary.isFavorite, favourite, scope);
    assert.equal(summary.requiresStepUpAuth, stepUp, scope);
    assert.equal(summary.renewalReminderDays, 14);
    if (details) {
      const [variant] = Object.keys(App._draftSec.details);
      for (const [key, value] of Object.entries(details)) {
        assert.deepEqual(JSON.parse(JSON.stringify(App._draftSec.details[variant]._0[key])), value, scope + " " + key);
      }
    }
    assert.match(el("detailPane").innerHTML, /＋ /);
  }
});

test("a category change keeps title, password and notes as typed and nothing else", () => {
  const { App, el, mountForm } = editorPage();
  App.currentScope = "category:bank_card";
  App.startNewItem();
  mountForm();
  el("ed_title").value = "  My title ";
  el("ed_password").value = " p ";
  el("ed_notes").value = "n\n";
  el("ed_url").value = "https://typed";
  el("ed_bank").value = "typed bank";
  App.onEditorCategoryChanged("database");
  mountForm();
  assert.equal(el("ed_title").value, "  My title ");
  assert.equal(el("ed_password").value, " p ");
  assert.equal(el("ed_notes").value, "n\n");
  assert.equal(el("ed_url").value, "");
  assert.equal(el("ed_dbh").value, "127.0.0.1");
  assert.equal(el("ed_dbp").value, "5432");
  assert.equal(el("ed_dbeng").value, "postgresql");
  assert.equal(el("ed_stepup").checked, true);
});

test("the dice fills a generated password and shows it; a failure changes nothing", async () => {
  let fail = false;
  const { App, el, calls, mountForm, toasts } = editorPage({
    generate_credential_cmd: async () => {
      if (fail) throw "CSPRNG random generation failed";
      return { value: "Gen-Erated_22chars!xyz", strength: { entropyBits: 130, tier: "fortress", warnings: [] } };
    },
  });
  App.startNewItem();
  mountForm();
  await App.fillGeneratedPasswordIntoEditor();
  assert.deepEqual(calls[0], ["generate_credential_cmd",
    { mode: "password", length: 22, includeSymbols: true, includeDigits: true, includeUppercase: true }]);
  assert.equal(el("ed_password").value, "Gen-Erated_22chars!xyz");
  assert.equal(el("ed_password").type, "text");
  assert.equal(el("ed_password_eye").textContent, "🙈");
  fail = true;
  el("ed_password").value = "kept";
  await App.fillGeneratedPasswordIntoEditor();
  assert.equal(el("ed_password").value, "kept");
  assert.deepEqual(toasts(), []);
});

test("a save: the notice, the list and the saved item shown again; a refused save keeps the editor", async () => {
  let refuse = true;
  const { App, el, calls, mountForm, toasts } = editorPage({
    save_vault_item_cmd: async (args) => {
      if (refuse) throw "invalid args `secret` for command `save_vault_item_cmd`: port out of range";
      return { ...args.summary, id: args.summary.id, revision: 1 };
    },
    list_vault_items: async () => ({ items: [] }),
    get_full_vault_item: async (args) => ({ summary: { id: args.itemId, category: "server_ssh", title: "VPS" },
      secret: { password: "", notes: "", details: STORED.server_ssh } }),
  });
  App.currentScope = "category:server_ssh";
  App.startNewItem();
  mountForm();
  el("ed_port").value = "4294967296";
  await App.saveEditorForm();
  assert.equal(App.editingMode, true);
  assert.equal(el("ed_port").value, "4294967296");
  assert.deepEqual(toasts(), [["invalid args `secret` for command `save_vault_item_cmd`: port out of range", "toast error"]]);

  refuse = false;
  el("ed_port").value = "";
  await App.saveEditorForm();
  const sent = calls.filter((c) => c[0] === "save_vault_item_cmd").pop()[1];
  assert.equal(sent.secret.details.serverSSH._0.port, 22);
  assert.equal(App.editingMode, false);
  assert.equal(App.selectedId, sent.summary.id);
  assert.deepEqual(toasts()[1], ["Saved encrypted record to .krvault ✓", "toast success"]);
  assert.deepEqual(calls.slice(-2).map((c) => c[0]), ["list_vault_items", "get_full_vault_item"]);
  assert.deepEqual(calls.slice(-1)[0][1], { itemId: sent.summary.id, verifyStepUp: false });
});

test("cancel draws the item view again, or the empty state", () => {
  const { App, el } = editorPage();
  App.startNewItem();
  App.cancelEdit();
  assert.equal(App.editingMode, false);
  assert.match(el("detailPane").innerHTML, /empty-state/);
});
