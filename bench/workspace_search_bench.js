// The workspace in the real program under Xvfb: unlock time by vault size, and per real
// keystroke the time from the input event to the first frame after its rows are drawn,
// beside the bare bridge round trip and the list command alone.
// Usage: node bench/workspace_search_bench.js VAULT_WRITER WORK_FOLDER
"use strict";
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { launchKorvala } = require("../desktop/tests/e2e/harness.js");

const PASSWORD = "bench-password-123";
const QUERIES = ["vps", "github", "ngan hang", "203.0", "mail", "prod", "folder 7", "stripe api", "wifi", "user42"];

const [writer, work] = process.argv.slice(2);

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: sorted.length, median: at(0.5), p95: at(0.95) };
}
const ms = (s) => `median ${s.median.toFixed(1)} ms, p95 ${s.p95.toFixed(1)} ms (n=${s.n})`;

// Resident memory of the program and every helper process of its group, in MiB.
function groupResidentMiB(pgid) {
  let kib = 0;
  for (const pid of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[2]) !== pgid) continue;
      const rss = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
      if (rss) kib += Number(rss[1]);
    } catch (e) { /* gone meanwhile */ }
  }
  return kib / 1024;
}

// Hooks that stamp the first frame after rows are drawn for each answered search text.
async function installProbes(page) {
  await page.evaluate(() => {
    window.__frames = [];
    window.__inputs = {};
    const originalInvoke = window.invoke;
    window.invoke = (command, args) => {
      const call = originalInvoke(command, args);
      if (command !== "list_vault_items") return call;
      return call.then((answer) => { window.__answered = args.query; return answer; });
    };
    const draw = App.renderItemsList.bind(App);
    App.renderItemsList = function () {
      draw();
      const query = window.__answered;
      requestAnimationFrame(() => window.__frames.push({ query, t: performance.now() }));
    };
    document.getElementById("quickSearchInput").addEventListener("input", (e) => {
      window.__inputs[e.target.value] = e.timeStamp;
    }, true);
    document.getElementById("btnClearSearch").addEventListener("click", (e) => { window.__clearClick = e.timeStamp; }, true);
  });
}

async function typeQueries(page, reselect) {
  const latencies = [];
  for (const query of QUERIES) {
    if (reselect) await reselect();
    await page.focus("#quickSearchInput");
    let text = "";
    for (const ch of query) {
      text += ch;
      await page.evaluate(() => { window.__frames = []; });
      await page.keyboard.press(ch === " " ? "Space" : ch);
      const t = await page.waitForFunction((q) => {
        const frame = window.__frames.find((f) => f.query === q);
        return frame ? frame.t - window.__inputs[q] : false;
      }, { polling: "raf", timeout: 30000 }, text);
      latencies.push(await t.jsonValue());
    }
    await page.evaluate(() => { window.__frames = []; });
    await page.click("#btnClearSearch");
    await page.waitForFunction(() => window.__frames.some((f) => f.query === ""), { polling: "raf", timeout: 60000 });
  }
  return latencies;
}

async function clearTimes(page) {
  const out = [];
  for (const query of ["mail", "vps", "prod"]) {
    await page.evaluate(async (q) => {
      document.getElementById("quickSearchInput").value = q;
      document.getElementById("btnClearSearch").style.display = "";
      await App.refreshList();
    }, query);
    await page.evaluate(() => { window.__frames = []; });
    await page.click("#btnClearSearch");
    const t = await page.waitForFunction(() => {
      const frame = window.__frames.find((f) => f.query === "");
      return frame ? frame.t - window.__clearClick : false;
    }, { polling: "raf", timeout: 60000 });
    out.push(await t.jsonValue());
  }
  return out;
}

async function unlock(session) {
  const { page } = session;
  await page.evaluate(() => {
    window.__unlockFrame = null;
    const draw = App.renderItemsList.bind(App);
    App.renderItemsList = function () {
      draw();
      if (window.__unlockFrame === null && document.getElementById("workspaceScreen").style.display === "flex") {
        window.__unlockFrame = 0;
        requestAnimationFrame(() => { window.__unlockFrame = performance.now(); });
      }
    };
    document.getElementById("btnPrimaryAuth").addEventListener("click", (e) => { window.__unlockClick = e.timeStamp; }, true);
  });
  await page.type("#authMasterPwd", PASSWORD);
  await page.click("#btnPrimaryAuth");
  const t = await page.waitForFunction(() => window.__unlockFrame > 0 && window.__unlockFrame - window.__unlockClick,
    { polling: "raf", timeout: 300000 });
  return t.jsonValue();
}

