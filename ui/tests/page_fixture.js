// A page over the stand-in bridge for the dialog tests: the backend answers from a table
// of handlers and records every call; the dialogs' own fields exist as stand-in elements.
"use strict";
const { loadPage, fakeDocument, fakeBridge, PAGE_IDS, bootFor } = require("./load_page.js");

const DIALOG_IDS = [
  "importRadarStatus", "genMode", "genLen", "genOutput", "genEntropyBadge", "hoTitle", "hoPin", "hoResultBox",
  "setLocale", "setAutoLock", "setShield", "setIpc", "exportPromptBox", "exportMasterPwd", "shamirVerifyPwd",
  "shamirOutBox", "decoyCurrentPrimary", "decoyNewPass", "recShare1", "recShare2", "recNewPwd",
];

function dialogPage(handlers = {}, bootOverrides = {}) {
  const document = fakeDocument([...PAGE_IDS, ...DIALOG_IDS]);
  const calls = [];
  const bridge = fakeBridge(async (cmd, args) => {
    calls.push([cmd, args === undefined ? undefined : JSON.parse(JSON.stringify(args))]);
    if (handlers[cmd]) return handlers[cmd](args);
    throw `Command ${cmd} not found`;
  });
  const page = loadPage({ document, bridge });
  page.App.locale = "en";
  page.App.boot = bootFor({ locale: "en", isUnlocked: true, ...bootOverrides });
  page.App.shownScreen = "workspace";
  page.App.startTotpTicker = () => {};
  const el = (id) => document.getElementById(id);
  const toasts = () => el("toastContainer").children.map((t) => [t.textContent, t.className.replace("toast ", "")]);
  const modal = () => el("modalContent").innerHTML;
  const commands = () => calls.map((c) => c[0]);
  return { ...page, document, calls, commands, el, toasts, modal };
}

const flush = () => new Promise((resolve) => setImmediate(resolve));

module.exports = { dialogPage, flush };
