// Loads the page's scripts into a fresh context, with an optional stand-in document and
// bridge, so their functions can be tested without a browser.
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

// Returns the context's globals: KRV_I18N, krvTranslate, App, invoke, esc helpers...
function loadPage({ document, bridge } = {}) {
  const window = { addEventListener: () => {} };
  if (bridge) window.__KORVALA__ = bridge;
  const context = vm.createContext({ window, document, setTimeout, clearTimeout, setInterval, clearInterval, console });
  vm.runInContext(readUi("i18n.js"), context, { filename: "i18n.js" });
  vm.runInContext(readUi("app.js"), context, { filename: "app.js" });
  const names = ["KRV_I18N", "krvTranslate", "App", "CATEGORIES", "invoke", "listen"];
  const globals = {};
  for (const name of names) globals[name] = vm.runInContext(name, context);
  globals.context = context;
  return globals;
}

module.exports = { loadPage, fakeDocument, readUi, FakeElement };
