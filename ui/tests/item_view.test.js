// The selection, the item view and its actions against the stand-in bridge: escaping of
// hostile values in every handler, reveal and copy, the step-up mend, the TOTP ticker,
// the browser picker, the delete question and the attachment notices.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, fakeDocument, fakeBridge, clicks, decodeAttribute, FakeElement, PAGE_IDS } = require("./load_page.js");

const HOSTILE = "x'); App.__pwned=1; ('\"</div>\\\n\u2028<b>&amp;";

function wrap(variant, record) {
  return { [variant]: { _0: record } };
}

function fullItem(overrides = {}) {
  const { summary = {}, secret = {}, ...rest } = overrides;
  return {
    summary: { id: "A", category: "login", title: "Mail", subtitle: "", attachments: [], isTrashed: false, ...summary },
    secret: { password: "pw", notes: "", details: wrap("login", { username: "ann" }), passwordHistory: [], ...secret },
    totp: null, smartLogin: null, dependencyReport: null, passwordStrength: { entropyBits: 40.4, tier: "weak" },
    ...rest,
  };
}

const listAnswer = (items) => ({
  items, crossCategoryRescueCount: 0, categoryCounts: {}, totalActiveCount: items.length, favoritesCount: 0,
  expiringCount: 0, trashedCount: 0, folders: [], tags: [],
});

// A page whose backend answers from `handlers` (command -> function of args) and records
// every call; commands without a handler fail as the dispatcher does.
function itemPage(handlers = {}) {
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
  return { ...page, document, calls, el, toasts };
}

const flush = () => new Promise((resolve) => setImmediate(resolve));

test("hostile ids, names and values come back unchanged through every handler of the view", () => {
  const { App, el } = itemPage();
  App.boot = { installedBrowsers: [{ id: HOSTILE, name: "<i>B</i>" }] };
  App.selectedFull = fullItem({
    summary: { id: HOSTILE, title: HOSTILE, subtitle: HOSTILE, projectSlug: HOSTILE,
      attachments: [{ id: HOSTILE, fileName: HOSTILE, byteSize: 1536 }] },
    secret: { password: HOSTILE, notes: "</pre>" + HOSTILE, details: wrap("apiEnv", { envVars: [{ key: "</div><b>K&amp;", value: HOSTILE, isSecret: false }] }),
      passwordHistory: [{ previousPassword: "old", changedAt: 0, reason: "<b>r</b>" }] },
    smartLogin: { kind: "webLogin", buttonTitle: "<b>Go</b>" },
    dependencyReport: { upstreamDependencies: [{ target: { id: HOSTILE, title: HOSTILE }, relation: "registered_email" }],
      impactedItems: [{ item: { id: HOSTILE, title: "<img>" }, depth: 1, viaRelation: "<r>" }] },
  });
  App.renderDetailPane();
  const markup = el("detailPane").innerHTML;
  assert.doesNotMatch(markup, /<b>|<img>|<i>|<r>|<\/div><b>/);
  assert.match(markup, /&lt;\/div&gt;&lt;b&gt;K&amp;amp;/);
  assert.match(markup, /&lt;\/pre&gt;/);
  const handlerCalls = clicks(markup).flat().filter((call) => call[0] !== "stop");
  const names = new Set(handlerCalls.map((call) => call[0]));
  for (const name of ["oneClickLogin", "restoreItem", "deletePermItem", "directAutoType", "openHandoverModal", "startEditCurrent",
    "trashItem", "toggleRevealSpan", "copyFromSpan", "selectItem", "addAttachment", "downloadAttachment", "removeAttachment"]) {
    if (name === "restoreItem" || name === "deletePermItem") continue;  // trashed items only
    assert.ok(names.has(name), name);
  }
  for (const call of handlerCalls) {
    if (["toggleRevealSpan", "copyFromSpan", "startEditCurrent", "copyShownTotp"].includes(call[0])) continue;
    assert.equal(call[1], HOSTILE, call[0]);
  }
  assert.deepEqual(handlerCalls.find((c) => c[0] === "downloadAttachment"), ["downloadAttachment", HOSTILE, HOSTILE, HOSTILE]);
  assert.deepEqual(handlerCalls.find((c) => c[0] === "removeAttachment"), ["removeAttachment", HOSTILE, HOSTILE]);
  assert.deepEqual(clicks(markup, "onchange"), [[["onBrowserPickerChange", "<this>", HOSTILE]]]);
  const values = [...markup.matchAll(/<option value="([^"]*)">/g)].map((m) => decodeAttribute(m[1]));
  assert.deepEqual(values, ["", "incognito", HOSTILE, "incog:" + HOSTILE]);

  // Every value row keeps its raw value; masked ones show bullets until revealed.
  const rows = [...markup.matchAll(/id="(secval_[^"]*)" data-raw="([^"]*)" data-masked="([01])">([^<]*)</g)];
  const raw = Object.fromEntries(rows.map((m) => [m[1], decodeURIComponent(decodeAttribute(m[2]))]));
  assert.equal(raw.secval_pwd, HOSTILE);
  assert.equal(rows.find((m) => m[1] === "secval_pwd")[4], "••••••••••••••");
  assert.equal(Object.values(raw).filter((v) => v === HOSTILE).length, 2);  // password and the .env value
});

