// The pure helpers behind the item view and the editor: user and card rows per variant,
// the save mapping per category, the .env and seed readers, picker choices and sizes.
"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./load_page.js");

const page = loadPage();
const plain = (value) => JSON.parse(JSON.stringify(value));
const wrap = (variant, record) => ({ [variant]: { _0: record } });

test("the user row and the card rows per variant", () => {
  const cases = [
    [wrap("login", { username: "ann" }), { value: "ann", masked: false }, []],
    [wrap("serverSSH", { host: "", port: 0, username: "root", sudoPassword: "s" }), { value: "root", masked: false },
      [["Host / IP", ":22", false], ["Jump Host", "", false], ["Sudo Password", "s", true], ["SSH Private Key (.pem)", "", true]]],
    [wrap("hosting", { providerName: "Vultr", panelType: "WHM", ftpHost: "", ftpPort: 2121, panelUsername: "p" }),
      { value: "p", masked: false },
      [["Provider / Panel", "Vultr · WHM", false], ["Server IP", "", false], ["FTP Host", "", false], ["FTP User", "", false], ["FTP Password", "", true]]],
    [wrap("hosting", { ftpHost: "ftp.x", ftpPort: 0 }), { value: "", masked: false }, null, ["FTP Host", "ftp.x:21", false]],
    [wrap("database", { engine: "postgresql", host: "127.0.0.1", port: 5432, username: "u" }), { value: "u", masked: false },
      null, ["Host : Port", "127.0.0.1:5432", false]],
    [wrap("database", { engine: "mysql" }), { value: "", masked: false }, null, ["Engine", "MYSQL", false]],
    [wrap("socialMedia", { handleOrUsername: "", registeredEmail: "r@x" }), { value: "r@x", masked: false }, null, null],
    [wrap("apiEnv", { publicKey: "pk", provider: "Stripe", environment: "",
      envVars: [{ key: "A", value: "1", isSecret: false }, { key: "B", value: "2", isSecret: true }] }),
      { value: "pk", masked: false },
      [["Provider / Env", "Stripe [PROD]", false], ["Secret Key", "", true], ["Webhook Secret", "", true], ["A", "1", false], ["B", "2", true]]],
    // Card and document numbers are masked as the user too.
    [wrap("bankCard", { cardNumber: "4111" }), { value: "4111", masked: true }, null, ["Card Number", "4111", true]],
    [wrap("identityDoc", { documentNumber: "0790" }), { value: "0790", masked: true }, null, ["Document Number", "0790", true]],
    [wrap("cryptoWallet", { publicAddress: "0xab" }), { value: "0xab", masked: false }, null, ["Public Address", "0xab", false]],
    [wrap("wifi", { ssid: "Home" }), { value: "Home", masked: false }, null, ["SSID", "Home", false]],
    [wrap("softwareLicense", { softwareName: "Ed", version: "2", licensedToEmail: "l@x" }), { value: "l@x", masked: false },
      null, ["Software", "Ed 2", false]],
    [{ secureNote: {} }, { value: "", masked: false }, []],
    [{ unknownVariant: { _0: { username: "x" } } }, { value: "", masked: false }, []],
    [null, { value: "", masked: false }, []],
  ];
  for (const [details, user, rows, someRow] of cases) {
    const label = JSON.stringify(details);
    assert.deepEqual(plain(page.primaryUserRow(details)), user, label);
    assert.equal(page.extractPrimaryUser(details), user.value, label);
    const got = plain(page.cardRows(details));
    if (rows) assert.deepEqual(got, rows, label);
    if (someRow) assert.deepEqual(got.find((r) => r[0] === someRow[0]), someRow, label);
  }
});

test(".env lines: CRLF, comments, blanks, the first '=' and ids carried over once per stored pair", () => {
  const stored = [
    { id: "ID-TOKEN", key: "TOKEN", value: "old", isSecret: false },
    { id: "ID-TOKEN-2", key: "TOKEN", value: "old2", isSecret: true },
  ];
  let n = 0;
  const pairs = plain(page.parseEnvLines(
    "# comment\r\n\r\nTOKEN=new\r\n A = 1 = 2 \r\nnoequals\r\nTOKEN = \"q\"\r\nTOKEN=3\nNEW=x",
    stored, () => "NEW-" + ++n));
  assert.deepEqual(pairs, [
    { id: "ID-TOKEN", key: "TOKEN", value: "new", isSecret: false },
    { id: "NEW-1", key: "A", value: "1 = 2", isSecret: true },
    { id: "ID-TOKEN-2", key: "TOKEN", value: "\"q\"", isSecret: true },
    { id: "NEW-2", key: "TOKEN", value: "3", isSecret: true },
    { id: "NEW-3", key: "NEW", value: "x", isSecret: true },
  ]);
  assert.deepEqual(plain(page.splitSeedWords("  alpha  bravo\n\t charlie \n")), ["alpha", "bravo", "charlie"]);
  assert.deepEqual(plain(page.splitSeedWords("   ")), []);
});

