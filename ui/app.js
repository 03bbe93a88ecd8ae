// Script of the main page: the bridge wrappers, the category list and the controller
// `App`, which routes between the auth screen and the workspace from the session snapshot.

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

  // ---- shared operations ----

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

  // ---- start-up and routing ----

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

  // Forgets what the workspace showed: editor and drafts, selection and detail pane,
  // rows and counts, and a modal the workspace opened. Scope, search text and sort
  // order are kept for the next unlock.
  resetWorkspaceState() {
    this.editingMode = false;
    this.draft = null;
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

  // ---- list and sidebar ----

  selectScope(scope) {
    this.currentScope = scope;
    // An unsaved edit is dropped without asking.
    this.editingMode = false;
    this.refreshList();
  },

  scopeDisplayTitle(scope) {
    const text = String(scope);
    if (text === "all") return this.tr("navAll");
    if (text === "favorites") return this.tr("navFavorites");
    if (text === "expiring") return this.tr("navExpiring");
    if (text === "trash") return this.tr("navTrash");
    if (text.startsWith("category:")) return this.tr("cat_" + text.slice("category:".length));
    if (text.startsWith("folder:")) return "📁 " + text.slice("folder:".length);
    if (text.startsWith("tag:")) return "#" + text.slice("tag:".length);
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
        if (typeof this.selectItem === "function") await this.selectItem(this.selectedId, false);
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

  renderItemsList() {
    const container = document.getElementById("itemsListContainer");
    if (!container) return;
    if (this.items.length === 0) {
      container.innerHTML = '<div class="list-empty">0 items</div>';
      return;
    }
    container.innerHTML = this.items.map((item) => this.itemRowMarkup(item)).join("");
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

  // The item view draws the detail pane once it is part of the page; until then, and
  // whenever nothing is selected, the pane shows its hint.
  renderDetailPane() {
    if (typeof this.renderDetail === "function") {
      this.renderDetail();
      return;
    }
    const pane = document.getElementById("detailPane");
    if (!pane) return;
    pane.innerHTML = '<div class="empty-state"><img src="logo.png" alt="">' +
      `<div>${this.esc(this.tr("emptySelectHint"))}</div></div>`;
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

  startTotpTicker() {
    this.stopTotpTicker();
    this.totpTimer = setInterval(() => {
      if (typeof this.totpTick === "function") this.totpTick();
    }, 1000);
  },

  stopTotpTicker() {
    if (this.totpTimer !== null) clearInterval(this.totpTimer);
    this.totpTimer = null;
  },

  // ---- auth screen ----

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
    // The recovery dialog is not part of the page yet, so its link stays hidden.
    document.getElementById("linkShamirRecover").style.display = "none";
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
};

if (typeof window !== "undefined") window.App = App;
if (typeof document !== "undefined" && typeof document.addEventListener === "function") {
  document.addEventListener("DOMContentLoaded", () => App.init());
}