test("reveal flips between the raw value and the mask; copy sends the raw value either way", async () => {
  const { App, document, calls } = itemPage({ copy_concealed_cmd: async () => null });
  const span = new FakeElement("secval_pwd", { "data-raw": encodeURIComponent(HOSTILE), "data-masked": "1" });
  span.textContent = "••••••••••••••";
  document.elements.set("secval_pwd", span);
  App.copyFromSpan("secval_pwd");
  App.toggleRevealSpan("secval_pwd");
  assert.equal(span.textContent, HOSTILE);
  assert.equal(span.getAttribute("data-masked"), "0");
  App.copyFromSpan("secval_pwd");
  App.toggleRevealSpan("secval_pwd");
  assert.equal(span.textContent, "••••••••••••••");
  App.toggleRevealSpan("nowhere");
  App.copyFromSpan("nowhere");
  await flush();
  assert.deepEqual(calls, [
    ["copy_concealed_cmd", { value: HOSTILE, ttlSeconds: 15 }],
    ["copy_concealed_cmd", { value: HOSTILE, ttlSeconds: 15 }],
  ]);
});

test("a bank card's number and a document's number are masked as the user, as in their card", () => {
  for (const [variant, field] of [["bankCard", "cardNumber"], ["identityDoc", "documentNumber"]]) {
    const { App, el } = itemPage();
    App.selectedFull = fullItem({ secret: { password: "", details: wrap(variant, { [field]: "4111 1111" }) } });
    App.renderDetailPane();
    const markup = el("detailPane").innerHTML;
    assert.doesNotMatch(markup, /4111 1111/, variant);
    assert.match(markup, /id="secval_user" data-raw="4111%201111" data-masked="1">••••••••••••••</, variant);
  }
});

test("the view: badges, a trashed item's two buttons, cards shown only with content", () => {
  const { App, el } = itemPage();
  App.selectedFull = fullItem({
    summary: { isTrashed: true, category: "server_ssh" },
    secret: { password: "   ", details: wrap("serverSSH", { host: "", port: 0 }),
      passwordHistory: [{ previousPassword: "", changedAt: 0, reason: "edit" }] },
    smartLogin: { kind: "sshTerminal", buttonTitle: "SSH" },
  });
  App.renderDetailPane();
  let markup = el("detailPane").innerHTML;
  assert.match(markup, /Entropy: 40 bits \(weak\)/);
  assert.deepEqual(clicks(markup).flat().map((c) => c[0]).filter((n) => /Item$/.test(n)), ["restoreItem", "deletePermItem"]);
  assert.doesNotMatch(markup, /⚡|<select/);
  assert.match(markup, /data-raw="%3A22"/);
  assert.doesNotMatch(markup, /Password History|Lịch sử/);
  assert.match(markup, /No encrypted attachments yet\./);

  App.selectedFull = fullItem({ smartLogin: { kind: "databaseCli", buttonTitle: "" }, secret: { password: "" } });
  App.renderDetailPane();
  markup = el("detailPane").innerHTML;
  assert.match(markup, /⚡ 1-Click Login/);
  assert.doesNotMatch(markup, /<select|Entropy/);

  App.selectedFull = null;
  App.renderDetailPane();
  assert.match(el("detailPane").innerHTML, /empty-state[\s\S]*Korvala Zero-Server Vault/);
});

