// The page frame: escaping for markup and inline handlers, the bridge wrappers, and the
// routing between the auth screen and the workspace.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, fakeDocument, PAGE_IDS, bootFor, fakeBridge, decodeAttribute } = require("./load_page.js");

const { App } = loadPage();

const NASTY = [
  "plain",
  "",
  "O'Brien \"quoted\"",
  "<img src=x onerror=alert(1)>",
  "a & b &amp; c",
  "back\\slash\\'",
  "'); alert(1); ('",
  "\"); alert(1); (\"",
  "line\nbreak\rreturn",
  "sep\u2028ar\u2029ators",
  "</button><script>alert(1)</script>",
  "emoji 🎲 𝒳 and tiếng Việt",
  "&#39; already escaped",
];

test("esc escapes the five markup characters and nothing else", () => {
  const cases = [
    [null, ""],
    [undefined, ""],
    [0, "0"],
    [false, "false"],
    ["<a href=\"x\">'&'</a>", "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;"],
    ["tiếng Việt \\ / `", "tiếng Việt \\ / `"],
    ["&amp;", "&amp;amp;"],
  ];
  for (const [input, expected] of cases) assert.equal(App.esc(input), expected, String(input));
});

test("escArg escapes for a script string, then for the attribute", () => {
  const cases = [
    [null, ""],
    ["it's", "it\\&#39;s"],
    ["say \"hi\"", "say \\&quot;hi\\&quot;"],
    ["a\\b", "a\\\\b"],
    ["1\n2\r3", "1\\n2\\r3"],
    ["x\u2028y\u2029z", "x\\u2028y\\u2029z"],
    ["<b>&</b>", "&lt;b&gt;&amp;&lt;/b&gt;"],
  ];
  for (const [input, expected] of cases) assert.equal(App.escArg(input), expected, String(input));
});

// What an HTML parser does with a double-quoted attribute value made by esc.
function decodeQuotedAttribute(value) {
  assert.ok(!value.includes('"'), "no raw quotation mark can end the attribute early");
  return decodeAttribute(value);
}

test("every value survives a round trip through an inline handler", () => {
  for (const value of NASTY) {
    const markup = `<div onclick="App.selectScope('folder:${App.escArg(value)}')">${App.esc(value)}</div>`;
    const attribute = markup.match(/onclick="([^"]*)"/)[1];
    const code = decodeQuotedAttribute(attribute);
    let received;
    const stub = { selectScope: (scope) => { received = scope; } };
    new Function("App", code)(stub);
    assert.equal(received, "folder:" + value, JSON.stringify(value));
    const content = markup.slice(markup.indexOf(">") + 1, markup.lastIndexOf("</div>"));
    assert.ok(!content.includes("<"), "the content holds no markup");
    assert.equal(decodeQuotedAttribute(content), value);
  }
});

test("invoke and listen without a bridge", async () => {
  const { invoke, listen } = loadPage();
  await assert.rejects(invoke("get_session_bootstrap"), /IPC bridge .*unavailable/);
  const stop = await listen("vault-locked", () => {});
  assert.equal(typeof stop, "function");
});

test("invoke hands the command and its arguments to the bridge unchanged", async () => {
  const calls = [];
  const bridge = fakeBridge(async (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === "x") throw "Command x not found";
    return { ok: 1 };
  });
  const { invoke } = loadPage({ bridge });
  assert.deepEqual(await invoke("lock_vault_cmd"), { ok: 1 });
  await assert.rejects(invoke("x", { a: 1 }), (e) => e === "Command x not found");
  assert.deepEqual(calls, [["lock_vault_cmd", undefined], ["x", { a: 1 }]]);
});

// ---- routing ----

function routedPage() {
  const document = fakeDocument(PAGE_IDS, [["data-i18n", "tbLock"], ["data-i18n-placeholder", "searchPlaceholder"]]);
  const backend = { boot: bootFor({}), calls: [] };
  const bridge = fakeBridge(async (cmd) => {
    backend.calls.push(cmd);
    if (cmd === "get_session_bootstrap") return backend.boot;
    if (cmd === "list_vault_items") return { items: [{ id: "A" }, { id: "B" }] };
    if (cmd === "lock_vault_cmd") return null;
    throw `Command ${cmd} not found`;
  });
  const page = loadPage({ document, bridge });
  page.App.startTotpTicker = () => {};
  return { ...page, document, backend, el: (id) => document.getElementById(id) };
}

