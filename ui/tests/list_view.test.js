// The list side of the workspace: list title and badge, the rescue box, the sidebar with
// its counts and folders, and the item rows, all drawn from the list command's answer.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, fakeDocument, fakeBridge, clicks } = require("./load_page.js");

const IDS = [
  "toastContainer", "sidebarNav", "itemsListContainer", "detailPane", "currentListCountBadge",
  "crossCategoryRescueBox", "quickSearchInput", "sortOrderSelect", "btnClearSearch",
  "currentScopeTitle", "modalBackdrop", "modalContent",
];

function meta(overrides) {
  return {
    items: [], crossCategoryRescueCount: 0, categoryCounts: {}, totalActiveCount: 0,
    favoritesCount: 0, expiringCount: 0, trashedCount: 0, folders: [], tags: [], ...overrides,
  };
}

function listPage(answer) {
  const document = fakeDocument(IDS);
  const calls = [];
  const bridge = fakeBridge(async (cmd, args) => {
    // Plain copies: objects made inside the page's context have their own prototypes.
    calls.push([cmd, JSON.parse(JSON.stringify(args))]);
    if (cmd === "list_vault_items") return typeof answer === "function" ? answer(args) : answer;
    throw `Command ${cmd} not found`;
  });
  const page = loadPage({ document, bridge });
  return { ...page, calls, el: (id) => document.getElementById(id) };
}

test("refreshList asks with the scope, search text and sort, then draws title, badge and rows", async () => {
  const { App, calls, el } = listPage(meta({ items: [{ id: "A", title: "One", category: "login" }] }));
  App.currentScope = "category:wifi";
  el("quickSearchInput").value = "  vps ";
  el("sortOrderSelect").value = "";
  await App.refreshList();
  assert.deepEqual(calls[0], ["list_vault_items", { scope: "category:wifi", query: "  vps ", sortOrder: "recent" }]);
  assert.equal(el("currentScopeTitle").textContent, "Wi-Fi");
  assert.equal(el("currentListCountBadge").textContent, "1");
  assert.match(el("itemsListContainer").innerHTML, /One/);
  assert.match(el("detailPane").innerHTML, /Chọn một mục bên trái/);
});

test("scope titles", () => {
  const { App } = loadPage();
  App.locale = "en";
  const cases = [
    ["all", "All Assets"], ["favorites", "Favorites"], ["expiring", "Expiry Radar"], ["trash", "Trash"],
    ["category:bank_card", "Bank Cards"], ["folder:Work 'x'", "📁 Work 'x'"], ["tag:ops", "#ops"],
    ["whatever", "All Assets"], ["", "All Assets"],
  ];
  for (const [scope, title] of cases) assert.equal(App.scopeDisplayTitle(scope), title, scope);
});

test("the rescue box offers the whole vault and its link keeps the search", async () => {
  let rescue = 3;
  const { App, calls, el } = listPage(() => meta({ crossCategoryRescueCount: rescue }));
  App.locale = "en";
  App.currentScope = "favorites";
  el("quickSearchInput").value = "mail";
  await App.refreshList();
  const box = el("crossCategoryRescueBox");
  assert.equal(box.style.display, "");
  assert.equal(box.innerHTML.replace(/<a .*$/, ""), "0 in this category, but found <b>3</b> matches in All Categories — ");
  assert.match(box.innerHTML, />View All →<\/a>$/);
  assert.deepEqual(clicks(box.innerHTML), [[["selectScope", "all"]]]);

  rescue = 0;
  App.selectScope("all");
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(calls[1][1], { scope: "all", query: "mail", sortOrder: "recent" });
  assert.equal(box.style.display, "none");
});