test("picker choices and attachment sizes", () => {
  const choices = [
    ["", null], ["incognito", { browserId: null, incognito: true }],
    ["incog:chrome", { browserId: "chrome", incognito: true }], ["incog:", { browserId: "", incognito: true }],
    ["firefox", { browserId: "firefox", incognito: false }],
  ];
  for (const [value, choice] of choices) assert.deepEqual(plain(page.browserPickerChoice(value)), choice, value);
  for (const [size, shown] of [[1536, "1.5 KB"], [0, "0.0 KB"], [undefined, "0.0 KB"], [1048576, "1024.0 KB"]]) {
    assert.equal(page.attachmentSizeText(size), shown);
  }
});

// A working copy as the item view holds it, for the save mapping.
function draftOf(category, details, extra = {}) {
  return {
    summary: { id: "ID-1", category, title: "Old", subtitle: "s", primaryURL: null, projectSlug: null, folder: null,
      tags: ["t"], isFavorite: false, isTrashed: false, requiresStepUpAuth: false, expiresAt: null,
      renewalReminderDays: 14, links: [], attachments: [], revision: 3, createdAt: 1, updatedAt: 2, ...extra },
    secret: { password: "", totpSecret: null, notes: "", details, customFields: [{ id: "C" }], passwordHistory: [{ id: "H" }] },
  };
}

function save(draft, inputs) {
  let n = 0;
  return plain(page.buildSaveRecords(draft.summary, draft.secret, inputs, () => "UUID-" + ++n));
}

test("the save mapping per category: shown fields from the inputs, hidden ones kept", () => {
  const cases = [
    ["login", wrap("login", { username: "", additionalURLs: ["https://b"] }), { ed_username: " ann " },
      { username: "ann", additionalURLs: ["https://b"] }],
    ["server_ssh", wrap("serverSSH", { host: "", port: 22, username: "root", privateKeyPassphrase: "kp", publicKeyFingerprint: "fp" }),
      { ed_host: " 203.0.113.7 ", ed_user: "", ed_port: "", ed_sudo: " su ", ed_jump: "j", ed_pem: "-----BEGIN\n" },
      { host: "203.0.113.7", port: 22, username: "root", sudoPassword: " su ", privateKeyPEM: "-----BEGIN\n", jumpHost: "j",
        privateKeyPassphrase: "kp", publicKeyFingerprint: "fp" }],
    ["server_ssh", wrap("serverSSH", { port: 22 }), { ed_port: "2222", ed_user: "deploy" }, { port: 2222, username: "deploy" }],
    // A port the backend will refuse goes as typed; its error comes back as a notice.
    ["server_ssh", wrap("serverSSH", { port: 22 }), { ed_port: "4294967296" }, { port: 4294967296 }],
    ["hosting", wrap("hosting", { ftpPort: 2121, nameservers: ["ns1", "ns2"], panelType: "WHM" }),
      { ed_prov: "Vultr", ed_panel: "", ed_ftpp: " pw " },
      { ftpPort: 2121, nameservers: ["ns1", "ns2"], providerName: "Vultr", panelType: "cPanel", ftpPassword: " pw " }],
    ["database", wrap("database", { engine: "mysql", sslMode: "disable", readOnlyReplicaHost: "r" }),
      { ed_dbeng: "", ed_dbh: "", ed_dbp: "", ed_dbn: "app", ed_dbu: "u" },
      { engine: "postgresql", host: "127.0.0.1", port: 5432, databaseName: "app", username: "u", sslMode: "disable", readOnlyReplicaHost: "r" }],
    ["social_media", wrap("socialMedia", { backupCodes: [{ id: "B", code: "1" }], recoveryEmail: "re" }),
      { ed_plat: "X", ed_handle: "@me", ed_regmail: "m@x", ed_recphone: "+1" },
      { platform: "X", handleOrUsername: "@me", registeredEmail: "m@x", recoveryPhone: "+1", backupCodes: [{ id: "B", code: "1" }], recoveryEmail: "re" }],
    ["api_env", wrap("apiEnv", { webhookSecret: "wh", scopes: "s", envVars: [{ id: "E1", key: "K", value: "v", isSecret: false }] }),
      { ed_apiprov: "Stripe", ed_apienv: "", ed_apipk: "pk", ed_apisk: " sk ", ed_envlines: "K=w\r\nN=1" },
      { provider: "Stripe", environment: "prod", publicKey: "pk", secretKey: " sk ", webhookSecret: "wh", scopes: "s",
        envVars: [{ id: "E1", key: "K", value: "w", isSecret: false }, { id: "UUID-1", key: "N", value: "1", isSecret: true }] }],
    ["bank_card", wrap("bankCard", {}), { ed_bank: "B", ed_holder: "H", ed_cardnum: " 4111 ", ed_exp: "12/29", ed_cvv: " 1", ed_pin: "2 " },
      { bankName: "B", cardholderName: "H", cardNumber: "4111", expiryMonthYear: "12/29", cvv: " 1", atmPIN: "2 " }],
    ["crypto_wallet", wrap("cryptoWallet", {}), { ed_cwnet: "N", ed_cwaddr: "0x", ed_cwseed: " a  b\nc ", ed_cw25: " p", ed_cwpk: "k " },
      { networkOrWalletName: "N", publicAddress: "0x", seedWords: ["a", "b", "c"], passphrase25thWord: " p", rawPrivateKey: "k " }],
    ["identity_doc", wrap("identityDoc", { address: "street" }), { ed_idt: "", ed_idfn: "F", ed_idnum: "9", ed_idd: "1/1/20", ed_ida: "A" },
      { documentType: "CCCD", fullName: "F", documentNumber: "9", issueDate: "1/1/20", issuingAuthority: "A", address: "street" }],
    ["wifi", wrap("wifi", { isHidden: true }), { ed_ssid: "Home", ed_wsec: "", ed_rurl: "http://r", ed_rpass: " r " },
      { ssid: "Home", securityType: "WPA", isHidden: true, routerAdminURL: "http://r", routerAdminPassword: " r " }],
    ["software_license", wrap("softwareLicense", { maxActivations: 5, vendorName: "V" }),
      { ed_swn: "Ed", ed_swv: "2", ed_swe: "e", ed_swk: "K" },
      { softwareName: "Ed", version: "2", licensedToEmail: "e", licenseKey: "K", maxActivations: 5, vendorName: "V" }],
  ];
  for (const [category, details, inputs, expected] of cases) {
    const draft = draftOf(category, details);
    const { summary, secret } = save(draft, { ed_category: category, ...inputs });
    const [variant] = Object.keys(secret.details);
    assert.equal(variant, Object.keys(details)[0], category);
    for (const [key, value] of Object.entries(expected)) {
      assert.deepEqual(secret.details[variant]._0[key], value, category + "." + key);
    }
    assert.deepEqual(summary.tags, ["t"], category);
    assert.deepEqual(secret.customFields, [{ id: "C" }], category);
    assert.deepEqual(secret.passwordHistory, [{ id: "H" }], category);
  }
  const note = save(draftOf("secure_note", { secureNote: {} }), { ed_category: "secure_note" });
  assert.deepEqual(note.secret.details, { secureNote: {} });
});

