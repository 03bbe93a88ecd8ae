// Script of the main page: the bridge wrappers, the page's data tables, pure helpers and
// the controller `App`, which routes between the auth screen and the workspace.
//
// Contents, in order:
//   1. Bridge wrappers          invoke, listen, errorText
//   2. Data tables              CATEGORIES, QUICK_LOGIN_CATEGORIES, CATEGORY_VARIANTS,
//                               PRIMARY_USER_FIELDS, CARD_ROWS, EDITOR_FIELDS,
//                               DEFAULT_DETAILS, SETTINGS_LOCALES, AUTO_LOCK_CHOICES
//   3. Pure helpers (no DOM)    unwrapDetails, extractPrimaryUser, primaryUserRow,
//                               cardRows, parseEnvLines, splitSeedWords,
//                               browserPickerChoice, attachmentSizeText,
//                               defaultDetailsForCategory, buildSaveRecords
//   4. App: frame               escaping, notices, modal, eye, start-up and routing
//   5. App: list                sidebar, search, rows, selection, TOTP ticker, actions
//   6. App: item view           renderDetailPane and its cards
//   7. App: editor              working copy, form, save, item and attachment operations
//   8. App: auth screen         create, unlock, vault and keyfile choice, language
//   9. App: tool dialogs        import hub, generator, security audit, handover card
//  10. App: settings            preferences, merge, backups, quick unlock, recovery kit,
//                               decoy password, recovery from two shares

// ===== 1. Bridge wrappers =====

const BRIDGE_UNAVAILABLE = "The IPC bridge to the Korvala backend is unavailable.";

function shellBridge() {
  return typeof window !== "undefined" ? window.__KORVALA__ : undefined;
}

// Calls a backend command: resolves with its JSON result, rejects with its error text.
function invoke(command, args) {
  const bridge = shellBridge();
  if (!bridge || !bridge.core) return Promise.reject(new Error(BRIDGE_UNAVAILABLE));
  return bridge.core.invoke(command, args);
}

// Subscribes to a backend event; resolves to a function that ends the subscription.
function listen(eventName, handler) {
  const bridge = shellBridge();
  if (!bridge || !bridge.event) return Promise.resolve(() => {});
  return bridge.event.listen(eventName, handler);
}

// The text to show for a failure: the backend's error text as it was written.
function errorText(error) {
  if (error instanceof Error) return error.message;
  return String(error);
}

// ===== 2. Data tables =====

const CATEGORIES = [
  { id: "login", icon: "🌐" },
  { id: "hosting", icon: "🖥" },
  { id: "server_ssh", icon: "⌨" },
  { id: "database", icon: "🗄" },
  { id: "social_media", icon: "👥" },
  { id: "api_env", icon: "🧩" },
  { id: "bank_card", icon: "💳" },
  { id: "crypto_wallet", icon: "🪙" },
  { id: "identity_doc", icon: "🪪" },
  { id: "wifi", icon: "📶" },
  { id: "software_license", icon: "🔑" },
  { id: "secure_note", icon: "📝" },
];

// Categories whose rows offer the one-click login button (any item with a URL does too).
const QUICK_LOGIN_CATEGORIES = ["login", "hosting", "social_media", "server_ssh", "database", "wifi"];

// Categories whose new items ask for the step-up check.
const STEP_UP_CATEGORIES = ["bank_card", "crypto_wallet", "identity_doc"];

// Category id -> the details variant its items carry.
const CATEGORY_VARIANTS = {
  login: "login",
  hosting: "hosting",
  server_ssh: "serverSSH",
  database: "database",
  social_media: "socialMedia",
  api_env: "apiEnv",
  bank_card: "bankCard",
  crypto_wallet: "cryptoWallet",
  identity_doc: "identityDoc",
  wifi: "wifi",
  software_license: "softwareLicense",
  secure_note: "secureNote",
};

// The account shown as the user, per variant: the first non-empty field. Card and
// document numbers are as sensitive here as in their card, so they are masked too.
const PRIMARY_USER_FIELDS = {
  login: { fields: ["username"] },
  hosting: { fields: ["panelUsername"] },
  serverSSH: { fields: ["username"] },
  database: { fields: ["username"] },
  socialMedia: { fields: ["handleOrUsername", "registeredEmail"] },
  apiEnv: { fields: ["publicKey"] },
  bankCard: { fields: ["cardNumber"], masked: true },
  cryptoWallet: { fields: ["publicAddress"] },
  identityDoc: { fields: ["documentNumber"], masked: true },
  wifi: { fields: ["ssid"] },
  softwareLicense: { fields: ["licensedToEmail"] },
};

const asText = (value) => (typeof value === "string" ? value : value === null || value === undefined ? "" : String(value));
const portOr = (value, fallback) => (Number(value) > 0 ? String(value) : String(fallback));

// Rows of the category card per variant: [label, value, masked]. Composite values keep
// their separators, so those rows show even when their fields are empty.
const CARD_ROWS = {
  serverSSH: (d) => [
    ["Host / IP", asText(d.host) + ":" + portOr(d.port, 22), false],
    ["Jump Host", asText(d.jumpHost), false],
    ["Sudo Password", asText(d.sudoPassword), true],
    ["SSH Private Key (.pem)", asText(d.privateKeyPEM), true],
  ],
  hosting: (d) => [
    ["Provider / Panel", asText(d.providerName) + " · " + asText(d.panelType), false],
    ["Server IP", asText(d.serverIP), false],
    ["FTP Host", d.ftpHost ? asText(d.ftpHost) + ":" + portOr(d.ftpPort, 21) : "", false],
    ["FTP User", asText(d.ftpUsername), false],
    ["FTP Password", asText(d.ftpPassword), true],
  ],
  database: (d) => [
    ["Engine", asText(d.engine).toUpperCase(), false],
    ["Host : Port", asText(d.host) + ":" + portOr(d.port, 5432), false],
    ["Database Name", asText(d.databaseName), false],
    ["SSL Mode", asText(d.sslMode), false],
  ],
  socialMedia: (d) => [
    ["Platform", asText(d.platform), false],
    ["Registered Email", asText(d.registeredEmail), false],
    ["Recovery Email", asText(d.recoveryEmail), false],
    ["Recovery Phone", asText(d.recoveryPhone), false],
  ],
  apiEnv: (d) => [
    ["Provider / Env", asText(d.provider) + " [" + (asText(d.environment) || "prod").toUpperCase() + "]", false],
    ["Secret Key", asText(d.secretKey), true],
    ["Webhook Secret", asText(d.webhookSecret), true],
    ...(Array.isArray(d.envVars) ? d.envVars : []).map((pair) => [asText(pair.key), asText(pair.value), !!pair.isSecret]),
  ],
  bankCard: (d) => [
    ["Bank", asText(d.bankName), false],
    ["Cardholder", asText(d.cardholderName), false],
    ["Card Number", asText(d.cardNumber), true],
    ["Expiry (MM/YY)", asText(d.expiryMonthYear), false],
    ["CVV", asText(d.cvv), true],
    ["ATM PIN", asText(d.atmPIN), true],
  ],
  cryptoWallet: (d) => [
    ["Network / Wallet", asText(d.networkOrWalletName), false],
    ["Public Address", asText(d.publicAddress), false],
    ["25th Passphrase", asText(d.passphrase25thWord), true],
    ["Private Key", asText(d.rawPrivateKey), true],
  ],
  identityDoc: (d) => [
    ["Document Type", asText(d.documentType), false],
    ["Full Name", asText(d.fullName), false],
    ["Document Number", asText(d.documentNumber), true],
    ["Issue Date", asText(d.issueDate), false],
    ["Authority", asText(d.issuingAuthority), false],
  ],
  wifi: (d) => [
    ["SSID", asText(d.ssid), false],
    ["Security", asText(d.securityType), false],
    ["Router Admin URL", asText(d.routerAdminURL), false],
    ["Router Admin Pass", asText(d.routerAdminPassword), true],
  ],
  softwareLicense: (d) => [
    ["Software", asText(d.softwareName) + " " + asText(d.version), false],
    ["License Key", asText(d.licenseKey), true],
    ["Licensed Email", asText(d.licensedToEmail), false],
  ],
};

const DATABASE_ENGINES = ["postgresql", "mysql", "mongodb", "redis", "mariadb", "sqlserver"];

// The editor's own fields per category, one entry per form line. Each input names the
// details field it shows and fills, so the form is drawn and read back from one table:
//   kind      text | password | number | textarea | select
//   read      trim (default) | exact (secrets, as typed) | port | env | seed
//   fallback  shown when the stored value is empty, and saved when the input is
//   summary   the field lives in the summary, not the details
const EDITOR_FIELDS = {
  login: [
    { labelKey: "lblUsername", inputs: [{ id: "ed_username", key: "username", placeholder: "name@example.com" }] },
  ],
  server_ssh: [
    { label: "Host / IPv4 / IPv6", inputs: [{ id: "ed_host", key: "host", placeholder: "203.0.113.10" }] },
    { label: "SSH Port & User", inputs: [
      { id: "ed_user", key: "username", fallback: "root", placeholder: "root" },
      { id: "ed_port", key: "port", kind: "number", read: "port", fallback: 22 },
    ] },
    { label: "Sudo Password", inputs: [{ id: "ed_sudo", key: "sudoPassword", kind: "password", read: "exact" }] },
    { label: "ProxyJump (user@bastion:22)", inputs: [{ id: "ed_jump", key: "jumpHost" }] },
    { label: "SSH Private Key (.pem / OpenSSH — loaded strictly in RAM)", inputs: [
      { id: "ed_pem", key: "privateKeyPEM", kind: "textarea", rows: 3, mono: true, read: "exact" },
    ] },
  ],
  hosting: [
    { label: "Provider (Cloudflare, Azdigi, Vultr...)", inputs: [{ id: "ed_prov", key: "providerName" }] },
    { label: "Panel Type (cPanel, WHM, DirectAdmin, Cloudflare)", inputs: [{ id: "ed_panel", key: "panelType", fallback: "cPanel" }] },
    { label: "Panel Username", inputs: [{ id: "ed_puser", key: "panelUsername" }] },
    { label: "Server IP", inputs: [{ id: "ed_sip", key: "serverIP" }] },
    { label: "FTP Host & User", inputs: [
      { id: "ed_ftph", key: "ftpHost", placeholder: "ftp.example.com" },
      { id: "ed_ftpu", key: "ftpUsername", placeholder: "ftp_user" },
    ] },
    { label: "FTP Password", inputs: [{ id: "ed_ftpp", key: "ftpPassword", kind: "password", read: "exact" }] },
  ],
  database: [
    { label: "Database Engine", inputs: [{ id: "ed_dbeng", key: "engine", kind: "select", options: DATABASE_ENGINES, fallback: "postgresql" }] },
    { label: "Host & Port", inputs: [
      { id: "ed_dbh", key: "host", fallback: "127.0.0.1" },
      { id: "ed_dbp", key: "port", kind: "number", read: "port", fallback: 5432 },
    ] },
    { label: "Database Name", inputs: [{ id: "ed_dbn", key: "databaseName" }] },
    { label: "DB Username", inputs: [{ id: "ed_dbu", key: "username" }] },
  ],
  social_media: [
    { label: "Platform (Google, Facebook, TikTok, Zalo, X...)", inputs: [{ id: "ed_plat", key: "platform" }] },
    { label: "Handle / Username", inputs: [{ id: "ed_handle", key: "handleOrUsername" }] },
    { label: "Registered Email", inputs: [{ id: "ed_regmail", key: "registeredEmail" }] },
    { label: "Recovery Phone / Email", inputs: [{ id: "ed_recphone", key: "recoveryPhone" }] },
  ],
  api_env: [
    { label: "Provider & Environment", inputs: [
      { id: "ed_apiprov", key: "provider", placeholder: "OpenAI / Stripe / AWS" },
      { id: "ed_apienv", key: "environment", fallback: "prod" },
    ] },
    { label: "Project Slug (for korvi.exe run --project)", inputs: [
      { id: "ed_slug", key: "projectSlug", summary: true, placeholder: "korva-web" },
    ] },
    { label: "Public Key / Client ID", inputs: [{ id: "ed_apipk", key: "publicKey" }] },
    { label: "Secret Key", inputs: [{ id: "ed_apisk", key: "secretKey", kind: "password", read: "exact" }] },
    { label: ".env Key=Value Lines (Injected in RAM by korvi.exe)", inputs: [
      { id: "ed_envlines", key: "envVars", kind: "textarea", rows: 4, mono: true, read: "env",
        placeholder: "DATABASE_URL=postgres://user:pass@localhost:5432/app\nMAIL_API_KEY=key-xxxxxxxx" },
    ] },
  ],
  bank_card: [
    { label: "Bank Name", inputs: [{ id: "ed_bank", key: "bankName" }] },
    { label: "Cardholder Name", inputs: [{ id: "ed_holder", key: "cardholderName" }] },
    { label: "Card Number", inputs: [{ id: "ed_cardnum", key: "cardNumber" }] },
    { label: "MM/YY · CVV · ATM PIN", inputs: [
      { id: "ed_exp", key: "expiryMonthYear", placeholder: "12/29" },
      { id: "ed_cvv", key: "cvv", kind: "password", read: "exact", placeholder: "CVV" },
      { id: "ed_pin", key: "atmPIN", kind: "password", read: "exact", placeholder: "PIN" },
    ] },
  ],
  crypto_wallet: [
    { label: "Wallet / Network (MetaMask, Ledger, Solana...)", inputs: [{ id: "ed_cwnet", key: "networkOrWalletName" }] },
    { label: "Public Address", inputs: [{ id: "ed_cwaddr", key: "publicAddress" }] },
    { label: "12 / 24 Seed Words (Space-separated)", inputs: [
      { id: "ed_cwseed", key: "seedWords", kind: "textarea", rows: 2, mono: true, read: "seed" },
    ] },
    { label: "25th Word Passphrase", inputs: [{ id: "ed_cw25", key: "passphrase25thWord", kind: "password", read: "exact" }] },
    { label: "Raw Private Key", inputs: [{ id: "ed_cwpk", key: "rawPrivateKey", kind: "password", read: "exact" }] },
  ],
  identity_doc: [
    { label: "Document Type (CCCD, Passport, Tax ID...)", inputs: [{ id: "ed_idt", key: "documentType", fallback: "CCCD" }] },
    { label: "Full Name", inputs: [{ id: "ed_idfn", key: "fullName" }] },
    { label: "Document Number", inputs: [{ id: "ed_idnum", key: "documentNumber" }] },
    { label: "Issue Date & Authority", inputs: [
      { id: "ed_idd", key: "issueDate", placeholder: "DD/MM/YYYY" },
      { id: "ed_ida", key: "issuingAuthority" },
    ] },
  ],
  wifi: [
    { label: "Wi-Fi SSID", inputs: [{ id: "ed_ssid", key: "ssid" }] },
    { label: "Security (WPA, WEP, nopass)", inputs: [{ id: "ed_wsec", key: "securityType", fallback: "WPA" }] },
    { label: "Router Admin URL", inputs: [{ id: "ed_rurl", key: "routerAdminURL", placeholder: "http://192.168.1.1" }] },
    { label: "Router Admin Password", inputs: [{ id: "ed_rpass", key: "routerAdminPassword", kind: "password", read: "exact" }] },
  ],
  software_license: [
    { label: "Software Name & Version", inputs: [
      { id: "ed_swn", key: "softwareName" },
      { id: "ed_swv", key: "version", placeholder: "v1.0" },
    ] },
    { label: "Licensed Email", inputs: [{ id: "ed_swe", key: "licensedToEmail" }] },
    { label: "License / Product Key", inputs: [{ id: "ed_swk", key: "licenseKey" }] },
  ],
  secure_note: [],
};

