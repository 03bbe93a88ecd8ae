// The handover card as its recipient opens it: the page's own script run over a small
// stand-in for the browser's document, with Node's Web Cryptography API, and the cipher
// text checked against an independent implementation.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const vm = require("node:vm");

const PIN = "731946";
const MASK = "••••••••••••";

// What the writer's items must become, written out by hand.
const EXPECTED_ENTRIES = [
  {
    title: '<img src=x onerror="window.__pwned=1">',
    categoryName: "Website & App",
    fields: [
      { label: "URL", value: "https://example.com/login?a=1&b=2", isConcealed: false },
      { label: "Username / ID", value: "ana@example.com", isConcealed: false },
      { label: "Password", value: 'pässwörd "1"', isConcealed: true },
      { label: "<b>x</b>", value: "custom <i>v</i>", isConcealed: true },
    ],
    notes: "<script>window.__pwned=1</script>\nline two",
  },
  {
    title: "Database ü",
    categoryName: "Database",
    fields: [
      { label: "Username / ID", value: "ro@corp", isConcealed: false },
      { label: "Password", value: "p:ss", isConcealed: true },
      {
        label: "Connection URI",
        value: "postgresql://ro%40corp:p%3Ass@db.internal:5432/app?sslmode=require",
        isConcealed: true,
      },
    ],
    notes: "",
  },
  {
    title: "Payments",
    categoryName: "API & .env",
    fields: [
      { label: "Username / ID", value: "pk_test_1", isConcealed: false },
      { label: "Secret Key", value: "sk_test_1", isConcealed: true },
      { label: "TOKEN", value: "abc", isConcealed: true },
      { label: "EMPTY", value: "", isConcealed: false },
    ],
    notes: "",
  },
];

function writeCard() {
  const writer = process.env.KORVALA_HANDOVER_CARD_WRITER;
  assert.ok(writer, "KORVALA_HANDOVER_CARD_WRITER names the card writer program");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "handover-"));
  const file = path.join(dir, "card.html");
  execFileSync(writer, [file]);
  const html = fs.readFileSync(file, "utf8");
  fs.rmSync(dir, { recursive: true });
  return html;
}

const HTML = writeCard();
const SCRIPT = HTML.slice(HTML.indexOf("<script>") + 8, HTML.indexOf("</script>"));
const PAYLOAD = JSON.parse(/const PAYLOAD = (\{[^;]*\});/.exec(SCRIPT)[1]);

async function decrypt(pin, payload) {
  const subtle = globalThis.crypto.subtle;
  const material = await subtle.importKey("raw", new TextEncoder().encode(pin), "PBKDF2", false, [
    "deriveKey",
  ]);
  const key = await subtle.deriveKey(
    { name: "PBKDF2", salt: Buffer.from(payload.salt, "base64"), iterations: payload.iter, hash: "SHA-256" },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    ["decrypt"],
  );
  return new Uint8Array(
    await subtle.decrypt({ name: "AES-GCM", iv: Buffer.from(payload.iv, "base64") }, key,
      Buffer.from(payload.ct, "base64")),
  );
}

// Just enough of the document for the card's script: elements, text, data attributes,
// listeners. Markup is never parsed here, so only text set as text shows.
class FakeElement {
  constructor(tag, id) {
    this.tagName = tag.toUpperCase();
    this.id = id;
    this.children = [];
    this.dataset = {};
    this.hidden = false;
    this.className = "";
    this.value = "";
    this.type = "";
    this.listeners = {};
    this.ownText = "";
  }
  get textContent() {
    return this.children.length ? this.children.map((c) => c.textContent).join("") : this.ownText;
  }
  set textContent(text) {
    this.children = [];
    this.ownText = String(text);
  }
  appendChild(child) {
    this.children.push(child);
    return child;
  }
  replaceChildren(...children) {
    this.children = children;
  }
  addEventListener(type, listener) {
    (this.listeners[type] ||= []).push(listener);
  }
  focus() {
    this.focused = true;
  }
  fire(type, event = {}) {
    return Promise.all((this.listeners[type] || []).map((listener) => listener(event)));
  }
  find(className) {
    const found = [];
    for (const child of this.children) {
      if (child.className === className) found.push(child);
      found.push(...child.find(className));
    }
    return found;
  }
}

