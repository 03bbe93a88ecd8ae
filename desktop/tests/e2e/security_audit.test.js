// The audit in the program's test build: offline, then online against a local HTTPS range
// server trusted through its own certificate, then with that server gone.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const https = require("node:https");
const os = require("node:os");
const path = require("node:path");
const { launchKorvala, KORVALA_BIN, KORVALA_E2E_BIN } = require("./harness.js");

const BREACHED = "hunter2-at-home";
const BREACH_COUNT = 4242;
const CLEAN = "Qv8#Lm2$Tx9!Rp4&";

function sha1Hex(text) {
  return crypto.createHash("sha1").update(text, "utf8").digest("hex").toUpperCase();
}

// A self-signed certificate for IP 127.0.0.1, made by the openssl program.
function makeCertificate(folder) {
  const key = path.join(folder, "key.pem");
  const cert = path.join(folder, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
    "-addext", "subjectAltName=IP:127.0.0.1"], { stdio: "ignore" });
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert), certPath: cert };
}

// Answers /range/<prefix> with padded suffix lines; the breached password's suffix comes
// in lower case, as the client must match it ignoring case. Records every request.
function startRangeServer({ key, cert }) {
  const breached = sha1Hex(BREACHED);
  const requests = [];
  const server = https.createServer({ key, cert }, (req, res) => {
    requests.push({ url: req.url, agent: req.headers["user-agent"], padding: req.headers["add-padding"] });
    const lines = ["0018A45C4D1DEF81644B54AB7F969B88D65:0", "00D4F6E8FA6EECAD2A3AA415EEC418D38EC:3"];
    if (req.url === "/range/" + breached.slice(0, 5)) lines.push(breached.slice(5).toLowerCase() + ":" + BREACH_COUNT);
    res.writeHead(200, { "Content-Type": "text/plain" });
    res.end(lines.join("\r\n") + "\r\n");
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve({ server, requests, port: server.address().port }));
  });
}

function stopServer(server) {
  return new Promise((resolve) => {
    server.close(resolve);
    server.closeAllConnections();
  });
}

function login(id, title, password) {
  return {
    summary: { id, category: "login", title },
    secret: { password, details: { login: { _0: { username: "me", additionalURLs: [] } } } },
  };
}

test("the audit offline, online against a trusted local server, and with the server gone", { timeout: 180000 }, async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvala-e2e-audit-"));
  const certificate = makeCertificate(work);
  const range = await startRangeServer(certificate);
  let rangeRunning = true;
  const session = await launchKorvala({
    bin: KORVALA_E2E_BIN,
    env: {
      KORVALA_E2E_BREACH_ENDPOINT: `https://127.0.0.1:${range.port}`,
      KORVALA_E2E_BREACH_CA_FILE: certificate.certPath,
    },
  });
  const { page } = session;
  // Resolves to {ok, value} or {ok: false, error}, so a rejection is looked at, not thrown.
  const invoke = (cmd, args) => page.evaluate((c, a) => window.__KORVALA__.core.invoke(c, a)
    .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) })), cmd, args);
  const audit = async (checkHibpOnline) => {
    const answer = await invoke("run_security_audit_cmd", { checkHibpOnline });
    assert.ok(answer.ok, answer.error);
    return answer.value;
  };
  const pwned = (report) => report.pwnedItems.map(([item, count]) => [item.title, count]);
  try {
    await t.test("a vault with a breached password shared by two items", async () => {
      const created = await invoke("create_new_vault_cmd", {
        vaultPath: path.join(work, "Audit.krvault"), masterPassword: "correct horse battery staple",
        keyfilePath: null, decoyPassword: null,
      });
      assert.ok(created.ok, created.error);
      for (const item of [
        login("6F1C9A4E-2B3D-4C5E-8F60-718293A4B5C6", "Breached mail", BREACHED),
        login("7A2D0B5F-3C4E-4D6F-9071-8293A4B5C6D7", "Breached shop", BREACHED),
        login("8B3E1C60-4D5F-4E70-A182-93A4B5C6D7E8", "Clean bank", CLEAN),
      ]) {
        const saved = await invoke("save_vault_item_cmd", item);
        assert.ok(saved.ok, saved.error);
      }
    });

    await t.test("offline: nothing is sent and nothing is breached", async () => {
      const report = await audit(false);
      assert.deepEqual(Object.keys(report), ["overallScore", "totalItems", "weakItems", "reusedGroups",
        "expiringItems", "pwnedItems", "topSpofs", "breachLookupFailures"]);
      assert.equal(report.totalItems, 3);
      assert.deepEqual(report.reusedGroups.map((group) => group.map((item) => item.title)),
        [["Breached mail", "Breached shop"]]);
      assert.deepEqual(report.pwnedItems, []);
      assert.equal(report.breachLookupFailures, 0);
      assert.equal(report.overallScore, 90);
      assert.deepEqual(range.requests, []);
    });

    await t.test("online: the breached password with its count, only prefixes sent", async () => {
      const report = await audit(true);
      assert.deepEqual(pwned(report), [["Breached mail", BREACH_COUNT], ["Breached shop", BREACH_COUNT]]);
      assert.equal(report.breachLookupFailures, 0);
      assert.equal(report.overallScore, 100 - 10 - 2 * 15);
      // One request per password, in list order, each carrying only five digits.
      const prefixes = [BREACHED, BREACHED, CLEAN].map((p) => "/range/" + sha1Hex(p).slice(0, 5));
      assert.deepEqual(range.requests, prefixes.map((url) => ({
        url, agent: "Korvala-Privacy-KAnonymity/1.0", padding: "true" })));
    });

    await t.test("with the server stopped every lookup is reported as failed", async () => {
      await stopServer(range.server);
      rangeRunning = false;
      const report = await audit(true);
      assert.deepEqual(report.pwnedItems, []);
      assert.equal(report.breachLookupFailures, 3);
      assert.equal(report.overallScore, 90);
    });

    await t.test("a locked vault answers the engine's text", async () => {
      assert.ok((await invoke("lock_vault_cmd", {})).ok);
      const answer = await invoke("run_security_audit_cmd", { checkHibpOnline: false });
      assert.equal(answer.ok, false);
      assert.match(answer.error, /Vault is currently locked/);
    });

    await t.test("no page error and nothing on the standard streams", async () => {
      assert.deepEqual(session.pageErrors, []);
      assert.deepEqual(session.output(), { stdout: "", stderr: "" });
    });
  } finally {
    await session.stop();
    if (rangeRunning) await stopServer(range.server);
    fs.rmSync(work, { recursive: true, force: true });
  }
});

test("only the test build reads a breach endpoint from the environment", () => {
  assert.equal(fs.readFileSync(KORVALA_BIN).includes("KORVALA_E2E_BREACH_ENDPOINT"), false);
  assert.equal(fs.readFileSync(KORVALA_E2E_BIN).includes("KORVALA_E2E_BREACH_ENDPOINT"), true);
});