test("the save mapping's common fields: secrets as typed, the rest trimmed, empty as null", () => {
  const draft = draftOf("api_env", wrap("apiEnv", {}), { projectSlug: "old-slug", folder: "F" });
  const { summary, secret } = save(draft, {
    ed_category: "", ed_title: "  T  ", ed_password: "  pw  ", ed_totp: "  ", ed_url: " https://x ", ed_folder: "  ",
    ed_notes: " n\n", ed_fav: true, ed_stepup: false, ed_slug: "",
  });
  assert.equal(summary.category, "api_env");
  assert.equal(summary.title, "T");
  assert.equal(summary.primaryURL, "https://x");
  assert.equal(summary.folder, null);
  assert.equal(summary.projectSlug, null);
  assert.equal(summary.isFavorite, true);
  assert.equal(summary.revision, 3);
  assert.equal(secret.password, "  pw  ");
  assert.equal(secret.totpSecret, null);
  assert.equal(secret.notes, " n\n");
});

test("a category change takes the new category's defaults, not the stored record", () => {
  const draft = draftOf("hosting", wrap("hosting", { ftpPort: 2121, nameservers: ["ns1"] }));
  const away = save(draft, { ed_category: "login", ed_username: "u" });
  assert.deepEqual(away.secret.details, wrap("login", { username: "u", additionalURLs: [] }));
  const back = save({ summary: away.summary, secret: away.secret }, { ed_category: "hosting" });
  assert.equal(back.secret.details.hosting._0.ftpPort, 21);
  assert.deepEqual(back.secret.details.hosting._0.nameservers, []);
});

test("links change only when another target is chosen", () => {
  const links = [
    { id: "L1", targetItemID: "T1", relation: "billing", note: "n" },
    { id: "L2", targetItemID: "T2", relation: "registered_email", note: "" },
  ];
  const draft = draftOf("login", wrap("login", {}), { links });
  assert.deepEqual(save(draft, { ed_linkTarget: "" }).summary.links, links);
  assert.deepEqual(save(draft, { ed_linkTarget: "T1" }).summary.links, links);
  assert.deepEqual(save(draft, { ed_linkTarget: "T2" }).summary.links,
    [{ id: "UUID-1", targetItemID: "T2", relation: "registered_email", note: "" }]);
  assert.deepEqual(save(draftOf("login", wrap("login", {})), { ed_linkTarget: "T9" }).summary.links,
    [{ id: "UUID-1", targetItemID: "T9", relation: "registered_email", note: "" }]);
});
