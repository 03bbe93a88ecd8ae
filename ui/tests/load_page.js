// Loads the page's scripts into a fresh context with stand-ins for the document and the
// bridge, so they are tested without a browser; and the page ids and snapshot tests share.
"use strict";
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const UI_DIR = path.join(__dirname, "..");

function readUi(name) {
  return fs.readFileSync(path.join(UI_DIR, name), "utf8");
}

// A very small stand-in for the parts of the DOM the frame touches.
class FakeElement {
  constructor(id, attributes = {}) {
    this.id = id;
    this.attributes = { ...attributes };
    this.style = {};
    this.innerHTML = "";
    this.textContent = "";
    this.value = "";
    this.placeholder = "";
    this.type = "text";
    this.disabled = false;
    this.checked = false;
    this.selectedIndex = 0;
    this.parentElement = null;
    this.children = [];
    const classes = new Set();
    this.classList = {
      add: (c) => classes.add(c),
      remove: (c) => classes.delete(c),
      contains: (c) => classes.has(c),
    };
    this.listeners = {};
  }
  getAttribute(name) {
    return Object.prototype.hasOwnProperty.call(this.attributes, name) ? this.attributes[name] : null;
  }
  setAttribute(name, value) {
    this.attributes[name] = String(value);
  }
  addEventListener(type, handler) {
    (this.listeners[type] = this.listeners[type] || []).push(handler);
  }
  appendChild(child) {
    this.children.push(child);
    child.parent = this;
  }
  remove() {
    if (this.parent) this.parent.children = this.parent.children.filter((c) => c !== this);
  }
  focus() {}
  select() {}
}

function fakeDocument(ids, translated = []) {
  const elements = new Map();
  for (const id of ids) elements.set(id, new FakeElement(id));
  const marked = translated.map(([attribute, key]) => new FakeElement("", { [attribute]: key }));
  return {
    elements,
    marked,
    activeElement: null,
    getElementById: (id) => elements.get(id) || null,
    querySelectorAll: (selector) => {
      const attribute = selector.replace(/^\[|\]$/g, "");
      return marked.filter((el) => el.getAttribute(attribute) !== null);
    },
    createElement: () => new FakeElement(""),
    addEventListener: () => {},
  };
}

// The ids of the main page's elements that the frame and the auth screen reach.
const PAGE_IDS = [
  "toastContainer", "authScreen", "workspaceScreen", "modalBackdrop", "modalContent",
  "authLocaleSelect", "authVaultPath", "authKeyfilePath", "btnClearKeyfile", "setupOnlyFields",
  "linkShamirRecover", "btnPrimaryAuth", "btnWinHelloUnlock", "authErrorBox", "authMasterPwd",
  "authConfirmPwd", "authDecoyPwd", "sidebarNav", "itemsListContainer", "detailPane",
  "currentListCountBadge", "crossCategoryRescueBox", "quickSearchInput", "sortOrderSelect",
  "btnClearSearch", "currentScopeTitle",
];

// A session snapshot as the backend sends it: a locked, existing vault unless overridden.
function bootFor(overrides) {
  return {
    vaultPath: "/v/Personal.krvault", vaultExists: true, keyfilePath: null, isUnlocked: false,
    windowsHelloAvailable: false, windowsHelloEnrolled: false, locale: "vi", autoLockMinutes: 5,
    screenShieldEnabled: true, ipcBridgeEnabled: false, installedBrowsers: [], ...overrides,
  };
}

// A stand-in for the shell's bridge: commands go to `invoke`, events never come.
function fakeBridge(invoke) {
  return { core: { invoke }, event: { listen: async () => () => {} } };
}

// What an HTML parser makes of a double-quoted attribute value built with esc.
function decodeAttribute(value) {
  const entities = { "&amp;": "&", "&lt;": "<", "&gt;": ">", "&quot;": '"', "&#39;": "'" };
  return value.replace(/&(amp|lt|gt|quot|#39);/g, (m) => entities[m]);
}

// Returns the context's globals: KRV_I18N, krvTranslate, App, invoke, esc helpers...
function loadPage({ document, bridge } = {}) {
  const window = { addEventListener: () => {} };
  if (bridge) window.__KORVALA__ = bridge;
  const context = vm.createContext({
    window, document, setTimeout, clearTimeout, setInterval, clearInterval, console, crypto: globalThis.crypto,
  });
  vm.runInContext(readUi("i18n.js"), context, { filename: "i18n.js" });
  vm.runInContext(readUi("app.js"), context, { filename: "app.js" });
  const names = [
    "KRV_I18N", "krvTranslate", "App", "CATEGORIES", "invoke", "listen", "EDITOR_FIELDS", "unwrapDetails",
    "extractPrimaryUser", "primaryUserRow", "cardRows", "parseEnvLines", "splitSeedWords", "browserPickerChoice",
    "attachmentSizeText", "defaultDetailsForCategory", "buildSaveRecords",
  ];
  const globals = {};
  for (const name of names) globals[name] = vm.runInContext(name, context);
  globals.context = context;
  return globals;
}

// Runs every onclick (or onchange) of the markup against a stand-in App and returns,
// per handler, the calls it made: what a click would do, arguments as the page decoded them.
function clicks(markup, attribute = "onclick") {
  const out = [];
  for (const m of markup.matchAll(new RegExp(attribute + '="([^"]*)"', "g"))) {
    const calls = [];
    const stub = new Proxy({}, { get: (_, name) => (...args) => calls.push([name, ...args]) });
    // `this` of a handler stands as the text "<this>".
    const body = decodeAttribute(m[1]).replace(/\bthis\b/g, "thisElement");
    new Function("App", "event", "thisElement", body)(stub, { stopPropagation: () => calls.push(["stop"]) }, "<this>");
    out.push(calls);
  }
  return out;
}

module.exports = {
  clicks, loadPage, fakeDocument, readUi, FakeElement, PAGE_IDS, bootFor, fakeBridge, decodeAttribute };
