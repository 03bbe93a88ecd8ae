// The dictionaries: seven languages with the same 74 keys in the same order, every key
// the page uses, and the lookup's fall-backs.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, readUi } = require("./load_page.js");

const { KRV_I18N, krvTranslate, CATEGORIES } = loadPage();
const LANGUAGES = ["vi", "en", "de", "fr", "es", "pt", "ja"];

test("the seven languages come in their fixed order", () => {
  assert.deepEqual(Object.keys(KRV_I18N), LANGUAGES);
});

test("every language has the same 74 keys in the same order, none empty", () => {
  const keys = Object.keys(KRV_I18N.vi);
  assert.equal(keys.length, 74);
  for (const language of LANGUAGES) {
    assert.deepEqual(Object.keys(KRV_I18N[language]), keys, language);
    for (const key of keys) {
      const text = KRV_I18N[language][key];
      assert.equal(typeof text, "string", `${language}.${key}`);
      assert.notEqual(text.trim(), "", `${language}.${key}`);
    }
  }
});

test("every key the markup and the script use exists", () => {
  const markup = readUi("index.html");
  const script = readUi("app.js");
  const used = new Set();
  for (const m of markup.matchAll(/data-i18n(?:-placeholder)?="([^"]+)"/g)) used.add(m[1]);
  for (const m of script.matchAll(/\btr\(\s*["']([^"']+)["']\s*\)/g)) used.add(m[1]);
  for (const m of script.matchAll(/\btr\(\s*\w+\s*\?\s*["']([^"']+)["']\s*:\s*["']([^"']+)["']\s*\)/g)) {
    used.add(m[1]);
    used.add(m[2]);
  }
  for (const category of CATEGORIES) used.add("cat_" + category.id);
  assert.ok(used.size > 30, "the scan found the page's keys");
  for (const key of used) assert.ok(Object.prototype.hasOwnProperty.call(KRV_I18N.vi, key), key);
});

test("the settings label and the search placeholder follow their fixed forms", () => {
  const settings = { vi: "Cài đặt", en: "Settings", de: "Einstellungen", fr: "Réglages", es: "Ajustes", pt: "Ajustes", ja: "設定" };
  for (const language of LANGUAGES) assert.equal(KRV_I18N[language].tbSettings, settings[language]);
  assert.match(KRV_I18N.en.searchPlaceholder, /^Quick search \(Ctrl\+F\): vps, cloudflare, \d+\.\d+\.\.\.$/);
  assert.match(KRV_I18N.vi.searchPlaceholder, /^Tìm nhanh không dấu \(Ctrl\+F\): vps, ngan hang, \d+\.\d+\.\.\.$/);
  assert.equal(
    KRV_I18N.en.searchPlaceholder.match(/\d+\.\d+/)[0],
    KRV_I18N.vi.searchPlaceholder.match(/\d+\.\d+/)[0],
  );
  assert.match(KRV_I18N.de.searchPlaceholder, /\(Strg\+F\)\.\.\.$/);
  for (const language of ["fr", "es", "pt", "ja"]) {
    assert.match(KRV_I18N[language].searchPlaceholder, /\(Ctrl\+F\)\.\.\.$/, language);
  }
});

test("lookup falls back to Vietnamese, then English, then the key", () => {
  const cases = [
    ["de", "tbLock", "Jetzt sperren"],
    ["xx", "tbLock", "Khóa ngay"],
    ["", "tbLock", "Khóa ngay"],
    ["en", "noSuchKey", "noSuchKey"],
    ["constructor", "tbLock", "Khóa ngay"],
    ["ja", "toString", "toString"],
  ];
  for (const [locale, key, expected] of cases) assert.equal(krvTranslate(locale, key), expected, `${locale}/${key}`);

  const saved = KRV_I18N.fr.btnEdit;
  try {
    KRV_I18N.fr.btnEdit = "";
    assert.equal(krvTranslate("fr", "btnEdit"), "Edit");
    delete KRV_I18N.fr.btnEdit;
    assert.equal(krvTranslate("fr", "btnEdit"), "Edit");
  } finally {
    KRV_I18N.fr.btnEdit = saved;
  }
});