test("the frame routes from the session snapshot and translates the marked elements", async () => {
  const { App, backend, el, document } = routedPage();
  backend.boot = bootFor({ locale: "de", vaultExists: false });
  await App.refreshBootstrap();
  assert.equal(el("authScreen").style.display, "flex");
  assert.equal(el("workspaceScreen").style.display, "none");
  assert.equal(el("authLocaleSelect").value, "de");
  assert.equal(document.marked[0].textContent, "Jetzt sperren");
  assert.equal(document.marked[1].placeholder, "Schnellsuche (Strg+F)...");
  assert.equal(el("authVaultPath").textContent, "/v/Personal.krvault");
  assert.equal(el("setupOnlyFields").style.display, "");
  assert.equal(el("btnPrimaryAuth").textContent, ".krvault-Festung erstellen");

  backend.boot = bootFor({ isUnlocked: true, locale: "" });
  await App.refreshBootstrap();
  assert.equal(App.locale, "vi");
  assert.equal(el("workspaceScreen").style.display, "flex");
  assert.equal(el("authScreen").style.display, "none");
  assert.deepEqual(backend.calls.filter((c) => c === "list_vault_items").length, 1);
  assert.equal(App.items.length, 2);
});

test("locking clears what the workspace showed but keeps scope, search and sort", async () => {
  const { App, backend, el } = routedPage();
  backend.boot = bootFor({ isUnlocked: true });
  await App.refreshBootstrap();
  App.currentScope = "folder:Work";
  el("quickSearchInput").value = "vps";
  el("sortOrderSelect").value = "az";
  App.editingMode = true;
  App._draftSum = { title: "unsaved" };
  App._draftSec = { password: "hunter2" };
  App._draftIsNew = true;
  App.selectedId = "A";
  App.selectedFull = { summary: { id: "A" }, secret: { password: "hunter2" } };
  el("detailPane").innerHTML = "<div>hunter2</div>";
  el("itemsListContainer").innerHTML = "<div>row</div>";
  el("currentListCountBadge").textContent = "2";
  App.openModal("<div>generated password</div>");

  backend.boot = bootFor({ isUnlocked: false });
  await App.refreshBootstrap();
  assert.equal(el("authScreen").style.display, "flex");
  assert.equal(App.editingMode, false);
  assert.equal(App._draftSum, null);
  assert.equal(App._draftSec, null);
  assert.equal(App._draftIsNew, false);
  assert.equal(App.selectedId, null);
  assert.equal(App.selectedFull, null);
  assert.deepEqual(App.items.length, 0);
  assert.equal(App.allMeta, null);
  assert.equal(el("detailPane").innerHTML, "");
  assert.equal(el("itemsListContainer").innerHTML, "");
  assert.equal(el("currentListCountBadge").textContent, "0");
  assert.equal(el("modalBackdrop").classList.contains("open"), false);
  assert.equal(el("modalContent").innerHTML, "");
  assert.equal(App.currentScope, "folder:Work");
  assert.equal(el("quickSearchInput").value, "vps");
  assert.equal(el("sortOrderSelect").value, "az");
});

test("a modal opened on the auth screen stays through a routing", async () => {
  const { App, backend, el } = routedPage();
  await App.refreshBootstrap();
  App.openModal("<div>recovery</div>");
  await App.refreshBootstrap();
  assert.equal(el("modalBackdrop").classList.contains("open"), true);
  assert.equal(el("modalContent").innerHTML, "<div>recovery</div>");
  backend.boot = bootFor({ isUnlocked: true });
  await App.refreshBootstrap();
  assert.equal(el("modalBackdrop").classList.contains("open"), true);
});

test("lockVault asks the backend and routes to the auth screen", async () => {
  const { App, backend, el } = routedPage();
  backend.boot = bootFor({ isUnlocked: true });
  await App.refreshBootstrap();
  backend.boot = bootFor({ isUnlocked: false });
  await App.lockVault();
  assert.ok(backend.calls.includes("lock_vault_cmd"));
  assert.equal(el("authScreen").style.display, "flex");
});
