// The item and attachment commands in the program's test build under Xvfb, called the way
// the pages call them: save with derived titles, open with code, action, report and
// rating, trash, restore, delete, attach, save out, cancel, remove, and the locked vault.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { launchKorvala, KORVALA_E2E_BIN } = require("./harness.js");
const { TOTP_KEY, totpAt } = require("./reference_totp.js");

const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

function loginItem(title, extra = {}) {
  return {
    summary: { id: crypto.randomUUID().toUpperCase(), category: "login", title, ...extra },
    secret: {
      password: "xPassWord1y",
      totpSecret: TOTP_KEY,
      details: { login: { _0: { username: "alice", additionalURLs: [] } } },
    },
  };
}

test("items and attachments through core.invoke", { timeout: 180000 }, async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvala-e2e-items-"));
  const vaultPath = path.join(work, "Items.krvault");
  const source = path.join(work, "every byte.bin");
  const savedOut = path.join(work, "saved out.bin");
  const content = Buffer.alloc(70000);
  for (let i = 0; i < content.length; i += 1) content[i] = i % 256;
  fs.writeFileSync(source, content);
  fs.writeFileSync(savedOut, "an older file in the way");
  const logPath = path.join(work, "dialogs.jsonl");

  const session = await launchKorvala({
    bin: KORVALA_E2E_BIN,
    env: {
      // Attach, save out over the older file, cancel the next save; the file chosen again
      // once the vault is locked.
      KORVALA_E2E_DIALOG_ANSWERS: JSON.stringify([source, savedOut, null, source]),
      KORVALA_E2E_DIALOG_LOG: logPath,
    },
  });
  const { page } = session;
  const invoke = (cmd, args) => page.evaluate((c, a) => window.__KORVALA__.core.invoke(c, a), cmd, args);
  const refusal = (cmd, args) => page.evaluate(
    (c, a) => window.__KORVALA__.core.invoke(c, a).then(() => "resolved", (e) => String(e)), cmd, args);

  try {
    let hub;
    let dependant;
    let attachment;

    await t.test("a vault is created and a login saved with a derived title", async () => {
      const boot = await invoke("create_new_vault_cmd", { vaultPath, masterPassword: "correct horse battery" });
      assert.equal(boot.isUnlocked, true);
      hub = loginItem("New login", { primaryURL: "https://Accounts.Example.COM/path" });
      const saved = await invoke("save_vault_item_cmd", hub);
      assert.equal(saved.id, hub.summary.id);
      assert.equal(saved.title, "accounts.example.com");
    });

    await t.test("the opened item carries six keys, the code, the rating and the action", async () => {
      const before = Date.now() / 1000;
      const detail = await invoke("get_full_vault_item", { itemId: hub.summary.id.toLowerCase(), verifyStepUp: true });
      const after = Date.now() / 1000;
      assert.deepEqual(Object.keys(detail),
        ["summary", "secret", "totp", "smartLogin", "dependencyReport", "passwordStrength"]);
      assert.equal(detail.secret.password, "xPassWord1y");
      assert.ok([totpAt(before), totpAt(after)].includes(detail.totp.code), detail.totp.code);
      assert.equal(detail.totp.period, 30);
      assert.equal(detail.passwordStrength.tier, "fair");
      assert.deepEqual(detail.passwordStrength.warnings, ["common_pattern:password"]);
      assert.equal(detail.smartLogin.kind, "webLogin");
      assert.equal(detail.smartLogin.domainHost, "example.com");
      assert.deepEqual(detail.dependencyReport.impactedItems, []);
    });

    await t.test("a large answer arrives whole and before the answers sent after it", async () => {
      // Quotes, backslashes, a line break, non-ASCII and a pair outside the BMP, 300 KB of them.
      const notes = 'q"\\ é 密 😀\n'.repeat(20000);
      const big = loginItem("Long notes");
      big.secret.notes = notes;
      await invoke("save_vault_item_cmd", big);
      const r = await page.evaluate(async (id) => {
        const order = [];
        const core = window.__KORVALA__.core;
        const [detail] = await Promise.all([
          core.invoke("get_full_vault_item", { itemId: id, verifyStepUp: false }).then((d) => { order.push("large"); return d; }),
          core.invoke("get_session_bootstrap").then(() => { order.push("small"); }),
        ]);
        return { order, notes: detail.secret.notes, keys: Object.keys(detail) };
      }, big.summary.id);
      assert.equal(r.notes, notes);
      assert.deepEqual(r.order, ["large", "small"]);
      assert.deepEqual(r.keys, ["summary", "secret", "totp", "smartLogin", "dependencyReport", "passwordStrength"]);
      assert.equal(await invoke("trash_vault_item_cmd", { itemId: big.summary.id }), null);
      assert.equal(await invoke("delete_vault_item_permanently_cmd", { itemId: big.summary.id }), null);
    });

    await t.test("a linked item shows in the report with its parent in lower case", async () => {
      dependant = loginItem("Shop", {
        links: [{ id: crypto.randomUUID(), targetItemID: hub.summary.id, relation: "registered_email", note: "" }],
      });
      await invoke("save_vault_item_cmd", dependant);
      const detail = await invoke("get_full_vault_item", { itemId: hub.summary.id, verifyStepUp: false });
      const impacted = detail.dependencyReport.impactedItems;
      assert.equal(impacted.length, 1);
      assert.equal(impacted[0].item.id, dependant.summary.id);
      assert.equal(impacted[0].parentItemId, hub.summary.id.toLowerCase());
    });

    await t.test("trash takes the report away and restore brings it back", async () => {
      const itemId = hub.summary.id;
      assert.equal(await invoke("trash_vault_item_cmd", { itemId }), null);
      let detail = await invoke("get_full_vault_item", { itemId, verifyStepUp: false });
      assert.equal(detail.summary.isTrashed, true);
      assert.equal(detail.dependencyReport, null);
      assert.equal(await invoke("restore_vault_item_cmd", { itemId }), null);
      detail = await invoke("get_full_vault_item", { itemId, verifyStepUp: false });
      assert.equal(detail.summary.isTrashed, false);
      assert.equal(detail.dependencyReport.impactedItems.length, 1);
    });

    await t.test("a file is attached, saved out whole, the save cancelled, then removed", async () => {
      const itemId = hub.summary.id;
      attachment = await invoke("add_item_attachment_dialog", { itemId });
      assert.equal(attachment.fileName, "every byte.bin");
      assert.equal(attachment.byteSize, 70000);
      assert.equal(attachment.sha256Hex, sha256(content));

      const args = { itemId, attachmentId: attachment.id, suggestedName: "every byte.bin" };
      assert.equal(await invoke("save_item_attachment_dialog", args), true);
      assert.equal(sha256(fs.readFileSync(savedOut)), sha256(content));
      assert.equal(fs.statSync(savedOut).mode & 0o777, 0o666 & ~process.umask());
      assert.equal(await invoke("save_item_attachment_dialog", args), false);

      assert.equal(await invoke("remove_item_attachment_cmd", { itemId, attachmentId: attachment.id }), null);
      const detail = await invoke("get_full_vault_item", { itemId, verifyStepUp: false });
      assert.deepEqual(detail.summary.attachments, []);

      const lines = fs.readFileSync(logPath, "utf8").trimEnd().split("\n").map((l) => JSON.parse(l));
      assert.deepEqual(lines, [
        { form: "modal", mode: "open", filter: null, proposedName: "" },
        { form: "modal", mode: "save", filter: null, proposedName: "every byte.bin" },
        { form: "modal", mode: "save", filter: null, proposedName: "every byte.bin" },
      ]);
    });

    await t.test("a deleted item is gone and links to it stay", async () => {
      const itemId = hub.summary.id;
      assert.equal(await invoke("delete_vault_item_permanently_cmd", { itemId }), null);
      assert.equal(await refusal("get_full_vault_item", { itemId, verifyStepUp: false }),
        `Vault item not found (${itemId.toLowerCase()})`);
      const shop = await invoke("get_full_vault_item", { itemId: dependant.summary.id, verifyStepUp: false });
      assert.equal(shop.summary.links[0].targetItemID, hub.summary.id);
    });

    await t.test("with the vault locked every command answers the locked text", async () => {
      assert.equal(await invoke("lock_vault_cmd", {}), null);
      const itemId = dependant.summary.id;
      const calls = [
        ["get_full_vault_item", { itemId, verifyStepUp: true }],
        ["save_vault_item_cmd", dependant],
        ["add_item_attachment_dialog", { itemId }],
        ["trash_vault_item_cmd", { itemId }],
        ["restore_vault_item_cmd", { itemId }],
        ["delete_vault_item_permanently_cmd", { itemId }],
        ["save_item_attachment_dialog", { itemId, attachmentId: itemId, suggestedName: "x" }],
        ["remove_item_attachment_cmd", { itemId, attachmentId: itemId }],
      ];
      for (const [cmd, args] of calls) {
        assert.equal(await refusal(cmd, args), "Vault is currently locked", cmd);
      }
    });

    await t.test("no page error and nothing on the standard streams", async () => {
      assert.deepEqual(session.pageErrors, []);
      assert.deepEqual(session.output(), { stdout: "", stderr: "" });
    });
  } finally {
    await session.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
});