test("the picker: its entries without browsers, and each choice resets it before logging in", async () => {
  const { App, el, calls } = itemPage({ trigger_one_click_login_cmd: async () => "Opened" });
  App.boot = { installedBrowsers: [] };
  App.selectedFull = fullItem({ smartLogin: { kind: "webLogin", buttonTitle: "Go" } });
  App.renderDetailPane();
  const labels = [...el("detailPane").innerHTML.matchAll(/<option value="([^"]*)">([^<]*)</g)].map((m) => [m[1], m[2]]);
  assert.deepEqual(labels, [["", "▾ Default browser / Incognito / InPrivate"], ["incognito", "🕶 Incognito / InPrivate"]]);
  for (const value of ["", "incognito", "incog:firefox", "chrome"]) {
    const select = { value, selectedIndex: 2 };
    App.onBrowserPickerChange(select, "A");
    assert.equal(select.value, "");
    assert.equal(select.selectedIndex, 0);
  }
  await flush();
  assert.deepEqual(calls.map((c) => c[1]), [
    { itemId: "A", browserId: null, incognito: true },
    { itemId: "A", browserId: "firefox", incognito: true },
    { itemId: "A", browserId: "chrome", incognito: false },
  ]);
});

test("a refused step-up check puts the selection back, so a refresh cannot re-show the item", async () => {
  const shownB = fullItem({ summary: { id: "B", title: "Shown" } });
  const { App, el, calls, toasts } = itemPage({
    list_vault_items: async () => listAnswer([{ id: "B", title: "Shown", category: "login" }, { id: "S", title: "Guarded", category: "bank_card" }]),
    get_full_vault_item: async (args) => {
      if (args.itemId === "S" && args.verifyStepUp) throw "Windows Hello verification was cancelled";
      return args.itemId === "B" ? shownB : fullItem({ summary: { id: "S" } });
    },
  });
  App.items = [{ id: "B", title: "Shown", category: "login" }, { id: "S", title: "Guarded", category: "bank_card" }];
  App.selectedId = "B";
  App.selectedFull = shownB;
  App.editingMode = true;
  el("detailPane").innerHTML = "<form>editor</form>";
  await App.selectItem("S", true);
  assert.equal(App.selectedId, "B");
  assert.equal(App.editingMode, true);
  assert.equal(el("detailPane").innerHTML, "<form>editor</form>");
  assert.match(el("itemsListContainer").innerHTML, /<div class="vault-row selected" onclick="App.selectItem\('B', true\)">/);
  assert.deepEqual(toasts(), [["Windows Hello verification was cancelled", "toast error"]]);

  App.editingMode = false;
  await App.refreshList();
  assert.deepEqual(calls.filter((c) => c[0] === "get_full_vault_item").map((c) => c[1]),
    [{ itemId: "S", verifyStepUp: true }, { itemId: "B", verifyStepUp: false }]);

  // With nothing shown before, the selection is cleared.
  App.selectedFull = null;
  await App.selectItem("S", true);
  assert.equal(App.selectedId, null);
});

test("the detail pane is left alone while the editor is open", async () => {
  const { App, el } = itemPage({ update_preferences_cmd: async () => ({ isUnlocked: true, locale: "de" }) });
  App.boot = { isUnlocked: true, autoLockMinutes: 5 };
  App.selectedFull = fullItem();
  App.editingMode = true;
  el("detailPane").innerHTML = "<form>unsaved</form>";
  App.renderDetailPane();
  await App.changeLocale("de");
  assert.equal(el("detailPane").innerHTML, "<form>unsaved</form>");
});