// Default details per category, the fields not named being empty texts.
const DEFAULT_DETAILS = {
  login: { login: { username: "", additionalURLs: [] } },
  hosting: { hosting: { providerName: "", panelType: "cPanel", panelUsername: "", serverIP: "", nameservers: [],
    ftpHost: "", ftpPort: 21, ftpUsername: "", ftpPassword: "" } },
  server_ssh: { serverSSH: { host: "", port: 22, username: "root", sudoPassword: "", privateKeyPEM: "",
    privateKeyPassphrase: "", publicKeyFingerprint: "", jumpHost: "" } },
  database: { database: { engine: "postgresql", host: "127.0.0.1", port: 5432, databaseName: "", username: "",
    sslMode: "require", readOnlyReplicaHost: "" } },
  social_media: { socialMedia: { platform: "", handleOrUsername: "", registeredEmail: "", recoveryEmail: "",
    recoveryPhone: "", backupCodes: [], securityQuestions: "", oauthProvidersNote: "" } },
  api_env: { apiEnv: { provider: "", environment: "prod", publicKey: "", secretKey: "", webhookSecret: "",
    scopes: "", envVars: [] } },
  bank_card: { bankCard: { cardholderName: "", cardNumber: "", expiryMonthYear: "", cvv: "", atmPIN: "", bankName: "" } },
  crypto_wallet: { cryptoWallet: { networkOrWalletName: "", publicAddress: "", seedWords: [],
    passphrase25thWord: "", rawPrivateKey: "" } },
  identity_doc: { identityDoc: { documentType: "CCCD", fullName: "", documentNumber: "", issueDate: "",
    issuingAuthority: "", address: "" } },
  wifi: { wifi: { ssid: "", securityType: "WPA", isHidden: false, routerAdminURL: "", routerAdminPassword: "" } },
  software_license: { softwareLicense: { softwareName: "", version: "", licenseKey: "", licensedToEmail: "",
    maxActivations: 1, vendorName: "" } },
};

// The inputs the editor shows for every category, and those read as typed.
const EDITOR_COMMON_INPUTS = ["ed_category", "ed_title", "ed_password", "ed_totp", "ed_url", "ed_folder",
  "ed_linkTarget", "ed_notes"];
const EDITOR_CHECKBOXES = ["ed_fav", "ed_stepup"];

// The settings' language and auto-lock choices, in the order the selects offer them.
const SETTINGS_LOCALES = [
  ["vi", "Tiếng Việt"], ["en", "English"], ["de", "Deutsch"], ["fr", "Français"], ["es", "Español"],
  ["pt", "Português"], ["ja", "日本語"],
];
const AUTO_LOCK_CHOICES = [1, 3, 5, 15, 30, 60];

// ===== 3. Pure helpers (no DOM) =====

const deepCopy = (value) => JSON.parse(JSON.stringify(value));

// {variant, data}: the first key of the wrapped details and its "_0" record (empty when
// the variant carries none, as a secure note).
function unwrapDetails(details) {
  if (!details || typeof details !== "object") return { variant: "", data: {} };
  const variant = Object.keys(details)[0] || "";
  const inner = variant ? details[variant] : null;
  const data = inner && typeof inner === "object" && inner._0 && typeof inner._0 === "object" ? inner._0 : {};
  return { variant, data };
}

// {value, masked}: the account shown as the user of an item.
function primaryUserRow(details) {
  const { variant, data } = unwrapDetails(details);
  const rule = Object.prototype.hasOwnProperty.call(PRIMARY_USER_FIELDS, variant) ? PRIMARY_USER_FIELDS[variant] : null;
  if (!rule) return { value: "", masked: false };
  for (const field of rule.fields) {
    const value = asText(data[field]);
    if (value) return { value, masked: !!rule.masked };
  }
  return { value: "", masked: !!rule.masked };
}

function extractPrimaryUser(details) {
  return primaryUserRow(details).value;
}

// [label, value, masked] rows of the category card; empty for login and notes.
function cardRows(details) {
  const { variant, data } = unwrapDetails(details);
  return Object.prototype.hasOwnProperty.call(CARD_ROWS, variant) ? CARD_ROWS[variant](data) : [];
}

// The .env text as pairs. A line whose key matches a stored pair (each stored pair at
// most once, first come) keeps that pair's id and secrecy; other lines are new secrets.
function parseEnvLines(envText, storedPairs, newId) {
  const stored = Array.isArray(storedPairs) ? storedPairs : [];
  const used = new Set();
  const pairs = [];
  for (const rawLine of asText(envText).split("\n")) {
    const line = rawLine.trim();
    if (!line || line.startsWith("#")) continue;
    const at = line.indexOf("=");
    if (at < 0) continue;
    const key = line.slice(0, at).trim();
    const value = line.slice(at + 1).trim();
    const match = stored.findIndex((pair, index) => !used.has(index) && pair && pair.key === key);
    if (match >= 0) {
      used.add(match);
      pairs.push({ id: stored[match].id, key, value, isSecret: !!stored[match].isSecret });
    } else {
      pairs.push({ id: newId(), key, value, isSecret: true });
    }
  }
  return pairs;
}

function splitSeedWords(seedText) {
  return asText(seedText).trim().split(/\s+/).filter((word) => word !== "");
}

// What a browser picker entry starts: null for the empty entry, else {browserId, incognito}.
function browserPickerChoice(value) {
  const chosen = asText(value);
  if (!chosen) return null;
  if (chosen === "incognito") return { browserId: null, incognito: true };
  if (chosen.startsWith("incog:")) return { browserId: chosen.slice("incog:".length), incognito: true };
  return { browserId: chosen, incognito: false };
}

function attachmentSizeText(byteSize) {
  return (Number(byteSize || 0) / 1024).toFixed(1) + " KB";
}

function defaultDetailsForCategory(category) {
  if (category === "secure_note") return { secureNote: {} };
  const found = Object.prototype.hasOwnProperty.call(DEFAULT_DETAILS, category) ? DEFAULT_DETAILS[category] : DEFAULT_DETAILS.login;
  const variant = Object.keys(found)[0];
  return { [variant]: { _0: deepCopy(found[variant]) } };
}

function variantOfCategory(category) {
  return Object.prototype.hasOwnProperty.call(CATEGORY_VARIANTS, category) ? CATEGORY_VARIANTS[category] : "login";
}

function editorFieldsOf(category) {
  return Object.prototype.hasOwnProperty.call(EDITOR_FIELDS, category) ? EDITOR_FIELDS[category] : EDITOR_FIELDS.login;
}

// The value an editor input shows for a stored record.
function editorShownValue(input, record, summary) {
  const stored = input.summary ? summary[input.key] : record[input.key];
  if (input.read === "env") {
    return (Array.isArray(stored) ? stored : []).map((pair) => asText(pair.key) + "=" + asText(pair.value)).join("\n");
  }
  if (input.read === "seed") return (Array.isArray(stored) ? stored : []).join(" ");
  if (input.read === "port") return Number(stored) > 0 ? String(stored) : String(input.fallback);
  const shown = asText(stored);
  return shown === "" && input.fallback !== undefined ? String(input.fallback) : shown;
}

// What the page makes of a text drawn into an input or a text area: its parser turns
// CR LF and a lone CR into LF, and a one-line input drops line feeds.
function shownByPage(tagName, text) {
  const lines = text.replace(/\r\n?/g, "\n");
  return tagName === "INPUT" ? lines.replace(/\n/g, "") : lines;
}

// Reads one editor input back into the record's field.
function editorReadValue(input, raw, record, newId) {
  const typed = asText(raw);
  switch (input.read) {
    case "exact":
      return typed;
    case "port": {
      const trimmed = typed.trim();
      if (trimmed === "") return input.fallback;
      const port = parseInt(trimmed, 10);
      return Number.isNaN(port) ? input.fallback : port;
    }
    case "env":
      return parseEnvLines(typed, record.envVars, newId);
    case "seed":
      return splitSeedWords(typed);
    default: {
      const trimmed = typed.trim();
      return trimmed === "" && input.fallback !== undefined ? input.fallback : trimmed;
    }
  }
}

