// The X suite's probe driven from the end-to-end tests: a window of another program that
// reports the text its keys decode to, and the probe's small tools (keys, grab, activate,
// iconify, close, click, the window tree). The binary comes from KORVALA_X11_PROBE.
"use strict";
const { execFile, spawn } = require("node:child_process");
const path = require("node:path");
const { REPO, sleep, groupAlive } = require("./harness.js");

const X11_PROBE = process.env.KORVALA_X11_PROBE ||
  path.join(REPO, "build", "release", "win-platform", "tests", "x11", "x11_probe");

const running = new Set();
process.on("exit", () => {
  for (const child of running) {
    try { process.kill(-child.pid, "SIGKILL"); } catch (e) { /* gone */ }
  }
});

// A tool run to its end on the display; its output.
function probeTool(display, args) {
  return new Promise((resolve, reject) => {
    execFile(X11_PROBE, args, { env: { ...process.env, DISPLAY: display }, timeout: 20000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`x11_probe ${args.join(" ")}: ${stderr || error.message}`));
      else resolve(stdout);
    });
  });
}

function runOnDisplay(display, program, args) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { env: { ...process.env, DISPLAY: display }, timeout: 20000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${program} ${args.join(" ")}: ${stderr || error.message}`));
      else resolve(stdout);
    });
  });
}

// What the window manager and the programs do comes in their own time: the condition is
// checked until it holds; the deadline only keeps a broken run from hanging.
async function eventually(check, what, ms = 20000) {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last) return last;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Every window: { id, parent, pid, mapped, state } with state the ICCCM WM_STATE or -1.
async function windowTree(display) {
  const text = await probeTool(display, ["tree"]);
  return text.trim().split("\n").map((line) => {
    const [id, parent, pid, mapped, state] = line.split(" ").map(Number);
    return { id, parent, pid, mapped: mapped === 1, state };
  });
}

async function activeWindow(display) {
  return Number((await probeTool(display, ["active"])).trim());
}

// A child process of the test that speaks in lines on its stdout.
class LineChild {
  constructor(display, args) {
    this.child = spawn(X11_PROBE, args, {
      env: { ...process.env, DISPLAY: display }, stdio: ["pipe", "pipe", "pipe"], detached: true,
    });
    running.add(this.child);
    this.exited = new Promise((resolve) => this.child.once("exit", (code) => { running.delete(this.child); resolve(code); }));
    this.lines = [];
    this.waiters = [];
    this.stderr = "";
    let partial = "";
    this.child.stdout.on("data", (chunk) => {
      partial += chunk.toString();
      let end;
      while ((end = partial.indexOf("\n")) >= 0) {
        this.lines.push(partial.slice(0, end));
        partial = partial.slice(end + 1);
      }
      this.wake();
    });
    this.child.stderr.on("data", (chunk) => { this.stderr += chunk; });
    this.child.once("exit", () => this.wake());
  }

  wake() {
    for (const waiter of this.waiters.splice(0)) waiter();
  }

  async line(ms = 20000) {
    const deadline = Date.now() + ms;
    while (this.lines.length === 0) {
      if (this.child.exitCode !== null || this.child.signalCode !== null) {
        throw new Error("x11_probe ended: " + this.stderr);
      }
      if (Date.now() > deadline) throw new Error("x11_probe said nothing");
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 500);
      });
    }
    return this.lines.shift();
  }

  say(text) {
    this.child.stdin.write(text + "\n");
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      try { process.kill(-this.child.pid, "SIGTERM"); } catch (e) { /* gone */ }
      await this.exited;
    }
  }

  alive() {
    return groupAlive(this.child);
  }
}

// `x11_probe window`: a target with its own pid and title.
class ProbeWindow extends LineChild {
  static async open(display, options = []) {
    const probe = new ProbeWindow(display, ["window", ...options]);
    const first = await probe.line();
    if (!first.startsWith("window ")) throw new Error("probe said: " + first);
    probe.id = Number(first.slice(7));
    probe.text = "";
    return probe;
  }

  // Everything decoded up to now, in order: the probe answers "synced" after the keys
  // the server delivered before.
  async received() {
    this.say("sync");
    for (;;) {
      const next = await this.line();
      if (next === "synced") return this.text;
      if (next.startsWith("key ")) this.text += Buffer.from(next.slice(4), "hex").toString("utf8");
    }
  }

  // Ends the probe: its window is gone once it has exited.
  async quit() {
    this.say("quit");
    return this.exited;
  }
}

// `x11_probe grab`: holds Ctrl+Shift+Backslash until stopped.
async function holdShortcutGrab(display) {
  const grab = new LineChild(display, ["grab"]);
  const said = await grab.line();
  if (said !== "grabbed") throw new Error("grab said: " + said);
  return grab;
}

module.exports = {
  X11_PROBE, probeTool, runOnDisplay, eventually, windowTree, activeWindow, ProbeWindow, holdShortcutGrab,
};