test("the ticker rewrites only the code, drops answers for another item, and keeps one call in flight", async () => {
  let release;
  const answers = [];
  const { App, el, document, calls } = itemPage({
    get_full_vault_item: (args) => new Promise((resolve) => answers.push(() => resolve(
      fullItem({ summary: { id: args.itemId }, totp: { code: "654321", secondsRemaining: 7 } })))),
  });
  for (const id of ["liveTotpCode", "liveTotpRem"]) document.elements.set(id, new FakeElement(id));
  el("detailPane").innerHTML = "<div>revealed</div>";
  App.selectedFull = fullItem({ secret: { totpSecret: "JBSWY3DPEHPK3PXP" }, totp: { code: "123456", secondsRemaining: 8 } });

  App.totpTick();
  App.totpTick();
  App.totpTick();
  assert.equal(calls.length, 1);
  assert.deepEqual(calls[0], ["get_full_vault_item", { itemId: "A", verifyStepUp: false }]);
  answers.shift()();
  await flush();
  assert.equal(el("liveTotpCode").textContent, "654321");
  assert.equal(el("liveTotpRem").textContent, "7s");
  assert.equal(App.selectedFull.totp.code, "654321");
  assert.equal(el("detailPane").innerHTML, "<div>revealed</div>");

  // Another item shown meanwhile: the answer is dropped.
  App.totpTick();
  App.selectedFull = fullItem({ summary: { id: "Z" }, secret: { totpSecret: "X" }, totp: { code: "000000", secondsRemaining: 1 } });
  el("liveTotpCode").textContent = "000000";
  answers.shift()();
  await flush();
  assert.equal(el("liveTotpCode").textContent, "000000");
  assert.equal(App.selectedFull.totp.code, "000000");

  // No ticks in the editor, nor for an item without a TOTP secret.
  App.editingMode = true;
  App.totpTick();
  App.editingMode = false;
  App.selectedFull = fullItem();
  App.totpTick();
  assert.equal(calls.length, 2);
  void release;
});

test("the permanent delete asks in the page's modal; cancelling or Escape sends nothing", async () => {
  const { App, el, calls, toasts } = itemPage({
    delete_vault_item_permanently_cmd: async () => null,
    list_vault_items: async () => listAnswer([]),
  });
  App.shownScreen = "workspace";
  App.deletePermItem(HOSTILE);
  assert.equal(el("modalBackdrop").classList.contains("open"), true);
  const actions = clicks(el("modalContent").innerHTML);
  assert.deepEqual(actions, [[["closeModal"]], [["closeModal"]], [["confirmDeletePermItem", HOSTILE]]]);
  App.onKeyDown({ key: "Escape" });
  assert.equal(el("modalBackdrop").classList.contains("open"), false);
  assert.deepEqual(calls, []);

  App.selectedId = HOSTILE;
  App.selectedFull = fullItem({ summary: { id: HOSTILE } });
  await App.confirmDeletePermItem(HOSTILE);
  assert.deepEqual(calls.map((c) => c[0]), ["delete_vault_item_permanently_cmd", "list_vault_items"]);
  assert.equal(App.selectedId, null);
  assert.deepEqual(toasts(), [["Permanently wiped item from .krvault.", "toast success"]]);
});