// The save mapping: the working copy and the editor's input values (id -> text, or
// boolean for the checkboxes; a missing id reads as empty) -> {summary, secret}. Fields
// the form does not show keep the working copy's values.
function buildSaveRecords(draftSum, draftSec, inputs, newId) {
  const read = (id) => asText(inputs[id]);
  const summary = deepCopy(draftSum);
  const secret = deepCopy(draftSec);
  summary.category = read("ed_category") || draftSum.category;
  summary.title = read("ed_title").trim();
  summary.primaryURL = read("ed_url").trim() || null;
  summary.folder = read("ed_folder").trim() || null;
  summary.isFavorite = !!inputs.ed_fav;
  summary.requiresStepUpAuth = !!inputs.ed_stepup;

  // Only a chosen target other than the stored first one replaces the links, so a save
  // without a change keeps every stored link.
  const target = read("ed_linkTarget");
  const links = Array.isArray(summary.links) ? summary.links : [];
  const firstTarget = links.length > 0 && links[0] ? links[0].targetItemID : "";
  if (target && target !== firstTarget) {
    summary.links = [{ id: newId(), targetItemID: target, relation: "registered_email", note: "" }];
  }

  secret.password = read("ed_password");
  secret.totpSecret = read("ed_totp").trim() || null;
  secret.notes = read("ed_notes");

  const variant = variantOfCategory(summary.category);
  if (variant === "secureNote") {
    secret.details = { secureNote: {} };
    return { summary, secret };
  }
  const stored = unwrapDetails(draftSec.details);
  const record = stored.variant === variant
    ? deepCopy(stored.data)
    : unwrapDetails(defaultDetailsForCategory(summary.category)).data;
  for (const line of editorFieldsOf(summary.category)) {
    for (const input of line.inputs) {
      const value = editorReadValue(input, inputs[input.id], record, newId);
      if (input.summary) summary[input.key] = value === "" ? null : value;
      else record[input.key] = value;
    }
  }
  secret.details = { [variant]: { _0: record } };
  return { summary, secret };
}

function newUpperUuid() {
  return crypto.randomUUID().toUpperCase();
}

const HTML_ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
const SCRIPT_STRING_ESCAPES = {
  "\\": "\\\\",
  "'": "\\'",
  '"': '\\"',
  "\n": "\\n",
  "\r": "\\r",
  "\u2028": "\\u2028",
  "\u2029": "\\u2029",
};

const MASK = "••••••••••••••";
// Rows of the item list have one fixed height, so the list draws only the rows in and
// near view and keeps the full scroll height with padding.
const ROW_HEIGHT = 50;
const ROW_OVERSCAN = 12;

// ===== 4. App: frame =====
// Calls get_session_bootstrap and lock_vault_cmd. Owns boot, locale, the modal and the
// screen routing; the lock reset clears what every workspace section holds.

