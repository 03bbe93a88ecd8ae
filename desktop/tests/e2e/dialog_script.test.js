// The program's test build under Xvfb: its file dialogs answer from the script in the
// environment, in order, and log each request; the shipped program carries no script.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { launchKorvala, KORVALA_BIN, KORVALA_E2E_BIN } = require("./harness.js");

test("scripted file dialogs of the test build", { timeout: 120000 }, async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvala-e2e-dialogs-"));
  const vaultPath = path.join(work, "Chosen vault.krvault");
  const keyfilePath = path.join(work, "new.krkey");
  const logPath = path.join(work, "dialogs.jsonl");
  const session = await launchKorvala({
    bin: KORVALA_E2E_BIN,
    env: {
      KORVALA_E2E_DIALOG_ANSWERS: JSON.stringify([vaultPath, null, keyfilePath]),
      KORVALA_E2E_DIALOG_LOG: logPath,
    },
  });
  const { page } = session;
  const invoke = (cmd, args) => page.evaluate((c, a) => window.__KORVALA__.core.invoke(c, a), cmd, args);
  try {
    await t.test("answers in order, then cancels past the end", async () => {
      assert.equal(await invoke("pick_vault_file_dialog", { createNew: true }), vaultPath);
      assert.equal(await invoke("pick_keyfile_dialog", { generateNew: false }), null);
      assert.equal(await invoke("pick_keyfile_dialog", { generateNew: true }), keyfilePath);
      assert.equal(await invoke("pick_vault_file_dialog", { createNew: false }), null);
      const boot = await invoke("get_session_bootstrap", {});
      assert.equal(boot.vaultPath, vaultPath);
      assert.equal(boot.keyfilePath, keyfilePath);
      assert.equal(fs.statSync(keyfilePath).size, 64);
      assert.equal(fs.statSync(keyfilePath).mode & 0o777, 0o600);
    });

    await t.test("logs each request's form, mode, filter and proposed name", async () => {
      const lines = fs.readFileSync(logPath, "utf8").trimEnd().split("\n").map((l) => JSON.parse(l));
      const vault = { name: "Korvala Vault (.krvault)", extensions: ["krvault"] };
      const keyfile = { name: "Korvala Keyfile (.krkey)", extensions: ["krkey"] };
      assert.deepEqual(lines, [
        { form: "pool", mode: "save", filter: vault, proposedName: "Personal.krvault" },
        { form: "pool", mode: "open", filter: keyfile, proposedName: "" },
        { form: "pool", mode: "save", filter: keyfile, proposedName: "Personal.krkey" },
        { form: "pool", mode: "open", filter: vault, proposedName: "" },
      ]);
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

test("the shipped program has no dialog script", () => {
  const binary = fs.readFileSync(KORVALA_BIN);
  assert.equal(binary.includes("KORVALA_E2E_DIALOG_ANSWERS"), false);
  assert.equal(fs.readFileSync(KORVALA_E2E_BIN).includes("KORVALA_E2E_DIALOG_ANSWERS"), true);
});