test("attachment operations: notices for a cancel, a file, false, true and a failure", async () => {
  const script = [];
  const { App, calls, toasts } = itemPage({
    add_item_attachment_dialog: async () => script.shift()(),
    save_item_attachment_dialog: async () => script.shift()(),
    remove_item_attachment_cmd: async () => null,
    get_full_vault_item: async () => fullItem(),
  });
  const fail = () => { throw "Vault is currently locked"; };
  script.push(() => null, () => ({ id: "F", fileName: "a'b.pdf" }), fail, () => false, () => true, fail);
  await App.addAttachment("A");
  await App.addAttachment("A");
  await App.addAttachment("A");
  await App.downloadAttachment("A", "F", "a'b.pdf");
  await App.downloadAttachment("A", "F", "a'b.pdf");
  await App.downloadAttachment("A", "F", "a'b.pdf");
  await App.removeAttachment("A", "F");
  assert.deepEqual(toasts(), [
    ["Encrypted 'a'b.pdf' in 64KB AES-GCM chunks ✓", "toast success"],
    ["Vault is currently locked", "toast error"],
    ["Decrypted & saved 'a'b.pdf' ✓", "toast success"],
    ["Vault is currently locked", "toast error"],
  ]);
  assert.deepEqual(calls.filter((c) => c[0] === "get_full_vault_item").map((c) => c[1]),
    [{ itemId: "A", verifyStepUp: false }, { itemId: "A", verifyStepUp: false }]);
  assert.deepEqual(calls.find((c) => c[0] === "save_item_attachment_dialog")[1],
    { itemId: "A", attachmentId: "F", suggestedName: "a'b.pdf" });
});

test("trash and restore: notices verbatim, the selection cleared by trash only", async () => {
  const { App, calls, toasts } = itemPage({
    trash_vault_item_cmd: async () => null,
    restore_vault_item_cmd: async () => null,
    list_vault_items: async () => listAnswer([{ id: "A", title: "Mail", category: "login" }]),
    get_full_vault_item: async () => fullItem(),
  });
  App.selectedId = "A";
  App.selectedFull = fullItem();
  await App.restoreItem("A");
  assert.equal(App.selectedId, "A");
  await App.trashItem("A");
  assert.equal(App.selectedId, null);
  assert.deepEqual(toasts(), [["Restored item from Trash.", "toast success"], ["Moved item to Trash.", "toast info"]]);
  assert.deepEqual(calls.filter((c) => /trash|restore/.test(c[0])).map((c) => c[1]), [{ itemId: "A" }, { itemId: "A" }]);
});

test("actions whose commands come later call them and show the dispatcher's error", async () => {
  const { App, calls, toasts } = itemPage();
  await App.directAutoType("A");
  await App.oneClickLogin("A");
  assert.deepEqual(calls, [
    ["perform_direct_auto_type_cmd", { itemId: "A", sequence: "usernameAndPassword", pressEnter: true }],
    ["trigger_one_click_login_cmd", { itemId: "A", browserId: null, incognito: false }],
  ]);
  assert.equal(toasts().length, 2);
  assert.ok(toasts().every((t) => t[1] === "toast error"));
});

test("the list draws only the rows near view and keeps the whole scroll height", async () => {
  const items = Array.from({ length: 1000 }, (_, i) => ({ id: "I" + i, title: "Item " + i, category: "login" }));
  const { App, el } = itemPage({ list_vault_items: async () => listAnswer(items) });
  const container = el("itemsListContainer");
  const pane = new FakeElement("listPane");
  pane.clientHeight = 500;
  pane.scrollTop = 0;
  container.parentElement = pane;
  container.offsetTop = 100;
  await App.refreshList();
  const drawn = () => [...container.innerHTML.matchAll(/App.selectItem\('(I\d+)'/g)].map((m) => m[1]);
  const height = () => parseInt(container.style.paddingTop, 10) + parseInt(container.style.paddingBottom, 10) + drawn().length * 50;
  assert.equal(drawn()[0], "I0");
  assert.ok(drawn().length < 60);
  assert.equal(height(), 1000 * 50);
  pane.scrollTop = 100 + 500 * 50;
  App.onListScroll();
  assert.ok(drawn().includes("I500") && drawn().includes("I509"), drawn().join());
  assert.equal(height(), 1000 * 50);
  // A shorter answer is drawn to its own end.
  items.length = 20;
  await App.refreshList();
  assert.equal(drawn().length, 20);
  assert.equal(container.style.paddingTop, "0px");
  assert.equal(container.style.paddingBottom, "0px");
});