function openPage({ clipboardFails = false } = {}) {
  const byId = {};
  for (const [id, tag] of [["lockBox", "div"], ["pinInput", "input"], ["unlockButton", "button"],
    ["errorLine", "div"], ["contentBox", "div"]]) {
    byId[id] = new FakeElement(tag, id);
  }
  byId.errorLine.hidden = true;
  byId.contentBox.hidden = true;
  const page = {
    byId,
    copied: [],
    timers: [],
  };
  const sandbox = {
    document: {
      getElementById: (id) => byId[id] || null,
      createElement: (tag) => new FakeElement(tag),
    },
    crypto: globalThis.crypto,
    TextEncoder,
    TextDecoder,
    atob,
    navigator: {
      clipboard: {
        writeText: (text) => {
          if (clipboardFails) return Promise.reject(new Error("denied"));
          page.copied.push(text);
          return Promise.resolve();
        },
      },
    },
    setTimeout: (fn, ms) => page.timers.push({ fn, ms }),
  };
  vm.runInNewContext(SCRIPT, sandbox);
  page.unlock = async (pin) => {
    byId.pinInput.value = pin;
    await byId.unlockButton.fire("click");
  };
  return page;
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test("the page carries only the round count and the three Base64 texts", () => {
  assert.deepEqual(Object.keys(PAYLOAD), ["iter", "salt", "iv", "ct"]);
  assert.equal(PAYLOAD.iter, 250000);
  assert.equal(Buffer.from(PAYLOAD.salt, "base64").length, 16);
  assert.equal(Buffer.from(PAYLOAD.iv, "base64").length, 12);
  assert.ok(HTML.includes("<title>Team &lt;Ops&gt; &amp; &quot;Friends&quot; — Korvala Encrypted Card</title>"));
  assert.ok(HTML.includes("<h1>Team &lt;Ops&gt; &amp; &quot;Friends&quot;</h1>"));
  assert.doesNotMatch(SCRIPT, /innerHTML|outerHTML|insertAdjacentHTML|document\.write/);
});

test("Node's Web Cryptography API decrypts the card to the entries written by hand", async () => {
  const plain = await decrypt(PIN, PAYLOAD);
  assert.deepEqual(JSON.parse(new TextDecoder().decode(plain)), EXPECTED_ENTRIES);
});

test("the cipher text is plain AES-256-GCM of the payload, as an independent library seals it", async () => {
  const plain = await decrypt(PIN, PAYLOAD);
  const sealer = [
    "import base64, json, sys",
    "from cryptography.hazmat.primitives import hashes",
    "from cryptography.hazmat.primitives.ciphers.aead import AESGCM",
    "from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC",
    "d = json.load(sys.stdin)",
    "key = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=base64.b64decode(d['salt']),",
    "                 iterations=d['iter']).derive(d['pin'].encode())",
    "ct = AESGCM(key).encrypt(base64.b64decode(d['iv']), base64.b64decode(d['plain']), None)",
    "print(base64.b64encode(ct).decode())",
  ].join("\n");
  const run = spawnSync("python3", ["-c", sealer], {
    input: JSON.stringify({ ...PAYLOAD, pin: PIN, plain: Buffer.from(plain).toString("base64") }),
    encoding: "utf8",
  });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout.trim(), PAYLOAD.ct);
});

test("a wrong PIN or one changed character of the cipher text is refused", async () => {
  await assert.rejects(decrypt("731947", PAYLOAD));
  const flipped = PAYLOAD.ct[10] === "A" ? "B" : "A";
  const tampered = { ...PAYLOAD, ct: PAYLOAD.ct.slice(0, 10) + flipped + PAYLOAD.ct.slice(11) };
  await assert.rejects(decrypt(PIN, tampered));
});

test("the page's script shows each entry's rows with concealed values masked", async () => {
  const page = openPage();
  assert.equal(page.byId.pinInput.focused, true);
  await page.unlock(`  ${PIN} `);
  assert.equal(page.byId.errorLine.hidden, true);
  assert.equal(page.byId.lockBox.hidden, true);
  assert.equal(page.byId.contentBox.hidden, false);
  const cards = page.byId.contentBox.children;
  assert.equal(cards.length, EXPECTED_ENTRIES.length);
  cards.forEach((card, i) => {
    const entry = EXPECTED_ENTRIES[i];
    assert.equal(card.find("entry-title")[0].textContent, entry.title);
    assert.equal(card.find("category")[0].textContent, entry.categoryName);
    const rows = card.find("row");
    const fields = entry.notes ? [...entry.fields, { label: "Notes", value: entry.notes, isConcealed: false }]
      : entry.fields;
    assert.equal(rows.length, fields.length);
    rows.forEach((row, j) => {
      const [label, value, actions] = row.children;
      assert.equal(label.textContent, fields[j].label);
      assert.equal(value.textContent, fields[j].isConcealed ? MASK : fields[j].value);
      assert.equal(decodeURIComponent(value.dataset.raw), fields[j].value);
      assert.equal(value.dataset.masked, fields[j].isConcealed ? "1" : "0");
      assert.deepEqual(actions.children.map((b) => b.textContent),
        fields[j].isConcealed ? ["Show", "Copy"] : ["Copy"]);
    });
  });
});

test("Show toggles the raw value and Copy confirms only once the copy went through", async () => {
  const page = openPage();
  await page.unlock(PIN);
  const passwordRow = page.byId.contentBox.children[0].find("row")[2];
  const [, value, actions] = passwordRow.children;
  const [show, copy] = actions.children;
  await show.fire("click");
  assert.equal(value.textContent, 'pässwörd "1"');
  await show.fire("click");
  assert.equal(value.textContent, MASK);

  await copy.fire("click");
  await settle();
  assert.deepEqual(page.copied, ['pässwörd "1"']);
  assert.equal(copy.textContent, "Copied ✓");
  assert.equal(page.timers.at(-1).ms, 1500);
  page.timers.at(-1).fn();
  assert.equal(copy.textContent, "Copy");

  const failing = openPage({ clipboardFails: true });
  await failing.unlock(PIN);
  const failingCopy = failing.byId.contentBox.children[0].find("row")[0].children[2].children[0];
  await failingCopy.fire("click");
  await settle();
  assert.equal(failingCopy.textContent, "Copy");
});

test("a wrong PIN shows the error line and keeps the lock box; an empty one does nothing", async () => {
  const page = openPage();
  await page.unlock("   ");
  assert.equal(page.byId.errorLine.hidden, true);
  await page.unlock("000000");
  assert.equal(page.byId.errorLine.hidden, false);
  assert.equal(page.byId.lockBox.hidden, false);
  assert.equal(page.byId.contentBox.hidden, true);
  await page.unlock(PIN);
  assert.equal(page.byId.errorLine.hidden, true);
  assert.equal(page.byId.contentBox.hidden, false);
});
