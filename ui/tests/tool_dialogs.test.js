// The toolbar's dialogs against the stand-in bridge: the import hub, the generator's
// lengths, the audit report, the handover targets and the Copy PIN button.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { clicks } = require("./load_page.js");
const { dialogPage, flush } = require("./page_fixture.js");

const HOSTILE = "x'); App.__pwned=1; ('\"<img src=x onerror=alert(1)>";
const listAnswer = (items) => ({
  items, crossCategoryRescueCount: 0, categoryCounts: {}, totalActiveCount: items.length, favoritesCount: 0,
  expiringCount: 0, trashedCount: 0, folders: [], tags: [],
});

test("the import hub starts each browser's radar and the manual import with shredding", async () => {
  const { App, el, modal, calls, toasts } = dialogPage({
    start_one_click_import_radar_cmd: async (args) => {
      if (args.sourceId !== "edge") throw "Unknown browser source";
      return "Radar armed <b>";
    },
  });
  App.openImportHub();
  assert.match(modal(), /⚡ 1-Click Import &amp; 0\.2s Auto-Shredder/);
  assert.deepEqual(clicks(modal()).slice(1), [
    [["launchRadar", "edge"]], [["launchRadar", "chrome"]], [["launchRadar", "coccoc"]], [["launchRadar", "brave"]],
    [["launchRadar", "firefox"]], [["manualImport", true]],
  ]);
  await App.launchRadar("edge");
  assert.equal(el("importRadarStatus").textContent, "📡 Radar armed <b>");
  assert.deepEqual(calls, [["start_one_click_import_radar_cmd", { sourceId: "edge" }]]);
  assert.deepEqual(toasts(), []);
  await App.launchRadar("safari");
  assert.equal(el("importRadarStatus").textContent, "📡 Radar armed <b>");
  assert.deepEqual(toasts(), [["Unknown browser source", "error"]]);
});

test("a manual import: a report closes the hub with its counts, a cancel or a failure leaves it open", async () => {
  const answers = [null, { insertedNewCount: 3, updatedExistingCount: 1, autoLinkedDependenciesCount: 2 }];
  const { App, el, calls, toasts } = dialogPage({
    manual_smart_import_dialog: async () => {
      if (answers.length === 0) throw "Import failed: bad CSV";
      return answers.shift();
    },
    list_vault_items: async () => listAnswer([]),
  });
  App.openImportHub();
  await App.manualImport(true);
  assert.ok(App.isModalOpen());
  assert.deepEqual(toasts(), []);
  await App.manualImport(true);
  assert.ok(!App.isModalOpen());
  assert.deepEqual(toasts(), [["Imported 3 new, 1 updated, 2 graph links!", "success"]]);
  assert.ok(calls.some((c) => c[0] === "list_vault_items"));
  App.openImportHub();
  await App.manualImport(true);
  assert.ok(App.isModalOpen());
  assert.deepEqual(toasts()[1], ["Import failed: bad CSV", "error"]);
  assert.deepEqual(calls.filter((c) => c[0] === "manual_smart_import_dialog").map((c) => c[1]),
    Array(3).fill({ shredSourceAfterImport: true }));
});

test("the generator sends the length as typed, 20 for an empty field and 5 words for a long passphrase", async () => {
  const cases = [
    ["passphrase", "22", 5, "5"],
    ["passphrase", "8", 8, "8"],
    ["passphrase", "11", 5, "5"],
    ["password", "", 20, ""],
    ["password", "22", 22, "22"],
    ["password", "200", 200, "200"],
    ["pin", "3", 3, "3"],
  ];
  for (const [mode, typed, sent, shown] of cases) {
    const { App, el, calls } = dialogPage({
      generate_credential_cmd: async (args) => ({ value: "v" + args.length, strength: { entropyBits: 71.6, tier: "strong" } }),
    });
    el("genMode").value = mode;
    el("genLen").value = typed;
    await App.regenModalCred();
    const label = mode + " " + typed;
    assert.deepEqual(calls, [["generate_credential_cmd",
      { mode, length: sent, includeSymbols: true, includeDigits: true, includeUppercase: true }]], label);
    assert.equal(el("genLen").value, shown, label);
    assert.equal(el("genOutput").textContent, "v" + sent, label);
    assert.equal(el("genEntropyBadge").textContent, "72 bits · STRONG", label);
  }
});

test("the generator opens with one result, and a failure leaves the last result", async () => {
  let fail = false;
  const { App, el, modal } = dialogPage({
    generate_credential_cmd: async () => {
      if (fail) throw "Generator error";
      return { value: "abc", strength: { entropyBits: 12, tier: "weak" } };
    },
    copy_concealed_cmd: async () => null,
  });
  el("genMode").value = "password";
  el("genLen").value = "22";
  await App.openGeneratorModal();
  assert.match(modal(), /id="genLen" class="input-field" value="22" min="4" max="64"/);
  assert.match(modal(), /<option value="password">Random Fortress Password<\/option><option value="passphrase">/);
  assert.equal(el("genOutput").textContent, "abc");
  fail = true;
  await App.regenModalCred();
  assert.equal(el("genOutput").textContent, "abc");
  assert.equal(el("genEntropyBadge").textContent, "12 bits · WEAK");
});