test("the sidebar shows the quick views, every category and the folders with their counts", async () => {
  const folders = ["Work", "O'Brien \"x\" \\ dir"];
  const { App, el } = listPage(meta({
    totalActiveCount: 7, favoritesCount: 2, expiringCount: 1, trashedCount: 4,
    categoryCounts: { login: 5, wifi: 2 }, folders,
  }));
  App.locale = "en";
  App.currentScope = "category:wifi";
  await App.refreshList();
  const markup = el("sidebarNav").innerHTML;
  const entries = [...markup.matchAll(/<div class="nav-item( active)?" onclick="[^"]*"><span class="nav-icon">([^<]*)<\/span><span class="nav-label">([^<]*)<\/span><span class="nav-count">([^<]*)<\/span><\/div>/g)]
    .map((m) => [m[2], m[3], m[4], !!m[1]]);
  assert.equal(entries.length, 4 + 12 + 2);
  assert.deepEqual(entries.slice(0, 4), [
    ["🏛", "All Assets", "7", false], ["⭐", "Favorites", "2", false],
    ["⏰", "Expiry Radar", "1", false], ["🗑", "Trash", "4", false],
  ]);
  assert.deepEqual(entries[4], ["🌐", "Website &amp; App", "5", false]);
  assert.deepEqual(entries[13], ["📶", "Wi-Fi", "2", true]);
  assert.deepEqual(entries[5].slice(2), ["0", false]);
  assert.deepEqual(entries.slice(16).map((e) => [e[0], e[2]]), [["📁", "•"], ["📁", "•"]]);
  assert.equal(entries[17][1], "O&#39;Brien &quot;x&quot; \\ dir");
  const scopes = clicks(markup).map((calls) => calls[0][1]);
  assert.deepEqual(scopes.slice(-2), ["folder:Work", "folder:" + folders[1]]);
  assert.match(markup, /Folders/);

  const { App: bare, el: bareEl } = listPage(meta({}));
  await bare.refreshList();
  assert.doesNotMatch(bareEl("sidebarNav").innerHTML, /Thư mục/);
});

test("rows: icon, title, marks, subtitle or category label, and who gets the quick login button", async () => {
  const items = [
    { id: "1", title: "Mail <b>", subtitle: "me@example.com", category: "login", isFavorite: true },
    { id: "2", title: "Note", subtitle: "", category: "secure_note" },
    { id: "3", title: "Note with URL", subtitle: "", category: "secure_note", primaryURL: "https://x" },
    { id: "4", title: "Old login", subtitle: "", category: "login", isTrashed: true },
    { id: "5", title: "Guarded", subtitle: "s", category: "bank_card", requiresStepUpAuth: true },
    { id: "6'x", title: "Odd id", subtitle: "", category: "wifi" },
  ];
  const { App, el } = listPage(meta({ items }));
  App.locale = "en";
  App.selectedId = "5";
  App.selectItem = async () => {};
  await App.refreshList();
  const rows = el("itemsListContainer").innerHTML.split(/(?=<div class="vault-row)/);
  assert.equal(rows.length, 6);
  assert.match(rows[0], /🌐 Mail &lt;b&gt; <span class="row-fav">★<\/span>/);
  assert.match(rows[0], /<div class="row-sub">me@example.com<\/div>/);
  assert.match(rows[1], /<div class="row-sub">Secure Notes<\/div>/);
  assert.match(rows[4], /^<div class="vault-row selected"/);
  assert.match(rows[4], /title="Windows Hello Step-Up">🛡/);
  const quick = rows.map((row) => row.includes("row-quick-login"));
  assert.deepEqual(quick, [true, false, true, false, false, true]);
  // A row selects its item; the button starts the login and does not select.
  assert.deepEqual(clicks(rows[5]), [[["selectItem", "6'x", true]], [["stop"], ["oneClickLogin", "6'x", null, false]]]);
});

test("no items is one line, the same in every language", async () => {
  for (const locale of ["vi", "ja"]) {
    const { App, el } = listPage(meta({}));
    App.locale = locale;
    await App.refreshList();
    assert.equal(el("itemsListContainer").innerHTML, '<div class="list-empty">0 items</div>');
    assert.equal(el("currentListCountBadge").textContent, "0");
  }
});

test("a selected item that is no longer listed is deselected; the editor is left alone", async () => {
  let items = [{ id: "A", title: "A", category: "login" }];
  const { App, el } = listPage(() => meta({ items }));
  const shown = [];
  App.selectItem = async (id, userClicked) => shown.push([id, userClicked]);
  App.selectedId = "A";
  await App.refreshList();
  assert.deepEqual(shown, [["A", false]]);

  items = [];
  App.editingMode = true;
  el("detailPane").innerHTML = "<form>editor</form>";
  await App.refreshList();
  assert.equal(App.selectedId, "A");
  assert.equal(el("detailPane").innerHTML, "<form>editor</form>");

  App.editingMode = false;
  await App.refreshList();
  assert.equal(App.selectedId, null);
  assert.match(el("detailPane").innerHTML, /empty-state/);
});

test("a failed refresh shows the backend's text and keeps what was drawn", async () => {
  const { App, el } = listPage(() => { throw "Vault is currently locked"; });
  el("itemsListContainer").innerHTML = "<div>rows</div>";
  await App.refreshList();
  assert.equal(el("itemsListContainer").innerHTML, "<div>rows</div>");
  const toast = el("toastContainer").children[0];
  assert.equal(toast.textContent, "Vault is currently locked");
  assert.equal(toast.className, "toast error");
});