const App = {
  boot: null,
  locale: "vi",
  currentScope: "all",
  items: [],
  allMeta: null,
  selectedId: null,
  selectedFull: null,
  editingMode: false,
  totpTimer: null,
  // Which screen the last routing showed ("auth", "workspace" or null before the first),
  // and which screen opened the modal that is up.
  shownScreen: null,
  modalOwner: null,
  authBusy: false,
  // The editor's working copy.
  _draftSum: null,
  _draftSec: null,
  _draftIsNew: false,
  // Each editor input's text as drawn (editorInputText).
  _drawnValues: {},
  // One ticker call at a time: ticks while a modal dialog holds the backend would
  // otherwise queue up and run in a burst.
  _totpInFlight: false,
  _rowSeq: 0,

  esc(value) {
    if (value === null || value === undefined) return "";
    return String(value).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
  },

  escArg(value) {
    if (value === null || value === undefined) return "";
    const script = String(value).replace(/[\\'"\n\r\u2028\u2029]/g, (c) => SCRIPT_STRING_ESCAPES[c]);
    return this.esc(script);
  },

  tr(key) {
    return krvTranslate(this.locale, key);
  },

  applyStaticTranslations() {
    document.querySelectorAll("[data-i18n]").forEach((el) => {
      el.textContent = this.tr(el.getAttribute("data-i18n"));
    });
    document.querySelectorAll("[data-i18n-placeholder]").forEach((el) => {
      el.placeholder = this.tr(el.getAttribute("data-i18n-placeholder"));
    });
  },

  toast(message, kind = "info") {
    const container = document.getElementById("toastContainer");
    if (!container) return;
    const note = document.createElement("div");
    note.className = "toast " + kind;
    note.textContent = String(message);
    container.appendChild(note);
    setTimeout(() => {
      note.classList.add("fading");
      setTimeout(() => note.remove(), 260);
    }, 3200);
  },

  openModal(markup) {
    document.getElementById("modalContent").innerHTML = markup;
    document.getElementById("modalBackdrop").classList.add("open");
    this.modalOwner = this.shownScreen === "workspace" ? "workspace" : "auth";
  },

  closeModal() {
    document.getElementById("modalBackdrop").classList.remove("open");
    this.modalOwner = null;
  },

  isModalOpen() {
    return document.getElementById("modalBackdrop").classList.contains("open");
  },

  toggleInputEye(inputId, button) {
    const input = document.getElementById(inputId);
    if (!input) return;
    const reveal = input.type === "password";
    input.type = reveal ? "text" : "password";
    if (button) button.textContent = reveal ? "🙈" : "👁";
  },

  catIcon(categoryId) {
    const found = CATEGORIES.find((c) => c.id === categoryId);
    return found ? found.icon : "🔐";
  },

  async init() {
    window.addEventListener("keydown", (event) => this.onKeyDown(event));
    listen("vault-locked", () => this.refreshBootstrap().catch(() => {})).catch(() => {});
    listen("focus-quick-search", () => this.focusQuickSearch()).catch(() => {});
    listen("auto-import-completed", (event) => this.onAutoImportCompleted(event)).catch(() => {});
    const master = document.getElementById("authMasterPwd");
    if (master) {
      master.addEventListener("keydown", (event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          this.submitAuth();
        }
      });
    }
    const rows = document.getElementById("itemsListContainer");
    const listPane = rows ? rows.parentElement : null;
    if (listPane) listPane.addEventListener("scroll", () => this.onListScroll(), { passive: true });
    try {
      await this.refreshBootstrap();
    } catch (e) {
      // The page stays on the static auth card.
    }
  },

  onKeyDown(event) {
    const key = typeof event.key === "string" ? event.key.toLowerCase() : "";
    if ((event.ctrlKey || event.metaKey) && key === "f") {
      if (this.shownScreen === "workspace") {
        event.preventDefault();
        this.focusQuickSearch();
      }
      return;
    }
    if (event.key === "Escape") {
      if (this.isModalOpen()) {
        this.closeModal();
      } else if (document.activeElement && document.activeElement.id === "quickSearchInput") {
        this.clearSearch();
      }
    }
  },

  focusQuickSearch() {
    const input = document.getElementById("quickSearchInput");
    if (!input) return;
    input.focus();
    input.select();
  },

  onAutoImportCompleted(event) {
    const report = (event && event.payload) || {};
    const tail = report.sourceFileShredded ? "CSV shredded ✓" : "done";
    this.toast(
      "⚡ Auto-Imported " + report.insertedNewCount + " new, " + report.updatedExistingCount +
        " updated (" + tail + ")",
      "success",
    );
    this.closeModal();
    this.refreshList();
  },

  async refreshBootstrap() {
    const boot = await invoke("get_session_bootstrap");
    this.boot = boot;
    this.locale = boot.locale ? boot.locale : "vi";
    const select = document.getElementById("authLocaleSelect");
    if (select) select.value = this.locale;
    this.applyStaticTranslations();

    if (boot.isUnlocked) {
      // Coming from the auth screen (or a locked session): nothing of an earlier
      // session may show in the new one, least of all in a decoy partition.
      if (this.shownScreen !== "workspace") this.resetWorkspaceState();
      document.getElementById("authScreen").style.display = "none";
      document.getElementById("workspaceScreen").style.display = "flex";
      this.shownScreen = "workspace";
      await this.refreshList();
      this.startTotpTicker();
    } else {
      this.stopTotpTicker();
      if (this.shownScreen === "workspace") this.resetWorkspaceState();
      this.selectedId = null;
      this.selectedFull = null;
      document.getElementById("workspaceScreen").style.display = "none";
      document.getElementById("authScreen").style.display = "flex";
      this.shownScreen = "auth";
      this.renderAuthState();
    }
  },

  // Forgets what the workspace showed: editor and working copy, selection and detail
  // pane, rows and counts, and a modal the workspace opened (a delete question, a
  // generated secret). Scope, search text and sort order are kept for the next unlock.
  resetWorkspaceState() {
    this.editingMode = false;
    this._draftSum = null;
    this._draftSec = null;
    this._drawnValues = {};
    this._draftIsNew = false;
    this.selectedId = null;
    this.selectedFull = null;
    this.items = [];
    this.allMeta = null;
    for (const id of ["sidebarNav", "itemsListContainer", "detailPane"]) {
      const el = document.getElementById(id);
      if (el) el.innerHTML = "";
    }
    const badge = document.getElementById("currentListCountBadge");
    if (badge) badge.textContent = "0";
    const rescue = document.getElementById("crossCategoryRescueBox");
    if (rescue) {
      rescue.style.display = "none";
      rescue.innerHTML = "";
    }
    this._lastShamirHtml = null;
    if (this.modalOwner === "workspace") {
      this.closeModal();
      document.getElementById("modalContent").innerHTML = "";
    }
  },

  async lockVault() {
    try {
      await invoke("lock_vault_cmd");
      await this.refreshBootstrap();
    } catch (e) {
      // The "vault-locked" event routes the page all the same.
    }
  },

  // ===== 5. App: list =====
  // Calls list_vault_items, get_full_vault_item, copy_concealed_cmd,
  // trigger_one_click_login_cmd, perform_direct_auto_type_cmd. Owns currentScope, items,
  // allMeta, selectedId, selectedFull and the TOTP ticker.

  selectScope(scope) {
    this.currentScope = scope;
    // An unsaved edit is dropped without asking.
    this.editingMode = false;
    this.refreshList();
  },

  scopeDisplayTitle(scope) {
    const title = String(scope);
    if (title === "all") return this.tr("navAll");
    if (title === "favorites") return this.tr("navFavorites");
    if (title === "expiring") return this.tr("navExpiring");
    if (title === "trash") return this.tr("navTrash");
    if (title.startsWith("category:")) return this.tr("cat_" + title.slice("category:".length));
    if (title.startsWith("folder:")) return "📁 " + title.slice("folder:".length);
    if (title.startsWith("tag:")) return "#" + title.slice("tag:".length);
    return this.tr("navAll");
  },

  // The backend filters, searches, sorts and counts; the page only draws its answer.
  async refreshList() {
    try {
      const scope = this.currentScope;
      const searchInput = document.getElementById("quickSearchInput");
      const sortSelect = document.getElementById("sortOrderSelect");
      const meta = await invoke("list_vault_items", {
        scope,
        query: searchInput && searchInput.value ? searchInput.value : "",
        sortOrder: sortSelect && sortSelect.value ? sortSelect.value : "recent",
      });
      this.allMeta = meta;
      this.items = Array.isArray(meta.items) ? meta.items : [];
      const title = document.getElementById("currentScopeTitle");
      if (title) title.textContent = this.scopeDisplayTitle(scope);
      const badge = document.getElementById("currentListCountBadge");
      if (badge) badge.textContent = String(this.items.length);
      this.renderRescueBox();
      this.renderSidebar();
      this.renderItemsList();
      if (this.editingMode) return;
      if (this.selectedId !== null && this.items.some((item) => item.id === this.selectedId)) {
        await this.selectItem(this.selectedId, false);
      } else {
        this.selectedId = null;
        this.selectedFull = null;
        this.renderDetailPane();
      }
    } catch (e) {
      this.toast(errorText(e), "error");
    }
  },

  renderRescueBox() {
    const box = document.getElementById("crossCategoryRescueBox");
    if (!box) return;
    const count = this.allMeta ? Number(this.allMeta.crossCategoryRescueCount) || 0 : 0;
    if (count <= 0) {
      box.style.display = "none";
      box.innerHTML = "";
      return;
    }
    box.innerHTML =
      this.esc(this.tr("rescueFoundPrefix")) + " <b>" + this.esc(count) + "</b> " +
      this.esc(this.tr("rescueFoundSuffix")) + " — " +
      `<a onclick="App.selectScope('all')">${this.esc(this.tr("rescueViewAll"))} →</a>`;
    box.style.display = "";
  },

  renderSidebar() {
    const nav = document.getElementById("sidebarNav");
    if (!nav) return;
    const meta = this.allMeta || {};
    const counts = meta.categoryCounts || {};
    const entry = (scope, icon, label, count) =>
      `<div class="nav-item${scope === this.currentScope ? " active" : ""}" ` +
      `onclick="App.selectScope('${this.escArg(scope)}')">` +
      `<span class="nav-icon">${this.esc(icon)}</span>` +
      `<span class="nav-label">${this.esc(label)}</span>` +
      `<span class="nav-count">${this.esc(count)}</span></div>`;
    const section = (key) => `<div class="nav-section-title">${this.esc(this.tr(key))}</div>`;
    let markup = section("navQuickViews");
    markup += entry("all", "🏛", this.tr("navAll"), meta.totalActiveCount || 0);
    markup += entry("favorites", "⭐", this.tr("navFavorites"), meta.favoritesCount || 0);
    markup += entry("expiring", "⏰", this.tr("navExpiring"), meta.expiringCount || 0);
    markup += entry("trash", "🗑", this.tr("navTrash"), meta.trashedCount || 0);
    markup += section("navCategories");
    for (const category of CATEGORIES) {
      markup += entry("category:" + category.id, category.icon, this.tr("cat_" + category.id),
        counts[category.id] || 0);
    }
    const folders = Array.isArray(meta.folders) ? meta.folders : [];
    if (folders.length > 0) {
      markup += section("navFolders");
      for (const folder of folders) markup += entry("folder:" + folder, "📁", folder, "•");
    }
    nav.innerHTML = markup;
  },

  // The rows in and near view, [start, end), for the list pane's scroll position; a
  // shorter answer than the last one is clamped to its own end.
  visibleRowRange(count) {
    const container = document.getElementById("itemsListContainer");
    const pane = container ? container.parentElement : null;
    const viewHeight = pane && pane.clientHeight > 0 ? pane.clientHeight : 1000;
    const offset = pane ? Math.max(0, (pane.scrollTop || 0) - (container.offsetTop || 0)) : 0;
    const perView = Math.ceil(viewHeight / ROW_HEIGHT);
    let start = Math.max(0, Math.floor(offset / ROW_HEIGHT) - ROW_OVERSCAN);
    start = Math.min(start, Math.max(0, count - perView - ROW_OVERSCAN));
    const end = Math.min(count, start + perView + 2 * ROW_OVERSCAN);
    return [start, end];
  },

  renderItemsList() {
    const container = document.getElementById("itemsListContainer");
    if (!container) return;
    if (this.items.length === 0) {
      this._rowRange = null;
      container.style.paddingTop = "";
      container.style.paddingBottom = "";
      container.innerHTML = '<div class="list-empty">0 items</div>';
      return;
    }
    const [start, end] = this.visibleRowRange(this.items.length);
    this._rowRange = [start, end];
    container.style.paddingTop = start * ROW_HEIGHT + "px";
    container.style.paddingBottom = (this.items.length - end) * ROW_HEIGHT + "px";
    let markup = "";
    for (let i = start; i < end; i++) markup += this.itemRowMarkup(this.items[i]);
    container.innerHTML = markup;
  },

  onListScroll() {
    if (this.items.length === 0) return;
    const [start, end] = this.visibleRowRange(this.items.length);
    if (this._rowRange && this._rowRange[0] === start && this._rowRange[1] === end) return;
    this.renderItemsList();
  },

  itemRowMarkup(item) {
    const id = this.escArg(item.id);
    const selected = item.id === this.selectedId ? " selected" : "";
    const subtitle = item.subtitle ? item.subtitle : this.tr("cat_" + item.category);
    const quickLogin = !item.isTrashed &&
      (QUICK_LOGIN_CATEGORIES.includes(item.category) || !!item.primaryURL);
    let title = this.esc(this.catIcon(item.category)) + " " + this.esc(item.title);
    if (item.isFavorite) title += ' <span class="row-fav">★</span>';
    if (item.requiresStepUpAuth) title += ' <span title="Windows Hello Step-Up">🛡</span>';
    return `<div class="vault-row${selected}" onclick="App.selectItem('${id}', true)">` +
      `<div class="row-main"><div class="row-title">${title}</div>` +
      `<div class="row-sub">${this.esc(subtitle)}</div></div>` +
      (quickLogin
        ? '<button type="button" class="btn row-quick-login" title="1-Click Login" ' +
          `onclick="event.stopPropagation(); App.oneClickLogin('${id}', null, false)">⚡</button>`
        : "") +
      "</div>";
  },

  onSearchInput() {
    const input = document.getElementById("quickSearchInput");
    document.getElementById("btnClearSearch").style.display = input.value ? "" : "none";
    this.refreshList();
  },

  clearSearch() {
    const input = document.getElementById("quickSearchInput");
    input.value = "";
    document.getElementById("btnClearSearch").style.display = "none";
    this.refreshList();
  },

  // Shows an item. Only a user's click asks for the step-up check; when it (or anything
  // else) fails, the selection returns to the item the pane still shows, so the next
  // list refresh cannot re-show the refused item without the check.
  async selectItem(itemId, userClicked) {
    const wasEditing = this.editingMode;
    this.editingMode = false;
    this.selectedId = itemId;
    this.renderItemsList();
    try {
      const full = await invoke("get_full_vault_item", { itemId, verifyStepUp: userClicked === true });
      this.selectedFull = full;
      this.renderDetailPane();
    } catch (e) {
      this.selectedId = this.selectedFull && this.selectedFull.summary ? this.selectedFull.summary.id : null;
      this.editingMode = wasEditing;
      this.renderItemsList();
      this.toast(errorText(e), "error");
    }
  },

  startTotpTicker() {
    this.stopTotpTicker();
    this.totpTimer = setInterval(() => this.totpTick(), 1000);
  },

  stopTotpTicker() {
    if (this.totpTimer !== null) clearInterval(this.totpTimer);
    this.totpTimer = null;
  },

  // Rewrites only the code and the seconds left, so reveals in the pane stay.
  async totpTick() {
    const full = this.selectedFull;
    if (this._totpInFlight || this.editingMode || !full || !full.summary) return;
    if (!full.secret || !full.secret.totpSecret) return;
    const itemId = full.summary.id;
    this._totpInFlight = true;
    try {
      const answer = await invoke("get_full_vault_item", { itemId, verifyStepUp: false });
      const shown = this.selectedFull;
      if (this.editingMode || !shown || !shown.summary || shown.summary.id !== itemId) return;
      shown.totp = answer.totp;
      const code = document.getElementById("liveTotpCode");
      const remaining = document.getElementById("liveTotpRem");
      if (code && answer.totp && answer.totp.code) {
        code.textContent = answer.totp.code;
        if (remaining) remaining.textContent = answer.totp.secondsRemaining + "s";
      }
    } catch (e) {
      // The next tick tries again.
    } finally {
      this._totpInFlight = false;
    }
  },

  async copySecret(value) {
    try {
      await invoke("copy_concealed_cmd", { value: asText(value), ttlSeconds: 15 });
      this.toast(this.tr("copied15sToast"), "success");
      return true;
    } catch (e) {
      this.toast(errorText(e), "error");
      return false;
    }
  },

  async oneClickLogin(itemId, browserId, incognito) {
    try {
      const status = await invoke("trigger_one_click_login_cmd", {
        itemId,
        browserId: browserId === undefined || browserId === null ? null : browserId,
        incognito: !!incognito,
      });
      this.toast(status, "success");
    } catch (e) {
      this.toast(errorText(e), "error");
    }
  },

  async directAutoType(itemId) {
    try {
      const status = await invoke("perform_direct_auto_type_cmd", {
        itemId,
        sequence: "usernameAndPassword",
        pressEnter: true,
      });
      this.toast(status, "success");
    } catch (e) {
      this.toast(errorText(e), "error");
    }
  },

  // The picker returns to its first entry before the login starts, so the same entry
  // can be chosen again at once.
  onBrowserPickerChange(select, itemId) {
    const choice = browserPickerChoice(select.value);
    select.value = "";
    select.selectedIndex = 0;
    if (choice) this.oneClickLogin(itemId, choice.browserId, choice.incognito);
  },

  // ===== 6. App: item view =====
  // Draws selectedFull in the detail pane; its buttons call the list's actions and the
  // editor's item operations. Reveal and copy read the row's raw value from the page.

  renderDetailPane() {
    // The editor owns the pane; callers that leave it clear editingMode first.
    if (this.editingMode) return;
    const pane = document.getElementById("detailPane");
    if (!pane) return;
    const full = this.selectedFull;
    if (!full || !full.summary) {
      pane.innerHTML = '<div class="empty-state">' +
        '<img src="logo.png" alt="" style="width:68px;height:68px;border-radius:16px;opacity:0.85">' +
        "<div>Korvala Zero-Server Vault</div>" +
        `<div>${this.esc(this.tr("emptySelectHint"))}</div></div>`;
      return;
    }
    this._rowSeq = 0;
    pane.innerHTML = this.detailHeaderMarkup(full) + this.credentialsMarkup(full) +
      this.categoryCardMarkup(full) + this.dependencyMarkup(full) + this.attachmentsMarkup(full) +
      this.historyMarkup(full);
  },

  // One value row, or nothing for an empty value. The raw value stays in data-raw.
  kvRow(label, value, masked, suffix) {
    if (typeof value !== "string" || value === "") return "";
    const domId = "secval_" + (suffix ? suffix : "r" + (++this._rowSeq).toString(36));
    const arg = this.escArg(domId);
    return `<div class="kv-row"><span class="kv-label">${this.esc(label)}</span>` +
      `<span class="kv-val selectable" id="${this.esc(domId)}" data-raw="${this.esc(encodeURIComponent(value))}" ` +
      `data-masked="${masked ? "1" : "0"}">${masked ? MASK : this.esc(value)}</span>` +
      (masked ? `<button type="button" class="btn btn-icon" onclick="App.toggleRevealSpan('${arg}')">👁</button>` : "") +
      `<button type="button" class="btn btn-icon" onclick="App.copyFromSpan('${arg}')">${this.esc(this.tr("btnCopy15s"))}</button>` +
      "</div>";
  },

  detailHeaderMarkup(full) {
    const summary = full.summary;
    const secret = full.secret || {};
    const id = this.escArg(summary.id);
    let badges = `<span class="badge">${this.esc(this.catIcon(summary.category))} ${this.esc(this.tr("cat_" + summary.category))}</span>`;
    if (summary.projectSlug) badges += ` <span class="badge">slug: ${this.esc(summary.projectSlug)}</span>`;
    if (asText(secret.password) !== "" && full.passwordStrength) {
      badges += ` <span class="badge">Entropy: ${this.esc(Math.round(Number(full.passwordStrength.entropyBits) || 0))} bits (${this.esc(full.passwordStrength.tier)})</span>`;
    }
    let actions = "";
    const smart = full.smartLogin;
    if (!summary.isTrashed && smart) {
      const label = smart.buttonTitle ? smart.buttonTitle : this.tr("btnOneClickLogin");
      actions += `<button type="button" class="btn btn-gold" onclick="App.oneClickLogin('${id}', null, false)">⚡ ${this.esc(label)}</button>`;
      if (smart.kind === "webLogin") actions += this.browserPickerMarkup(summary.id);
    }
    if (summary.isTrashed) {
      actions += `<button type="button" class="btn btn-success" onclick="App.restoreItem('${id}')">↩ ${this.esc(this.tr("btnRestore"))}</button>` +
        `<button type="button" class="btn btn-danger" onclick="App.deletePermItem('${id}')">🗑 ${this.esc(this.tr("btnDeletePerm"))}</button>`;
    } else {
      actions += `<button type="button" class="btn" onclick="App.directAutoType('${id}')">⌨ ${this.esc(this.tr("btnAutoType"))}</button>` +
        `<button type="button" class="btn" onclick="App.openHandoverModal('${id}')">✉ ${this.esc(this.tr("btnHandoverCard"))}</button>` +
        `<button type="button" class="btn" onclick="App.startEditCurrent()">✎ ${this.esc(this.tr("btnEdit"))}</button>` +
        `<button type="button" class="btn btn-danger" onclick="App.trashItem('${id}')">🗑 ${this.esc(this.tr("btnTrash"))}</button>`;
    }
    return '<div class="detail-header-card"><div class="detail-top-row"><div>' +
      `<div class="detail-badges">${badges}</div>` +
      `<div class="detail-title">${this.esc(summary.title)}</div>` +
      `<div class="detail-sub">${this.esc(summary.subtitle)}</div></div></div>` +
      `<div class="detail-actions-row">${actions}</div></div>`;
  },

  browserPickerMarkup(itemId) {
    const incognito = this.tr("browserIncognito");
    let options = `<option value="">▾ ${this.esc(this.tr("browserDefault"))} / ${this.esc(incognito)}</option>` +
      `<option value="incognito">🕶 ${this.esc(incognito)}</option>`;
    const browsers = this.boot && Array.isArray(this.boot.installedBrowsers) ? this.boot.installedBrowsers : [];
    for (const browser of browsers) {
      options += `<option value="${this.esc(browser.id)}">${this.esc(browser.name)}</option>` +
        `<option value="${this.esc("incog:" + browser.id)}">${this.esc(browser.name)} (${this.esc(incognito)})</option>`;
    }
    return `<select class="input-field browser-picker" onchange="App.onBrowserPickerChange(this, '${this.escArg(itemId)}')">${options}</select>`;
  },

  credentialsMarkup(full) {
    const summary = full.summary;
    const secret = full.secret || {};
    const user = primaryUserRow(secret.details);
    let body = this.kvRow(this.tr("lblUsername"), user.value, user.masked, "user") +
      this.kvRow(this.tr("lblPassword"), asText(secret.password), true, "pwd") +
      this.kvRow(this.tr("lblUrl"), asText(summary.primaryURL), false, "url");
    if (full.totp) {
      body += `<div class="kv-row totp-box"><span class="kv-label">${this.esc(this.tr("lblTotp"))}</span>` +
        `<span id="liveTotpCode" class="totp-digits">${this.esc(full.totp.code)}</span>` +
        `<span id="liveTotpRem" class="badge">${this.esc(full.totp.secondsRemaining)}s</span>` +
        `<button type="button" class="btn btn-gold" onclick="App.copyShownTotp()">${this.esc(this.tr("btnCopy15s"))}</button></div>`;
    }
    if (asText(secret.notes) !== "") {
      body += `<div class="kv-label">${this.esc(this.tr("lblNotes"))}</div>` +
        `<pre class="notes-block selectable">${this.esc(secret.notes)}</pre>`;
    }
    return `<div class="section-card"><h3>${this.esc(this.tr("secCredentials"))}</h3>${body}</div>`;
  },

  // The card of the category's own fields; empty when the category gives no row.
  renderSpecializedDetails(secret, row) {
    const details = secret ? secret.details : null;
    let body = cardRows(details).map(([label, value, masked]) => row(label, value, masked)).join("");
    const { variant, data } = unwrapDetails(details);
    const seeds = variant === "cryptoWallet" && Array.isArray(data.seedWords) ? data.seedWords : [];
    if (seeds.length > 0) {
      body += `<div class="kv-label">Seed Phrase (${seeds.length} words)</div><div class="seed-grid">` +
        seeds.map((word, i) => `<span class="seed-chip">${i + 1}. ${this.esc(word)}</span>`).join("") + "</div>";
    }
    return body;
  },

  categoryCardMarkup(full) {
    const body = this.renderSpecializedDetails(full.secret, (label, value, masked) => this.kvRow(label, value, masked));
    return body ? `<div class="section-card"><h3>${this.esc(this.tr("secSpecialized"))}</h3>${body}</div>` : "";
  },

  dependencyMarkup(full) {
    const report = full.dependencyReport || {};
    const upstream = Array.isArray(report.upstreamDependencies) ? report.upstreamDependencies : [];
    const impacted = Array.isArray(report.impactedItems) ? report.impactedItems : [];
    if (upstream.length === 0 && impacted.length === 0) return "";
    const row = (label, item, content, colour) =>
      `<div class="kv-row"><span class="kv-label">${this.esc(label)}</span>` +
      `<span class="kv-val graph-link" style="color:${colour};cursor:pointer" ` +
      `onclick="App.selectItem('${this.escArg(item && item.id)}', true)">${content}</span></div>`;
    let body = "";
    for (const dep of upstream) {
      body += row("Upstream (" + asText(dep.relation) + ")", dep.target, "→ " + this.esc(dep.target && dep.target.title), "var(--gold-light)");
    }
    for (const hit of impacted) {
      body += row("Impact Depth " + asText(hit.depth), hit.item,
        "⚠ " + this.esc(hit.item && hit.item.title) + " (" + this.esc(hit.viaRelation) + ")", "#fca5a5");
    }
    return `<div class="section-card"><h3>${this.esc(this.tr("secGraph"))}</h3>${body}</div>`;
  },

  attachmentsMarkup(full) {
    const summary = full.summary;
    const id = this.escArg(summary.id);
    const attachments = Array.isArray(summary.attachments) ? summary.attachments : [];
    let body = attachments.map((meta) =>
      `<div class="kv-row"><span class="kv-val">📎 ${this.esc(meta.fileName)} (${this.esc(attachmentSizeText(meta.byteSize))})</span>` +
      `<button type="button" class="btn" onclick="App.downloadAttachment('${id}', '${this.escArg(meta.id)}', '${this.escArg(meta.fileName)}')">⬇ Save</button>` +
      `<button type="button" class="btn btn-danger" onclick="App.removeAttachment('${id}', '${this.escArg(meta.id)}')">✕</button></div>`).join("");
    if (!body) body = '<div class="kv-row"><span class="kv-label">No encrypted attachments yet.</span></div>';
    return '<div class="section-card"><div class="section-head">' +
      `<h3>${this.esc(this.tr("secAttachments"))}</h3>` +
      `<button type="button" class="btn" onclick="App.addAttachment('${id}')">＋ Attach File</button></div>${body}</div>`;
  },

  historyMarkup(full) {
    const history = full.secret && Array.isArray(full.secret.passwordHistory) ? full.secret.passwordHistory : [];
    const body = history.map((entry, index) => {
      const when = new Date(Number(entry.changedAt)).toLocaleString();
      return this.kvRow(when + " (" + asText(entry.reason) + ")", asText(entry.previousPassword), true, "hist_" + index);
    }).join("");
    return body ? `<div class="section-card"><h3>${this.esc(this.tr("secHistory"))}</h3>${body}</div>` : "";
  },

  toggleRevealSpan(domId) {
    const el = document.getElementById(domId);
    if (!el) return;
    if (el.getAttribute("data-masked") === "1") {
      el.textContent = decodeURIComponent(el.getAttribute("data-raw") || "");
      el.setAttribute("data-masked", "0");
    } else {
      el.textContent = MASK;
      el.setAttribute("data-masked", "1");
    }
  },

  copyFromSpan(domId) {
    const el = document.getElementById(domId);
    if (!el) return;
    this.copySecret(decodeURIComponent(el.getAttribute("data-raw") || ""));
  },

  // The code as shown at the moment of the click.
  copyShownTotp() {
    const code = document.getElementById("liveTotpCode");
    if (code) this.copySecret(code.textContent);
  },

  // ===== 7. App: editor =====
  // Calls save_vault_item_cmd, generate_credential_cmd, trash_vault_item_cmd,
  // restore_vault_item_cmd, delete_vault_item_permanently_cmd, add_item_attachment_dialog,
  // save_item_attachment_dialog, remove_item_attachment_cmd. Owns the working copy
  // (_draftSum, _draftSec, _draftIsNew) and editingMode.

  startNewItem() {
    const scope = String(this.currentScope);
    const fromScope = scope.startsWith("category:") ? scope.slice("category:".length) : "";
    const category = CATEGORIES.some((c) => c.id === fromScope) ? fromScope : "login";
    const now = Date.now();
    const summary = {
      id: newUpperUuid(),
      category,
      title: "",
      subtitle: "",
      primaryURL: null,
      projectSlug: null,
      folder: scope.startsWith("folder:") ? scope.slice("folder:".length) : null,
      tags: [],
      isFavorite: scope === "favorites",
      isTrashed: false,
      requiresStepUpAuth: STEP_UP_CATEGORIES.includes(category),
      expiresAt: null,
      renewalReminderDays: 14,
      links: [],
      attachments: [],
      revision: 1,
      createdAt: now,
      updatedAt: now,
    };
    const secret = {
      password: "",
      totpSecret: null,
      notes: "",
      details: defaultDetailsForCategory(category),
      customFields: [],
      passwordHistory: [],
    };
    this.editingMode = true;
    this.renderEditorForm(summary, secret, true);
  },

  startEditCurrent() {
    const full = this.selectedFull;
    if (!full || !full.summary) return;
    this.editingMode = true;
    this.renderEditorForm(deepCopy(full.summary), deepCopy(full.secret || {}), false);
  },

  cancelEdit() {
    this.editingMode = false;
    this.renderDetailPane();
  },

  editorInputMarkup(input, record, summary) {
    const value = this.drawnEditorValue(input.id, editorShownValue(input, record, summary));
    const id = this.esc(input.id);
    const placeholder = input.placeholder ? ` placeholder="${this.esc(input.placeholder)}"` : "";
    const mono = input.mono ? " mono" : "";
    switch (input.kind) {
      case "textarea":
        // The parser drops one line feed right after the tag; this one, not the value's own.
        return `<textarea id="${id}" class="input-field${mono}" rows="${input.rows || 3}"${placeholder}>\n${this.esc(value)}</textarea>`;
      case "select": {
        const options = input.options.includes(value) || value === "" ? input.options : [value, ...input.options];
        return `<select id="${id}" class="input-field">` + options.map((option) =>
          `<option value="${this.esc(option)}"${option === value ? " selected" : ""}>${this.esc(option.toUpperCase())}</option>`).join("") +
          "</select>";
      }
      case "number":
        return `<input type="number" id="${id}" class="input-field" value="${this.esc(value)}"${placeholder}>`;
      case "password":
        return `<input type="password" id="${id}" class="input-field" value="${this.esc(value)}"${placeholder} autocomplete="off">`;
      default:
        return `<input type="text" id="${id}" class="input-field" value="${this.esc(value)}"${placeholder}>`;
    }
  },

  // Notes the text an editor input is drawn with, for editorInputText.
  drawnEditorValue(id, value) {
    this._drawnValues[id] = asText(value);
    return value;
  },

  renderEditorForm(summary, secret, isNew) {
    this._draftSum = summary;
    this._draftSec = secret;
    this._draftIsNew = !!isNew;
    const pane = document.getElementById("detailPane");
    if (!pane) return;
    this._drawnValues = {};
    const drawn = (id, value) => this.drawnEditorValue(id, value);
    const variant = variantOfCategory(summary.category);
    const stored = unwrapDetails(secret.details);
    const record = stored.variant === variant ? stored.data : unwrapDetails(defaultDetailsForCategory(summary.category)).data;
    const field = (label, inner) => `<div class="editor-field"><label class="field-label">${this.esc(label)}</label>${inner}</div>`;

    const heading = isNew ? "＋ " + this.tr("tbNewItem") : "✎ " + this.tr("btnEdit");
    let markup = `<div class="section-card editor-card"><div class="editor-head"><h3>${this.esc(heading)}</h3>` +
      '<div class="detail-actions-row"><button type="button" class="btn" onclick="App.cancelEdit()">Cancel</button>' +
      '<button type="button" class="btn btn-gold" onclick="App.saveEditorForm()">✓ Save to .krvault</button></div></div>';

    const categoryOptions = CATEGORIES.map((c) =>
      `<option value="${this.esc(c.id)}"${c.id === summary.category ? " selected" : ""}>${this.esc(c.icon + " " + this.tr("cat_" + c.id))}</option>`).join("");
    markup += field("Category", `<select id="ed_category" class="input-field" onchange="App.onEditorCategoryChanged(this.value)">${categoryOptions}</select>`);
    markup += field("Title (Auto-formatted with IP tail if left blank)",
      `<input type="text" id="ed_title" class="input-field" value="${this.esc(drawn("ed_title", summary.title))}" placeholder="e.g. Production VPS / Cloudflare">`);

    for (const line of editorFieldsOf(summary.category)) {
      const label = line.labelKey ? this.tr(line.labelKey) : line.label;
      const inputs = line.inputs.map((input) => this.editorInputMarkup(input, record, summary)).join("");
      markup += field(label, line.inputs.length > 1 ? `<div class="editor-inline">${inputs}</div>` : inputs);
    }

    markup += field(this.tr("lblPassword"), '<div class="pwd-wrap editor-password">' +
      `<input type="password" id="ed_password" class="input-field" value="${this.esc(drawn("ed_password", secret.password))}" autocomplete="off">` +
      `<button type="button" class="eye-btn" id="ed_password_eye" onclick="App.toggleInputEye('ed_password', this)">👁</button>` +
      '<button type="button" class="btn" onclick="App.fillGeneratedPasswordIntoEditor()">🎲</button></div>');
    markup += field("2FA TOTP Secret (Base32 or otpauth://)",
      `<input type="text" id="ed_totp" class="input-field" value="${this.esc(drawn("ed_totp", secret.totpSecret))}" placeholder="RQ6TNVMWA2KCZEHG">`);
    markup += field(this.tr("lblUrl"),
      `<input type="text" id="ed_url" class="input-field" value="${this.esc(drawn("ed_url", summary.primaryURL))}" placeholder="https://...">`);

    const links = Array.isArray(summary.links) ? summary.links : [];
    const linked = links.length > 0 && links[0] ? links[0].targetItemID : "";
    const targets = this.items.filter((item) => item.id !== summary.id && !item.isTrashed);
    const linkOptions = '<option value="">No linked root account</option>' + targets.map((item) =>
      `<option value="${this.esc(item.id)}"${item.id === linked ? " selected" : ""}>${this.esc(item.title)}</option>`).join("");
    markup += field("Folder & Linked Root Account (Dependency Graph)", '<div class="editor-inline">' +
      `<input type="text" id="ed_folder" class="input-field" value="${this.esc(drawn("ed_folder", summary.folder))}" placeholder="Folder">` +
      `<select id="ed_linkTarget" class="input-field">${linkOptions}</select></div>`);
    markup += field(this.tr("lblNotes"), `<textarea id="ed_notes" class="input-field" rows="3">\n${this.esc(drawn("ed_notes", secret.notes))}</textarea>`);
    markup += '<div class="editor-checks">' +
      `<label><input type="checkbox" id="ed_fav"${summary.isFavorite ? " checked" : ""}> ⭐ Favorite</label>` +
      `<label><input type="checkbox" id="ed_stepup"${summary.requiresStepUpAuth ? " checked" : ""}> 🛡 Require Windows Hello Step-Up</label>` +
      "</div></div>";
    pane.innerHTML = markup;
  },

  // An input left as it was drawn gives back the text it was drawn with, not what the
  // page made of it, so a save without a change keeps a folder, a title or notes with
  // line breaks or carriage returns exactly as they were.
  editorInputText(el) {
    const drawn = Object.prototype.hasOwnProperty.call(this._drawnValues, el.id) ? this._drawnValues[el.id] : undefined;
    if (drawn !== undefined && el.value === shownByPage(el.tagName, drawn)) return drawn;
    return asText(el.value);
  },

  // Every input the form of this category shows, read from the page (missing: empty).
  readEditorInputs(category) {
    const values = {};
    const ids = [...EDITOR_COMMON_INPUTS];
    for (const line of editorFieldsOf(category)) for (const input of line.inputs) ids.push(input.id);
    for (const id of ids) {
      const el = document.getElementById(id);
      values[id] = el ? this.editorInputText(el) : "";
    }
    for (const id of EDITOR_CHECKBOXES) {
      const el = document.getElementById(id);
      values[id] = !!(el && el.checked);
    }
    return values;
  },

  onEditorCategoryChanged(category) {
    const summary = this._draftSum;
    const secret = this._draftSec;
    if (!summary || !secret) return;
    const typed = (id) => {
      const el = document.getElementById(id);
      return el ? this.editorInputText(el) : "";
    };
    summary.category = category;
    summary.title = typed("ed_title");
    secret.password = typed("ed_password");
    secret.notes = typed("ed_notes");
    secret.details = defaultDetailsForCategory(category);
    this.renderEditorForm(summary, secret, this._draftIsNew);
  },

  async fillGeneratedPasswordIntoEditor() {
    try {
      const generated = await invoke("generate_credential_cmd", {
        mode: "password", length: 22, includeSymbols: true, includeDigits: true, includeUppercase: true,
      });
      const input = document.getElementById("ed_password");
      if (!input || !generated || typeof generated.value !== "string") return;
      input.value = generated.value;
      input.type = "text";
      const eye = document.getElementById("ed_password_eye");
      if (eye) eye.textContent = "🙈";
    } catch (e) {
      // The input stays as it was.
    }
  },

  async saveEditorForm() {
    if (!this._draftSum || !this._draftSec) return;
    const category = (() => {
      const el = document.getElementById("ed_category");
      return el && el.value ? el.value : this._draftSum.category;
    })();
    const records = buildSaveRecords(this._draftSum, this._draftSec, this.readEditorInputs(category), newUpperUuid);
    // A failed save keeps what was read, and the form keeps its inputs.
    this._draftSum = records.summary;
    this._draftSec = records.secret;
    let saved;
    try {
      saved = await invoke("save_vault_item_cmd", records);
    } catch (e) {
      this.toast(errorText(e), "error");
      return;
    }
    this.editingMode = false;
    this.selectedId = saved.id;
    this.toast("Saved encrypted record to .krvault ✓", "success");
    await this.refreshList();
    await this.selectItem(saved.id, false);
  },

  async trashItem(itemId) {
    try {
      await invoke("trash_vault_item_cmd", { itemId });
    } catch (e) {
      this.toast(errorText(e), "error");
      return;
    }
    this.selectedId = null;
    this.selectedFull = null;
    this.toast("Moved item to Trash.", "info");
    await this.refreshList();
  },

  async restoreItem(itemId) {
    try {
      await invoke("restore_vault_item_cmd", { itemId });
    } catch (e) {
      this.toast(errorText(e), "error");
      return;
    }
    this.toast("Restored item from Trash.", "success");
    await this.refreshList();
  },

  // Asks in the page's own modal: a native confirmation box would block the page.
  deletePermItem(itemId) {
    const id = this.escArg(itemId);
    this.openModal('<div class="modal-header"><h3>🗑 ' + this.esc(this.tr("btnDeletePerm")) + "</h3>" +
      '<button type="button" class="btn" onclick="App.closeModal()">✕</button></div>' +
      "<p>Permanently erase this item and its encrypted chunks from SQLite?</p>" +
      '<div class="detail-actions-row"><button type="button" class="btn" onclick="App.closeModal()">Cancel</button>' +
      `<button type="button" class="btn btn-danger" id="btnConfirmDeletePerm" onclick="App.confirmDeletePermItem('${id}')">🗑 ${this.esc(this.tr("btnDeletePerm"))}</button></div>`);
  },

  async confirmDeletePermItem(itemId) {
    this.closeModal();
    try {
      await invoke("delete_vault_item_permanently_cmd", { itemId });
    } catch (e) {
      this.toast(errorText(e), "error");
      return;
    }
    this.selectedId = null;
    this.selectedFull = null;
    this.toast("Permanently wiped item from .krvault.", "success");
    await this.refreshList();
  },

  async addAttachment(itemId) {
    try {
      const meta = await invoke("add_item_attachment_dialog", { itemId });
      if (meta === null || meta === undefined) return;
      this.toast("Encrypted '" + asText(meta.fileName) + "' in 64KB AES-GCM chunks ✓", "success");
      await this.selectItem(itemId, false);
    } catch (e) {
      this.toast(errorText(e), "error");
    }
  },

  async downloadAttachment(itemId, attachmentId, fileName) {
    try {
      const saved = await invoke("save_item_attachment_dialog", { itemId, attachmentId, suggestedName: fileName });
      if (saved === true) this.toast("Decrypted & saved '" + asText(fileName) + "' ✓", "success");
    } catch (e) {
      this.toast(errorText(e), "error");
    }
  },

  async removeAttachment(itemId, attachmentId) {
    try {
      await invoke("remove_item_attachment_cmd", { itemId, attachmentId });
      await this.selectItem(itemId, false);
    } catch (e) {
      this.toast(errorText(e), "error");
    }
  },

  // ===== 8. App: auth screen =====
  // Calls create_new_vault_cmd, unlock_vault_cmd, unlock_with_windows_hello_cmd,
  // pick_vault_file_dialog, pick_keyfile_dialog, clear_selected_keyfile,
  // update_preferences_cmd. Owns authBusy.


  isSetupMode() {
    return !!this.boot && !this.boot.vaultExists;
  },

  renderAuthState() {
    const boot = this.boot;
    if (!boot) return;
    document.getElementById("authVaultPath").textContent = boot.vaultPath;
    document.getElementById("authKeyfilePath").value = boot.keyfilePath || "";
    document.getElementById("btnClearKeyfile").style.display = boot.keyfilePath ? "" : "none";
    const setup = this.isSetupMode();
    document.getElementById("setupOnlyFields").style.display = setup ? "" : "none";
    document.getElementById("linkShamirRecover").style.display = setup ? "none" : "";
    if (!this.authBusy) {
      document.getElementById("btnPrimaryAuth").textContent = this.tr(setup ? "createVaultBtn" : "unlockVaultBtn");
    }
    const hello = !setup && boot.windowsHelloAvailable && boot.windowsHelloEnrolled;
    document.getElementById("btnWinHelloUnlock").style.display = hello ? "" : "none";
  },

  showAuthError(message) {
    const box = document.getElementById("authErrorBox");
    box.textContent = message;
    box.style.display = "";
    this.toast(message, "error");
  },

  async submitAuth() {
    if (this.authBusy) return;
    const box = document.getElementById("authErrorBox");
    box.style.display = "none";
    const vi = this.locale === "vi";
    const password = document.getElementById("authMasterPwd").value;
    const keyfileText = document.getElementById("authKeyfilePath").value;
    if (!password) {
      this.showAuthError(vi ? "Vui lòng nhập Mật khẩu Chủ." : "Please enter your Master Password.");
      return;
    }
    const button = document.getElementById("btnPrimaryAuth");
    const before = button.textContent;
    this.authBusy = true;
    button.disabled = true;
    button.textContent = vi ? "⏳ Đang xử lý Argon2id..." : "⏳ Deriving Argon2id key...";
    try {
      const vaultPath = this.boot ? this.boot.vaultPath : "";
      const keyfilePath = keyfileText ? keyfileText : null;
      if (this.isSetupMode()) {
        if (password.length < 8) {
          this.showAuthError(vi ? "Mật khẩu Chủ phải có tối thiểu 8 ký tự." : "Master Password must be at least 8 characters.");
          return;
        }
        if (document.getElementById("authConfirmPwd").value !== password) {
          this.showAuthError(vi ? "Hai ô Mật khẩu Chủ chưa khớp nhau." : "Master Passwords do not match.");
          return;
        }
        const decoy = document.getElementById("authDecoyPwd").value;
        await invoke("create_new_vault_cmd", {
          vaultPath,
          masterPassword: password,
          keyfilePath,
          decoyPassword: decoy ? decoy : null,
        });
      } else {
        await invoke("unlock_vault_cmd", { vaultPath, masterPassword: password, keyfilePath });
      }
      for (const id of ["authMasterPwd", "authConfirmPwd", "authDecoyPwd"]) {
        document.getElementById(id).value = "";
      }
      await this.refreshBootstrap();
    } catch (e) {
      this.showAuthError(errorText(e));
    } finally {
      this.authBusy = false;
      button.disabled = false;
      button.textContent = before;
    }
  },

  async unlockWithWindowsHello() {
    try {
      await invoke("unlock_with_windows_hello_cmd", { vaultPath: this.boot ? this.boot.vaultPath : "" });
    } catch (e) {
      this.toast(errorText(e), "error");
    }
    try {
      await this.refreshBootstrap();
    } catch (e) {
      this.toast(errorText(e), "error");
    }
  },

  async pickVaultFile(createNew) {
    try {
      const path = await invoke("pick_vault_file_dialog", { createNew: !!createNew });
      if (path !== null && path !== undefined) await this.refreshBootstrap();
    } catch (e) {
      this.toast(errorText(e), "error");
    }
  },

  async pickKeyfile(generateNew) {
    try {
      const path = await invoke("pick_keyfile_dialog", { generateNew: !!generateNew });
      if (path === null || path === undefined) return;
      if (this.boot) this.boot.keyfilePath = path;
      this.renderAuthState();
      if (generateNew) this.toast("Generated 64-byte hardware CSPRNG .krkey file!", "success");
    } catch (e) {
      this.toast(errorText(e), "error");
    }
  },

  async clearKeyfile() {
    try {
      await invoke("clear_selected_keyfile");
      if (this.boot) this.boot.keyfilePath = null;
      this.renderAuthState();
    } catch (e) {
      // The keyfile stays shown.
    }
  },

  async changeLocale(code) {
    this.locale = code;
    this.applyStaticTranslations();
    if (!this.boot) return;
    try {
      this.boot = await invoke("update_preferences_cmd", {
        locale: code,
        autoLockMinutes: this.boot.autoLockMinutes,
        screenShieldEnabled: this.boot.screenShieldEnabled,
        ipcBridgeEnabled: this.boot.ipcBridgeEnabled,
      });
    } catch (e) {
      // The page speaks the new language; the preferences keep the old one.
    }
    if (this.boot.isUnlocked) {
      this.renderSidebar();
      this.renderDetailPane();
    } else {
      this.renderAuthState();
    }
  },

  // ===== 9. App: tool dialogs =====
  // Calls start_one_click_import_radar_cmd, manual_smart_import_dialog,
  // generate_credential_cmd, run_security_audit_cmd, export_handover_html_dialog and,
  // through copySecret, copy_concealed_cmd. Owns _handoverIds; everything else lives in
  // the modal's content.
  _handoverIds: [],

  modalHeaderMarkup(title) {
    return `<div class="modal-header"><h3>${this.esc(title)}</h3>` +
      '<button type="button" class="btn" onclick="App.closeModal()">✕</button></div>';
  },

  openImportHub() {
    const source = (label, gold, sourceId) =>
      `<button type="button" class="btn${gold ? " btn-gold" : ""}" ` +
      `onclick="App.launchRadar('${this.escArg(sourceId)}')">${this.esc(label)}</button>`;
    this.openModal(this.modalHeaderMarkup("⚡ " + this.tr("tbOneClickImport") + " & 0.2s Auto-Shredder") +
      '<div class="helper-explainer">Click your browser below: Korvala opens its password export page, detects the exported CSV in ' +
      "<b>0.2 seconds</b>, automatically classifies credentials into <b>12 specialized categories</b>, " +
      "wires your Account Dependency Graph, and <b>2-pass shreds the plaintext CSV</b> from NTFS!</div>" +
      '<div class="grid-2">' +
      source("🌐 Microsoft Edge (0.2s Radar)", true, "edge") +
      source("🌐 Google Chrome (0.2s Radar)", true, "chrome") +
      source("🌐 Cốc Cốc Browser (0.2s Radar)", false, "coccoc") +
      source("🦁 Brave Browser (0.2s Radar)", false, "brave") +
      source("🦊 Mozilla Firefox (0.2s Radar)", false, "firefox") +
      '<button type="button" class="btn" onclick="App.manualImport(true)">📂 Import CSV / Bitwarden / Apple CSV (+ Shred)</button>' +
      "</div>" +
      '<div id="importRadarStatus" style="font-size:12.5px;color:var(--gold-light);margin-top:10px"></div>');
  },

  async launchRadar(sourceId) {
    try {
      const status = await invoke("start_one_click_import_radar_cmd", { sourceId: asText(sourceId) });
      const line = document.getElementById("importRadarStatus");
      if (line) line.textContent = "📡 " + asText(status);
    } catch (e) {
      this.toast(errorText(e), "error");
    }
  },

  async manualImport(shred) {
    let report;
    try {
      report = await invoke("manual_smart_import_dialog", { shredSourceAfterImport: !!shred });
    } catch (e) {
      this.toast(errorText(e), "error");
      return;
    }
    if (report === null || report === undefined) return;
    this.toast("Imported " + report.insertedNewCount + " new, " + report.updatedExistingCount + " updated, " +
      report.autoLinkedDependenciesCount + " graph links!", "success");
    this.closeModal();
    await this.refreshList();
  },

  openGeneratorModal() {
    const modes = [
      ["password", "Random Fortress Password"],
      ["passphrase", "Memorable Diceware Passphrase"],
      ["pin", "Numeric PIN"],
    ];
    this.openModal(this.modalHeaderMarkup("🎲 Hardware CSPRNG Password & Passphrase Generator") +
      '<div class="grid-2"><div><label class="field-label" for="genMode">Mode</label>' +
      '<select id="genMode" class="input-field" onchange="App.regenModalCred()">' +
      modes.map(([value, label]) => `<option value="${this.esc(value)}">${this.esc(label)}</option>`).join("") +
      "</select></div>" +
      '<div><label class="field-label" for="genLen">Length / Word Count</label>' +
      '<input type="number" id="genLen" class="input-field" value="22" min="4" max="64" onchange="App.regenModalCred()"></div></div>' +
      '<div id="genOutput" class="selectable" style="font-family:monospace;font-size:17px;color:var(--gold-light);' +
      'background:#080c16;border:1px solid var(--border-gold);border-radius:var(--radius-md);padding:12px;' +
      'margin:12px 0;word-break:break-all">...</div>' +
      '<div class="detail-actions-row"><span id="genEntropyBadge" class="badge">Entropy</span>' +
      '<button type="button" class="btn" onclick="App.regenModalCred()">↻ Regenerate</button>' +
      `<button type="button" class="btn btn-gold" onclick="App.copyGeneratedCredential()">${this.esc(this.tr("btnCopy15s"))}</button></div>`);
    return this.regenModalCred();
  },

  async regenModalCred() {
    const modeInput = document.getElementById("genMode");
    const lengthInput = document.getElementById("genLen");
    if (!modeInput || !lengthInput) return;
    const mode = modeInput.value;
    let length = parseInt(lengthInput.value, 10);
    if (Number.isNaN(length)) length = 20;
    if (mode === "passphrase" && length > 10) {
      length = 5;
      lengthInput.value = "5";
    }
    let generated;
    try {
      generated = await invoke("generate_credential_cmd", {
        mode, length, includeSymbols: true, includeDigits: true, includeUppercase: true,
      });
    } catch (e) {
      return;
    }
    const output = document.getElementById("genOutput");
    const badge = document.getElementById("genEntropyBadge");
    if (output) output.textContent = asText(generated.value);
    if (badge) {
      const strength = generated.strength || {};
      badge.textContent = Math.round(Number(strength.entropyBits)) + " bits · " + asText(strength.tier).toUpperCase();
    }
  },

  copyGeneratedCredential() {
    const output = document.getElementById("genOutput");
    if (output) this.copySecret(output.textContent);
  },

  async openAuditModal(checkOnline) {
    this.openModal(this.modalHeaderMarkup("🛡 " + this.tr("tbAudit")) + "<p>Analyzing encrypted vault health...</p>");
    // An online check can take minutes: if the user closed the dialog or opened another
    // meanwhile, the report does not draw over it.
    const content = document.getElementById("modalContent");
    const waiting = content.innerHTML;
    let report;
    try {
      report = await invoke("run_security_audit_cmd", { checkHibpOnline: !!checkOnline });
    } catch (e) {
      this.toast(errorText(e), "error");
      return;
    }
    if (!this.isModalOpen() || content.innerHTML !== waiting) return;
    this.openModal(this.auditReportMarkup(report));
  },

  auditReportMarkup(report) {
    const list = (value) => (Array.isArray(value) ? value : []);
    const weak = list(report.weakItems).length;
    const reused = list(report.reusedGroups).length;
    const failures = Number(report.breachLookupFailures) || 0;
    const counter = (label, count, colour) =>
      `<div class="section-card"><div class="kv-label">${this.esc(label)}</div>` +
      `<div style="font-size:22px;font-weight:700;color:${count > 0 ? colour : "var(--success)"}">${this.esc(count)}</div></div>`;
    let markup = this.modalHeaderMarkup("🛡 Vault Security Health Score: " + report.overallScore + " / 100");
    if (failures > 0) {
      markup += `<p id="auditLookupWarning" style="color:var(--warning)">⚠ ${this.esc(failures)} breach lookups got no answer: ` +
        "those passwords were not checked.</p>";
    }
    markup += '<div class="grid-2">' + counter("Weak Passwords", weak, "var(--danger)") +
      counter("Reused Password Groups", reused, "var(--warning)") + "</div>";
    const pwned = list(report.pwnedItems);
    if (pwned.length > 0) {
      markup += '<div class="section-card"><div class="section-head">Breached Passwords (k-Anonymity 5-Hex Check)</div>' +
        pwned.map(([item, count]) => `<div class="kv-row"><span style="color:#fca5a5">⚠ ${this.esc(item && item.title)}</span>` +
          `<span class="badge">Leaked ${this.esc(count)}x</span></div>`).join("") + "</div>";
    }
    const spofs = list(report.topSpofs);
    if (spofs.length > 0) {
      markup += '<div class="section-card"><div class="section-head">Top Single Points of Failure (Dependency Graph)</div>' +
        spofs.map((spof) => `<div class="kv-row"><span>${this.esc(spof.rootItem && spof.rootItem.title)}</span>` +
          `<span class="badge">${this.esc(list(spof.impactedItems).length + " dependent accounts")}</span></div>`).join("") +
        "</div>";
    }
    markup += '<div style="text-align:right;margin-top:12px"><button type="button" class="btn btn-gold" ' +
      'onclick="App.openAuditModal(true)">🔍 Check Breaches via k-Anonymity HIBP (Only 5 SHA-1 chars sent)</button></div>';
    return markup;
  },

  openHandoverModal(itemId) {
    let targets;
    if (itemId) targets = [itemId];
    else if (this.selectedId) targets = [this.selectedId];
    else targets = (Array.isArray(this.items) ? this.items : []).slice(0, 5).map((item) => item.id);
    if (targets.length === 0) {
      this.toast("Select an item first to generate an Offline .html Handover Card.", "error");
      return;
    }
    this._handoverIds = targets;
    this.openModal(this.modalHeaderMarkup("✉ Offline Encrypted Handover Card (.html)") +
      '<div class="helper-explainer">Creates a standalone <b>AES-256-GCM + PBKDF2 (250,000 rounds)</b> <code>.html</code> ' +
      "file that your colleague or client can unlock offline in any browser (Edge/Chrome/Safari) using a 6-digit PIN — zero servers involved!</div>" +
      '<label class="field-label" for="hoTitle">Card Title / Recipient</label>' +
      '<input type="text" id="hoTitle" class="input-field" value="Credentials Handover Package">' +
      '<label class="field-label" for="hoPin">Custom Unlock PIN (Leave blank to auto-generate 6-digit CSPRNG PIN)</label>' +
      '<input type="text" id="hoPin" class="input-field" placeholder="Auto 6-digit PIN" autocomplete="off">' +
      '<div style="margin-top:12px"><button type="button" class="btn btn-gold" onclick="App.exportHandoverNow()">⬇ Generate &amp; Save .html Card</button></div>' +
      '<div id="hoResultBox" style="margin-top:12px"></div>');
  },

  async exportHandoverNow() {
    const title = document.getElementById("hoTitle");
    const pin = document.getElementById("hoPin");
    let saved;
    try {
      saved = await invoke("export_handover_html_dialog", {
        recipientTitle: title ? title.value : "",
        itemIds: this._handoverIds,
        customPin: pin && pin.value ? pin.value : null,
      });
    } catch (e) {
      this.toast(errorText(e), "error");
      return;
    }
    if (saved === null || saved === undefined) return;
    const box = document.getElementById("hoResultBox");
    if (!box) return;
    box.innerHTML = '<div class="kv-label">Unlock PIN (Share via separate channel):</div>' +
      `<div id="hoGeneratedPin" class="selectable" style="font-size:30px;font-weight:700;letter-spacing:4px;color:var(--gold-light)">${this.esc(saved.unlockPin)}</div>` +
      `<button type="button" class="btn btn-gold" id="btnCopyHoPin" onclick="App.copyHandoverPin('${this.escArg(saved.unlockPin)}', this)">Copy PIN</button>`;
  },

  // The button claims the copy only once the clipboard has it.
  async copyHandoverPin(pin, btn) {
    const copied = await this.copySecret(pin);
    if (!copied || !btn) return;
    btn.className = "btn btn-success";
    btn.textContent = this.tr("copiedPinDone");
  },

  // ===== 10. App: settings =====
  // Calls update_preferences_cmd, merge_synced_vault_dialog, export_vault_backup_dialog,
  // toggle_windows_hello_cmd, generate_shamir_kit_cmd, save_shamir_html_dialog,
  // configure_decoy_password_cmd and recover_vault_with_shamir_cmd. Owns _lastShamirHtml
  // (all three shares: the lock reset drops it) and the export prompt's pending answer.
  _lastShamirHtml: null,
  _exportPromptAnswer: null,

  openSettingsModal(tab = "general") {
    const active = ["general", "security", "decoy"].includes(tab) ? tab : "general";
    this.answerExportPrompt(false);
    const tabButton = (name, key) =>
      `<button type="button" class="tab-btn${name === active ? " active" : ""}" ` +
      `onclick="App.openSettingsModal('${this.escArg(name)}')">${this.esc(this.tr(key))}</button>`;
    const body = active === "security" ? this.settingsSecurityMarkup() :
      active === "decoy" ? this.settingsDecoyMarkup() : this.settingsGeneralMarkup();
    this.openModal(this.modalHeaderMarkup("⚙ " + this.tr("tbSettings")) +
      '<div class="tabs-bar">' + tabButton("general", "tabGeneral") + tabButton("security", "tabSecurity") +
      tabButton("decoy", "tabDecoy") + "</div>" + body);
  },

  settingsGeneralMarkup() {
    const boot = this.boot || {};
    const locales = SETTINGS_LOCALES.map(([code, name]) =>
      `<option value="${this.esc(code)}"${code === this.locale ? " selected" : ""}>${this.esc(name)}</option>`).join("");
    const minutes = AUTO_LOCK_CHOICES.map((m) =>
      `<option value="${m}"${m === boot.autoLockMinutes ? " selected" : ""}>${m} min</option>`).join("");
    return '<label class="field-label" for="setLocale">Language / Ngôn ngữ (7 Languages)</label>' +
      `<select id="setLocale" class="input-field">${locales}</select>` +
      '<label class="field-label" for="setAutoLock">Auto-Lock Inactivity Timeout (Minutes)</label>' +
      `<select id="setAutoLock" class="input-field">${minutes}</select>` +
      `<label class="editor-checks"><input type="checkbox" id="setShield"${boot.screenShieldEnabled ? " checked" : ""}> ` +
      "🛡 Anti-Screen-Capture Shield (<code>WDA_EXCLUDEFROMCAPTURE</code> — blacks out Zoom, Teams, Meet, OBS, Snipping Tool)</label>" +
      `<label class="editor-checks"><input type="checkbox" id="setIpc"${boot.ipcBridgeEnabled ? " checked" : ""}> ` +
      "⌨ Enable <code>korvi.exe</code> Named Pipe Developer Bridge (Zero-disk <code>.env</code> injection &amp; RAM SSH)</label>" +
      '<div style="margin-top:12px"><button type="button" class="btn btn-gold" onclick="App.saveGeneralPrefs()">Save Preferences</button></div>' +
      '<hr style="border:0;border-top:1px solid var(--border-subtle);margin:14px 0">' +
      '<div class="detail-actions-row">' +
      '<button type="button" class="btn" onclick="App.mergeSyncedVault()">🔄 Merge Cloud-Synced .krvault (OneDrive / iCloud / Dropbox / USB)</button>' +
      `<button type="button" class="btn" onclick="App.promptExportBackup('json')">⬇ Export Encrypted/Verified JSON</button>` +
      `<button type="button" class="btn" onclick="App.promptExportBackup('csv')">⬇ Export CSV</button></div>` +
      '<div id="exportPromptBox" style="display:none"></div>';
  },

  settingsSecurityMarkup() {
    const boot = this.boot || {};
    const hello = boot.windowsHelloEnrolled ?
      '<button type="button" class="btn btn-success" id="btnToggleHello" onclick="App.toggleWindowsHello(false)">🪪 ✓ Windows Hello Enabled (Click to Disable)</button>' :
      '<button type="button" class="btn btn-gold" id="btnToggleHello" onclick="App.toggleWindowsHello(true)">🪪 Enable Windows Hello TPM 2.0 Quick Unlock</button>';
    return `<div class="helper-explainer">${this.esc(this.tr("expSecurity"))}</div>` +
      '<div class="section-card"><div class="section-head">Windows Hello &amp; TPM 2.0 Hardware Vault</div>' +
      `<p>Available on this PC: <b>${boot.windowsHelloAvailable ? "Yes (TPM 2.0 Ready)" : "Not configured in Windows Settings"}</b></p>` +
      hello + "</div>" +
      '<div class="section-card"><div class="section-head">Shamir 2-of-3 Digital Will (GF(256) Emergency Recovery Kit)</div>' +
      '<label class="field-label" for="shamirVerifyPwd">Verify Active Master Password to Generate 3 Recovery Certificates</label>' +
      '<input type="password" id="shamirVerifyPwd" class="input-field" placeholder="Enter Master Password..." autocomplete="off">' +
      '<div style="margin-top:10px"><button type="button" class="btn btn-gold" onclick="App.generateShamirKit()">📜 Generate 2-of-3 Shamir Certificates</button></div>' +
      '<div id="shamirOutBox" style="margin-top:10px"></div></div>';
  },

  settingsDecoyMarkup() {
    return `<div class="helper-explainer">${this.esc(this.tr("expDecoy"))}</div>` +
      '<label class="field-label" for="decoyCurrentPrimary">Current Primary Master Password</label>' +
      '<input type="password" id="decoyCurrentPrimary" class="input-field" autocomplete="off">' +
      '<label class="field-label" for="decoyNewPass">New Duress / Decoy Password</label>' +
      '<input type="password" id="decoyNewPass" class="input-field" autocomplete="off">' +
      '<div style="margin-top:12px"><button type="button" class="btn btn-gold" onclick="App.saveDecoyPassword()">Configure Hidden Decoy Partition</button></div>';
  },

  async saveGeneralPrefs() {
    const value = (id) => {
      const el = document.getElementById(id);
      return el ? el : { value: "", checked: false };
    };
    const locale = value("setLocale").value;
    let minutes = parseInt(value("setAutoLock").value, 10);
    if (Number.isNaN(minutes)) minutes = 5;
    try {
      this.boot = await invoke("update_preferences_cmd", {
        locale,
        autoLockMinutes: minutes,
        screenShieldEnabled: !!value("setShield").checked,
        ipcBridgeEnabled: !!value("setIpc").checked,
      });
    } catch (e) {
      this.toast(errorText(e), "error");
      return;
    }
    this.locale = locale;
    this.applyStaticTranslations();
    this.renderSidebar();
    // An open editor keeps its pane and its unsaved edit.
    if (!this.editingMode) this.renderDetailPane();
    this.toast("Preferences updated ✓", "success");
  },

  async mergeSyncedVault() {
    let count;
    try {
      count = await invoke("merge_synced_vault_dialog");
    } catch (e) {
      this.toast(errorText(e), "error");
      return;
    }
    if (count === null || count === undefined) return;
    this.toast("Merged " + count + " updated/new items from synced .krvault ✓", "success");
    await this.refreshList();
  },

  async promptExportBackup(format) {
    const password = await this.askExportPassword();
    if (!password) return;
    let path;
    try {
      path = await invoke("export_vault_backup_dialog", { format, masterPassword: password });
    } catch (e) {
      this.toast(errorText(e), "error");
      return;
    }
    if (path === null || path === undefined) return;
    this.toast("Exported to " + path + " ✓", "success");
  },

  // The master password prompt of the export, in the dialog itself: a native prompt
  // would block the page and could not mask the field. Resolves with the typed text, or
  // null for Cancel; a newer prompt or another tab answers an older one with null.
  askExportPassword() {
    const box = document.getElementById("exportPromptBox");
    if (!box) return Promise.resolve(null);
    this.answerExportPrompt(false);
    box.innerHTML = '<label class="field-label" for="exportMasterPwd">Security Gate: Enter your active Vault Master Password to authorize plaintext export:</label>' +
      '<input type="password" id="exportMasterPwd" class="input-field" autocomplete="off" ' +
      "onkeydown=\"if (event.key === 'Enter') App.answerExportPrompt(true)\">" +
      '<div class="detail-actions-row" style="margin-top:8px">' +
      '<button type="button" class="btn" onclick="App.answerExportPrompt(false)">Cancel</button>' +
      '<button type="button" class="btn btn-gold" id="btnConfirmExport" onclick="App.answerExportPrompt(true)">Export</button></div>';
    box.style.display = "";
    const input = document.getElementById("exportMasterPwd");
    if (input) input.focus();
    return new Promise((resolve) => {
      this._exportPromptAnswer = resolve;
    });
  },

  // Reads and empties the prompt's field before anything else happens with its text.
  answerExportPrompt(confirmed) {
    const resolve = this._exportPromptAnswer;
    this._exportPromptAnswer = null;
    const input = document.getElementById("exportMasterPwd");
    const typed = confirmed && input ? input.value : "";
    if (input) input.value = "";
    const box = document.getElementById("exportPromptBox");
    if (box) {
      box.innerHTML = "";
      box.style.display = "none";
    }
    if (resolve) resolve(typed ? typed : null);
  },

  async toggleWindowsHello(enable) {
    let enrolled;
    try {
      enrolled = await invoke("toggle_windows_hello_cmd", { enable: !!enable });
    } catch (e) {
      this.toast(errorText(e), "error");
      return;
    }
    if (this.boot) this.boot.windowsHelloEnrolled = !!enrolled;
    this.toast(enrolled ? "Windows Hello TPM 2.0 Quick Unlock enabled ✓" : "Windows Hello disabled.", "success");
    this.openSettingsModal("security");
  },

  async generateShamirKit() {
    const input = document.getElementById("shamirVerifyPwd");
    let kit;
    try {
      kit = await invoke("generate_shamir_kit_cmd", { masterPassword: input ? input.value : "" });
    } catch (e) {
      this.toast(errorText(e), "error");
      return;
    }
    this._lastShamirHtml = kit.printableHtml;
    const box = document.getElementById("shamirOutBox");
    if (!box) return;
    const tokens = Array.isArray(kit.shareTokens) ? kit.shareTokens : [];
    box.innerHTML = tokens.map((token, i) =>
      '<div class="selectable" style="font-family:monospace;color:var(--gold-light);background:#080c16;' +
      'word-break:break-all;padding:8px 10px;border-radius:var(--radius-sm);margin-bottom:6px">' +
      `<b>Share #${i + 1}:</b> ${this.esc(token)}</div>`).join("") +
      '<button type="button" class="btn btn-gold" onclick="App.saveShamirKitPage()">🖨 Save &amp; Print 3-Page Shamir Kit (PDF/HTML)</button>';
  },

  // A cancelled save says nothing; a failed one says why, or the user would believe
  // the kit was written.
  async saveShamirKitPage() {
    try {
      await invoke("save_shamir_html_dialog", { printableHtml: asText(this._lastShamirHtml) });
    } catch (e) {
      this.toast(errorText(e), "error");
    }
  },

  async saveDecoyPassword() {
    const primary = document.getElementById("decoyCurrentPrimary");
    const decoy = document.getElementById("decoyNewPass");
    try {
      await invoke("configure_decoy_password_cmd", {
        decoyPassword: decoy ? decoy.value : "",
        currentPrimaryPassword: primary ? primary.value : "",
      });
    } catch (e) {
      this.toast(errorText(e), "error");
      return;
    }
    // The closed modal keeps its content: the passwords must not stay in it.
    if (primary) primary.value = "";
    if (decoy) decoy.value = "";
    this.toast("Hidden Decoy Partition configured inside .krvault ✓", "success");
    this.closeModal();
  },

  openShamirRecoveryModal() {
    const share = (n) =>
      `<label class="field-label" for="recShare${n}">Certificate Share #${n} (KRV1-...)</label>` +
      `<textarea id="recShare${n}" class="input-field" rows="2" style="font-family:monospace;font-size:12px"></textarea>`;
    this.openModal(this.modalHeaderMarkup("📜 Recover Vault via 2-of-3 Shamir Certificates") + share(1) + share(2) +
      '<label class="field-label" for="recNewPwd">New Master Password</label>' +
      '<input type="password" id="recNewPwd" class="input-field" autocomplete="off">' +
      '<div style="margin-top:12px"><button type="button" class="btn btn-gold" onclick="App.executeShamirRecovery()">Reconstruct Master Key &amp; Reset Password</button></div>');
  },

  async executeShamirRecovery() {
    const fields = ["recShare1", "recShare2", "recNewPwd"].map((id) => document.getElementById(id));
    const [one, two, password] = fields.map((el) => (el ? el.value : ""));
    try {
      await invoke("recover_vault_with_shamir_cmd", {
        vaultPath: this.boot ? this.boot.vaultPath : "",
        shareOne: one,
        shareTwo: two,
        newMasterPassword: password,
      });
    } catch (e) {
      this.toast(errorText(e), "error");
      return;
    }
    for (const el of fields) if (el) el.value = "";
    this.closeModal();
    this.toast("Master Key reconstructed via GF(256) Shamir shares ✓", "success");
    try {
      await this.refreshBootstrap();
    } catch (e) {
      this.toast(errorText(e), "error");
    }
  },
};

if (typeof window !== "undefined") window.App = App;
if (typeof document !== "undefined" && typeof document.addEventListener === "function") {
  document.addEventListener("DOMContentLoaded", () => App.init());
}
