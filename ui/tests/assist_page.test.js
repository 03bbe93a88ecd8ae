// The Login Assist page's inline script in a small stand-in DOM: its buttons, the fills,
// the manual drag and that outside values only ever become text.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const HTML = fs.readFileSync(path.join(__dirname, "..", "assist.html"), "utf8");
const SCRIPT = HTML.match(/<script>([\s\S]*?)<\/script>/)[1];

class Node {
  constructor(tagName) {
    this.tagName = tagName;
    this.children = [];
    this.parentNode = null;
    this.ownText = "";
    this.style = {};
    this.listeners = {};
    this.className = "";
    const classes = new Set();
    this.classList = { add: (c) => classes.add(c), remove: (c) => classes.delete(c), contains: (c) => classes.has(c) };
  }
  set innerHTML(_) { throw new Error("markup was written"); }
  get innerHTML() { throw new Error("markup was read"); }
  set textContent(text) { this.children = []; this.ownText = String(text); }
  get textContent() { return this.ownText + this.children.map((c) => c.textContent).join(""); }
  get firstChild() { return this.children[0] || null; }
  appendChild(child) { this.children.push(child); child.parentNode = this; return child; }
  removeChild(child) { this.children = this.children.filter((c) => c !== child); child.parentNode = null; return child; }
  addEventListener(type, handler) { (this.listeners[type] = this.listeners[type] || []).push(handler); }
  fire(type, event = {}) {
    for (const handler of this.listeners[type] || []) handler({ target: this, ...event });
  }
}