async function main() {
  fs.mkdirSync(work, { recursive: true });
  const results = {};
  for (const count of [0, 10000, 100000]) {
    const vaultPath = path.join(work, `workspace-${count}.krvault`);
    execFileSync(writer, [vaultPath, String(count), PASSWORD], { stdio: "inherit" });
    const session = await launchKorvala({
      preferences: { vaultPath, keyfilePath: null, locale: "en", autoLockMinutes: 60, screenShieldEnabled: false, ipcBridgeEnabled: false },
    });
    try {
      const unlockMs = await unlock(session);
      results[count] = { unlockMs };
      console.log(`unlock, ${count} items: ${unlockMs.toFixed(0)} ms (click to the first frame with rows)`);
      if (count === 100000) {
        console.log(`resident memory at 100,000 items (all the program's processes): ${groupResidentMiB(session.app.pid).toFixed(0)} MiB`);
      }
      if (count !== 10000) continue;
      const { page } = session;
      await installProbes(page);
      const bare = await page.evaluate(async () => {
        const times = [];
        for (let i = 0; i < 50; i++) {
          const t0 = performance.now();
          await window.__KORVALA__.core.invoke("no_such_command", {}).catch(() => {});
          times.push(performance.now() - t0);
        }
        return times;
      });
      const listAlone = await page.evaluate(async () => {
        const time = async (query) => {
          const times = [];
          for (let i = 0; i < 20; i++) {
            const t0 = performance.now();
            await window.__KORVALA__.core.invoke("list_vault_items", { scope: "all", query, sortOrder: "recent" });
            times.push(performance.now() - t0);
          }
          return times;
        };
        return { none: await time("zzzz-no-hit"), all: await time("") };
      });
      const plain = await typeQueries(page, null);
      const selectedId = await page.evaluate(() => App.items[0].id);
      const withSelection = await typeQueries(page, async () => {
        await page.evaluate((id) => App.selectItem(id, false), selectedId);
      });
      const clears = await clearTimes(page);
      const ticks = await page.evaluate(async () => {
        // A login with a TOTP secret among all rows.
        const candidates = App.items.filter((i) => i.category === "login").slice(0, 60);
        let shown = null;
        for (const item of candidates) {
          await App.selectItem(item.id, false);
          if (App.selectedFull && App.selectedFull.secret.totpSecret) { shown = item.id; break; }
        }
        if (!shown) return [];
        const times = [];
        const tick = App.totpTick.bind(App);
        await new Promise((resolve) => {
          App.totpTick = async function () {
            const t0 = performance.now();
            await tick();
            requestAnimationFrame(() => {
              times.push(performance.now() - t0);
              if (times.length >= 6) resolve();
            });
          };
        });
        App.totpTick = tick;
        return times;
      });
      console.log(`bare bridge round trip: ${ms(stats(bare))}`);
      console.log(`list_vault_items alone, no hit: ${ms(stats(listAlone.none))}; all 10,000 rows: ${ms(stats(listAlone.all))}`);
      console.log(`keystroke to frame, no selection: ${ms(stats(plain))}`);
      console.log(`keystroke to frame, an item selected: ${ms(stats(withSelection))}`);
      console.log(`"✕" back to all rows: ${ms(stats(clears))}`);
      console.log(`TOTP tick to frame, all rows listed: ${ticks.length ? ms(stats(ticks)) : "no TOTP item found"}`);
      assertQuiet(session);
    } finally {
      await session.stop();
      fs.rmSync(vaultPath, { force: true });
    }
  }
  console.log(`unlock above the empty vault: 10,000 items ${(results[10000].unlockMs - results[0].unlockMs).toFixed(0)} ms, ` +
    `100,000 items ${(results[100000].unlockMs - results[0].unlockMs).toFixed(0)} ms`);
}

function assertQuiet(session) {
  if (session.pageErrors.length) console.log("page errors: " + session.pageErrors.join("; "));
}

main().then(() => process.exit(0), (e) => { console.error(e); process.exit(1); });