test("the audit report: counters, breached items and weak points escaped, and the failed-lookup warning", async () => {
  const cases = [
    [{ overallScore: 100, weakItems: [], reusedGroups: [], pwnedItems: [], topSpofs: [], breachLookupFailures: 0 }, false],
    [{ overallScore: 40, weakItems: [{ id: "a" }], reusedGroups: [[{}, {}]], breachLookupFailures: 3,
      pwnedItems: [[{ id: "a", title: HOSTILE }, 12]],
      topSpofs: [{ rootItem: { id: "b", title: "<b>Mail</b>" }, impactedItems: [{}, {}] }] }, true],
  ];
  for (const [report, full] of cases) {
    const { App, calls, modal } = dialogPage({ run_security_audit_cmd: async () => report });
    const pending = App.openAuditModal(false);
    assert.match(modal(), /🛡 Security Audit<\/h3>.*Analyzing encrypted vault health\.\.\./);
    await pending;
    const markup = modal();
    assert.match(markup, new RegExp("Vault Security Health Score: " + report.overallScore + " / 100"));
    assert.doesNotMatch(markup, /<img|<b>Mail/);
    assert.equal(/Breached Passwords/.test(markup), full);
    assert.equal(/Top Single Points of Failure/.test(markup), full);
    assert.equal(/3 breach lookups got no answer/.test(markup), full);
    if (full) {
      assert.match(markup, /⚠ x&#39;\); App\.__pwned=1; \(&#39;&quot;&lt;img/);
      assert.match(markup, /Leaked 12x/);
      assert.match(markup, /2 dependent accounts/);
      assert.match(markup, /color:var\(--danger\)">1<.*color:var\(--warning\)">1</);
    } else {
      assert.match(markup, /color:var\(--success\)">0<.*color:var\(--success\)">0</);
    }
    assert.deepEqual(clicks(markup).pop(), [["openAuditModal", true]]);
    assert.deepEqual(calls, [["run_security_audit_cmd", { checkHibpOnline: false }]]);
  }
});

test("a failed audit shows the error and keeps the waiting line", async () => {
  const { App, modal, toasts } = dialogPage({ run_security_audit_cmd: async () => { throw "Audit failed"; } });
  await App.openAuditModal(true);
  assert.match(modal(), /Analyzing encrypted vault health/);
  assert.deepEqual(toasts(), [["Audit failed", "error"]]);
});

test("the handover targets: the given item, else the selection, else the first five listed", () => {
  const seven = Array.from({ length: 7 }, (_, i) => ({ id: "I" + i }));
  const cases = [
    ["A", "S", seven, ["A"]],
    [undefined, "S", seven, ["S"]],
    [undefined, null, seven, ["I0", "I1", "I2", "I3", "I4"]],
    [undefined, null, seven.slice(0, 2), ["I0", "I1"]],
    [undefined, null, [], null],
  ];
  for (const [given, selected, items, targets] of cases) {
    const { App, toasts, modal } = dialogPage();
    App.selectedId = selected;
    App.items = items;
    App.openHandoverModal(given);
    const label = JSON.stringify([given, selected, items.length]);
    if (targets === null) {
      assert.ok(!App.isModalOpen(), label);
      assert.deepEqual(toasts(), [["Select an item first to generate an Offline .html Handover Card.", "error"]]);
      continue;
    }
    assert.deepEqual([...App._handoverIds], targets, label);
    assert.match(modal(), /id="hoTitle" class="input-field" value="Credentials Handover Package"/);
    assert.match(modal(), /placeholder="Auto 6-digit PIN"/);
  }
});

test("the card is saved with the typed title and PIN, null when blank; a cancel shows nothing", async () => {
  const answers = [null, { unlockPin: "'); x('" }];
  const { App, el, calls, toasts } = dialogPage({ export_handover_html_dialog: async () => answers.shift() });
  App.openHandoverModal(HOSTILE);
  el("hoTitle").value = " My <card> ";
  el("hoPin").value = "";
  await App.exportHandoverNow();
  assert.equal(el("hoResultBox").innerHTML, "");
  el("hoPin").value = " 12 34";
  await App.exportHandoverNow();
  assert.deepEqual(calls.map((c) => c[1]), [
    { recipientTitle: " My <card> ", itemIds: [HOSTILE], customPin: null },
    { recipientTitle: " My <card> ", itemIds: [HOSTILE], customPin: " 12 34" },
  ]);
  const box = el("hoResultBox").innerHTML;
  assert.match(box, /Unlock PIN \(Share via separate channel\):/);
  assert.match(box, /id="hoGeneratedPin"[^>]*>&#39;\); x\(&#39;</);
  assert.deepEqual(clicks(box), [[["copyHandoverPin", "'); x('", "<this>"]]]);
  assert.deepEqual(toasts(), []);
});

test("Copy PIN says copied only when the clipboard took the PIN", async () => {
  for (const works of [true, false]) {
    const { App, calls, toasts } = dialogPage({
      copy_concealed_cmd: async () => {
        if (!works) throw "Clipboard unavailable";
        return null;
      },
    });
    const button = { className: "btn btn-gold", textContent: "Copy PIN" };
    await App.copyHandoverPin("042137", button);
    assert.deepEqual(calls, [["copy_concealed_cmd", { value: "042137", ttlSeconds: 15 }]]);
    assert.deepEqual(button, works ? { className: "btn btn-success", textContent: "Copied PIN ✓" } :
      { className: "btn btn-gold", textContent: "Copy PIN" });
    assert.equal(toasts()[0][1], works ? "success" : "error");
  }
});

test("opening one dialog replaces another, and an audit finishing late does not draw over it", async () => {
  let finish;
  const { App, modal } = dialogPage({
    run_security_audit_cmd: () => new Promise((resolve) => { finish = resolve; }),
    generate_credential_cmd: async () => { throw "no"; },
  });
  const audit = App.openAuditModal(false);
  App.openImportHub();
  finish({ overallScore: 90, weakItems: [], reusedGroups: [], pwnedItems: [], topSpofs: [] });
  await audit;
  await flush();
  assert.match(modal(), /Auto-Shredder/);
});