// Answers by command: a value, a function of the arguments, or { reject }.
function loadPage({ answers = {}, ratio } = {}) {
  const calls = [];
  const listened = [];
  const intervals = [];
  const created = [];
  const bridge = {
    core: {
      invoke(command, args) {
        // The real bridge carries the arguments as JSON text too.
        calls.push({ command, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
        let answer = answers[command];
        if (typeof answer === "function") answer = answer(args);
        if (answer && answer.reject !== undefined) return Promise.reject(answer.reject);
        return Promise.resolve(answer === undefined ? null : answer);
      },
    },
    event: {
      listen(name, handler) {
        listened.push({ name, handler });
        return Promise.resolve(() => {});
      },
    },
  };
  const ids = {};
  for (const [id, tag] of [["assistTitle", "DIV"], ["assistStatus", "DIV"], ["actionsRow", "DIV"],
    ["dragHandle", "DIV"], ["closeBtn", "BUTTON"]]) ids[id] = new Node(tag);
  ids.dragHandle.appendChild(ids.closeBtn);
  const grip = ids.dragHandle.appendChild(new Node("SPAN"));
  const documentNode = new Node("#document");
  const document = Object.assign(documentNode, {
    body: { dataset: {} },
    getElementById: (id) => ids[id] || null,
    createElement: (tag) => {
      created.push(tag);
      return new Node(tag.toUpperCase());
    },
    createTextNode: (text) => Object.assign(new Node("#text"), { ownText: String(text) }),
  });
  const window = { __KORVALA__: bridge };
  if (ratio !== undefined) window.devicePixelRatio = ratio;
  const context = vm.createContext({ window, document, setInterval: (fn, ms) => intervals.push({ fn, ms }) });
  vm.runInContext(SCRIPT, context);
  const buttons = () => ids.actionsRow.children.map((b) => ({ label: b.textContent, primary: b.className.includes("primary") }));
  return { calls, listened, intervals, created, ids, grip, document, context, buttons, answers };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

function session(fields = {}) {
  return {
    itemId: "0b7c4f0e-93a1-4d2b-8f7e-5a1c2d3e4f50", title: "Mail", domainHost: "google.com",
    url: "https://accounts.google.com/", username: "alice", hasPassword: true, hasTotp: true,
    totpCode: "287082", totpRemaining: 17, isTwoStepFlow: true, targetWindowTitle: "", ...fields,
  };
}

async function loadedWith(fields, options = {}) {
  const page = loadPage({ ...options, answers: { get_active_login_assist_cmd: session(fields), ...(options.answers || {}) } });
  await settle();
  return page;
}

test("the page's own texts stand in the markup before the first read", () => {
  assert.match(HTML, /<title>Korvala Login Assist<\/title>/);
  assert.match(HTML, /id="assistTitle">Korvala 1-Click Login</);
  assert.match(HTML, /id="assistStatus">Click inside the username\/password field on your browser, then click a fill button below \(IME-immune against Unikey\/EVKey\)\.</);
  assert.match(HTML, /id="closeBtn" title="Close">✕</);
  assert.doesNotMatch(HTML, /innerHTML|insertAdjacentHTML|outerHTML|document\.write|\son[a-z]+=/);
});

test("it reads the session at once, on the event and every second", async () => {
  const page = loadPage();
  await settle();
  assert.deepEqual(page.calls.map((c) => c.command), ["get_active_login_assist_cmd"]);
  assert.equal(page.listened.length, 1);
  assert.equal(page.listened[0].name, "assist-session-updated");
  assert.deepEqual(page.intervals.map((i) => i.ms), [1000]);
  page.listened[0].handler({ payload: null });
  page.intervals[0].fn();
  assert.equal(page.calls.length, 3);
});

test("buttons by session, in order, with their sequences and Enter flags", async () => {
  const cases = [
    {
      name: "two-step flow with user, password and code",
      fields: {},
      buttons: [["1. Email/User ⏎", "usernameThenEnter", true, true], ["2. Password ⏎", "passwordThenEnter", true, true],
        ["User", "usernameOnly", false, false], ["Pass", "passwordOnly", false, false], ["2FA 287082 (17s)", "totpOnly", true, false]],
    },
    {
      name: "no user name, no password, no code",
      fields: { isTwoStepFlow: false, username: "", hasPassword: false, hasTotp: false, totpCode: null, totpRemaining: null },
      buttons: [["⚡ Fill Both ⏎", "usernameAndPassword", true, true]],
    },
    {
      name: "TOTP flagged but no code in the snapshot",
      fields: { isTwoStepFlow: false, username: "", hasPassword: false, totpCode: "" },
      buttons: [["⚡ Fill Both ⏎", "usernameAndPassword", true, true]],
    },
    {
      name: "only a code",
      fields: { isTwoStepFlow: false, username: "", hasPassword: false, totpCode: "00123456", totpRemaining: 3 },
      buttons: [["⚡ Fill Both ⏎", "usernameAndPassword", true, true], ["2FA 00123456 (3s)", "totpOnly", true, false]],
    },
  ];
  for (const c of cases) {
    const page = await loadedWith(c.fields, { answers: { perform_direct_auto_type_cmd: "ok" } });
    assert.deepEqual(page.buttons(), c.buttons.map(([label, , , primary]) => ({ label, primary })), c.name);
    for (const button of page.ids.actionsRow.children) button.fire("click");
    await settle();
    const fills = page.calls.filter((call) => call.command === "perform_direct_auto_type_cmd").map((call) => call.args);
    assert.deepEqual(fills, c.buttons.map(([, sequence, pressEnter]) => ({ itemId: session().itemId, sequence, pressEnter })), c.name);
  }
});

test("the code sits in its own span, inserted as text", async () => {
  const page = await loadedWith({});
  const totp = page.ids.actionsRow.children.at(-1);
  const span = totp.children.find((child) => child.tagName === "SPAN");
  assert.equal(span.className, "totp-code");
  assert.equal(span.textContent, "287082");
});

test("title and status line follow the session", async () => {
  const page = await loadedWith({ targetWindowTitle: "Inbox - Mail" });
  assert.equal(page.ids.assistTitle.textContent, "Mail · google.com");
  assert.equal(page.ids.assistStatus.textContent, "Target window: Inbox - Mail");
  assert.equal(page.ids.assistStatus.style.color, "#cbd5e1");
  page.answers.get_active_login_assist_cmd = session({ targetWindowTitle: "" });
  page.intervals[0].fn();
  await settle();
  assert.equal(page.ids.assistStatus.textContent, "Click the login input box on your browser, then choose an action below:");
});

test("a fill reports success or the backend's error until the next read", async () => {
  for (const [answer, text, color] of [
    ["Auto-typed", "✓ Auto-filled cleanly into browser window!", "#6ee7b7"],
    [{ reject: "Target window was closed." }, "Target window was closed.", "#fca5a5"],
  ]) {
    const page = await loadedWith({ targetWindowTitle: "Inbox" }, { answers: { perform_direct_auto_type_cmd: answer } });
    page.ids.actionsRow.children[2].fire("click");
    await settle();
    assert.equal(page.ids.assistStatus.textContent, text);
    assert.equal(page.ids.assistStatus.style.color, color);
    page.intervals[0].fn();
    await settle();
    assert.equal(page.ids.assistStatus.textContent, "Target window: Inbox");
    assert.equal(page.ids.assistStatus.style.color, "#cbd5e1");
  }
});

test("without a session a fill sends nothing", async () => {
  const page = loadPage({ answers: { get_active_login_assist_cmd: null } });
  await settle();
  vm.runInContext('triggerFill("passwordOnly", false)', page.context);
  await settle();
  assert.deepEqual(page.calls.map((c) => c.command), ["get_active_login_assist_cmd"]);
});

test("null or failed reads change nothing", async () => {
  const page = await loadedWith({ targetWindowTitle: "Inbox" });
  const before = { title: page.ids.assistTitle.textContent, status: page.ids.assistStatus.textContent, buttons: [...page.ids.actionsRow.children] };
  for (const answer of [null, { reject: "boom" }]) {
    page.answers.get_active_login_assist_cmd = answer;
    page.intervals[0].fn();
    await settle();
    assert.equal(page.ids.assistTitle.textContent, before.title);
    assert.equal(page.ids.assistStatus.textContent, before.status);
    assert.deepEqual(page.ids.actionsRow.children, before.buttons);
  }
  page.answers.perform_direct_auto_type_cmd = "ok";
  page.ids.actionsRow.children[0].fire("click");
  await settle();
  assert.equal(page.calls.at(-1).args.itemId, session().itemId, "the last session read still fills");
});

test("dragging sends device pixels, rounded, and keeps sub-pixel moves", async () => {
  const moves = (page) => page.calls.filter((c) => c.command === "move_assist_window_by").map((c) => c.args);
  const held = { buttons: 1 };

  const scaled = loadPage({ ratio: 1.5 });
  scaled.ids.dragHandle.fire("mousedown", { target: scaled.grip, screenX: 100, screenY: 100 });
  scaled.document.fire("mousemove", { screenX: 103, screenY: 100, ...held });
  scaled.document.fire("mousemove", { screenX: 100, screenY: 99, ...held });
  assert.deepEqual(moves(scaled), [{ dx: 5, dy: 0 }, { dx: -5, dy: -2 }]);

  const small = loadPage({ ratio: 0.2 });
  small.ids.dragHandle.fire("mousedown", { screenX: 10, screenY: 10 });
  small.document.fire("mousemove", { screenX: 12, screenY: 11, ...held });
  assert.deepEqual(moves(small), [], "0.4 and 0.2 round to nothing");
  small.document.fire("mousemove", { screenX: 13, screenY: 10, ...held });
  assert.deepEqual(moves(small), [{ dx: 1, dy: 0 }], "measured from the position kept before");

  const plain = loadPage();
  plain.ids.dragHandle.fire("mousedown", { screenX: 0, screenY: 0 });
  plain.document.fire("mousemove", { screenX: 2, screenY: 3, ...held });
  assert.deepEqual(moves(plain), [{ dx: 2, dy: 3 }], "no ratio counts as 1");
});

test("a drag ends on release, on a move without a button, and never starts on ✕", () => {
  const moves = (page) => page.calls.filter((c) => c.command === "move_assist_window_by");
  const ends = [
    ["release", (page) => page.document.fire("mouseup", {})],
    ["move with no button", (page) => page.document.fire("mousemove", { screenX: 50, screenY: 50, buttons: 0 })],
  ];
  for (const [name, end] of ends) {
    const page = loadPage();
    page.ids.dragHandle.fire("mousedown", { screenX: 0, screenY: 0 });
    end(page);
    page.document.fire("mousemove", { screenX: 9, screenY: 9, buttons: 1 });
    assert.equal(moves(page).length, 0, name);
  }
  const page = loadPage();
  // The press bubbles from ✕ to the bar.
  page.ids.dragHandle.fire("mousedown", { target: page.ids.closeBtn, screenX: 0, screenY: 0 });
  page.document.fire("mousemove", { screenX: 9, screenY: 9, buttons: 1 });
  assert.equal(moves(page).length, 0);
  page.ids.closeBtn.fire("click");
  assert.equal(page.calls.at(-1).command, "close_login_assist_cmd");
});

test("hostile values are shown as text and build no element", async () => {
  const hostile = "<img src=x onerror=alert(1)>";
  const page = await loadedWith({
    title: hostile, domainHost: "<b>d</b>", username: "<svg onload=x>", totpCode: "<i>1</i>",
    totpRemaining: 5, targetWindowTitle: hostile,
  }, { answers: { perform_direct_auto_type_cmd: { reject: "<script>x()</script>" } } });
  assert.equal(page.ids.assistTitle.textContent, hostile + " · <b>d</b>");
  assert.equal(page.ids.assistStatus.textContent, "Target window: " + hostile);
  assert.equal(page.ids.actionsRow.children.at(-1).textContent, "2FA <i>1</i> (5s)");
  page.ids.actionsRow.children[0].fire("click");
  await settle();
  assert.equal(page.ids.assistStatus.textContent, "<script>x()</script>");
  assert.deepEqual([...new Set(page.created)].sort(), ["button", "span"]);
});
