// Drives the real keldrin app: its own Xvfb (or a headless Weston, for Wayland), a temporary HOME,
// WebKitWebDriver on a free port, and xdotool for what WebDriver cannot reach on X11 (native message
// boxes, right-clicks, X focus).
import { execFile, execFileSync, spawn } from 'node:child_process';
import { createCipheriv, createDecipheriv, createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

// The client logs through loggers made when it is loaded; errors reach the tests as exceptions.
process.env.WDIO_LOG_LEVEL ??= 'silent';
const { default: WebDriver } = await import('webdriver');

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo_root = path.resolve(here, '../..');
export const build_dir = path.resolve(repo_root, process.env.KELDRIN_BUILD_DIR ?? 'build/e2e');
export const app_binary = path.join(build_dir, 'keldrin');
export const headless_binary = path.join(build_dir, 'keldrin-headless');
export const screenshot_dir = path.join(build_dir, 'screenshots');

export const MAIN_TITLE = 'Keldrin - Password Manager';
export const BOX_TITLE = 'Keldrin - PasswordManager';
export const ERROR_BOX_TITLE = 'Error';
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

// These machines are slow and shared: every wait polls a condition, with room to spare.
export const TIMEOUT_MS = Number(process.env.KELDRIN_E2E_TIMEOUT_MS ?? 60_000);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function wait_for(what, probe, { timeout = TIMEOUT_MS, interval = 50 } = {}) {
  const end = Date.now() + timeout;
  let last_error;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last_error = error;
    }
    if (Date.now() > end) {
      const cause = last_error ? ` (last error: ${last_error.message})` : '';
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${cause}`);
    }
    await sleep(interval);
  }
}

// The promise's value, or a failure once `timeout` has passed.
export async function within(promise, what, timeout = TIMEOUT_MS) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${timeout} ms waiting for ${what}`)), timeout);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Tests that build on one another: after a failure the later ones are skipped, not left to run
// into time-outs that only repeat it.
// `describe` tells what the app showed when a step failed.
export function test_steps(options, describe = async () => '') {
  let failed = null;
  return (name, body) =>
    test(name, options, async (t) => {
      if (failed) return t.skip(`"${failed}" failed`);
      try {
        await body(t);
      } catch (error) {
        failed = name;
        const state = await Promise.resolve()
          .then(describe)
          .catch((e) => `(no state: ${e.message})`);
        if (state) error.message += `\n${state}`;
        throw error;
      }
    });
}

// ---------------------------------------------------------------------------------------------
// Child processes: each in its own process group, all killed when this process ends, however.

const groups = new Set();

function kill_group(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // already gone
  }
}

process.on('exit', () => {
  for (const pid of groups) kill_group(pid, 'SIGKILL');
});
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => process.exit(128 + os.constants.signals[signal]));
}

function start_process(command, args, options) {
  const child = spawn(command, args, { ...options, detached: true });
  groups.add(child.pid);
  child.exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => {
      groups.delete(child.pid);
      resolve({ code, signal });
    }),
  );
  child.on('error', () => {}); // reported through `exited`
  return child;
}

async function stop_process(child, grace_ms = 5000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  kill_group(child.pid, 'SIGTERM');
  const timer = sleep(grace_ms).then(() => 'late');
  if ((await Promise.race([child.exited, timer])) === 'late') {
    kill_group(child.pid, 'SIGKILL');
    await child.exited;
  }
  groups.delete(child.pid);
}

function run(command, args, { env, timeout = 20_000 } = {}) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { env, timeout }, (error, stdout, stderr) => {
      if (error) {
        error.stdout = stdout;
        error.stderr = stderr;
        reject(error);
      } else {
        resolve(stdout);
      }
    });
  });
}

function is_alive(pid) {
  try {
    process.kill(pid, 0);
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) Z /.test(stat); // a zombie has ended
  } catch {
    return false;
  }
}

// Live child processes of `parent` running `name`, read from /proc (no procps needed).
function children_of(parent, name) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // pid (comm) state ppid ...; the name may hold spaces and parentheses.
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (comm === name && Number(ppid) === parent && state !== 'Z') found.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

// {pid, ppid, state, name} of the process and of every process below it, ended ones ("Z") included.
export function process_tree(root) {
  const entries = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      entries.push({ pid: Number(entry), ppid: Number(ppid), state, name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
    } catch {
      // ended meanwhile
    }
  }
  const below = new Set([root]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const e of entries)
      if (!below.has(e.pid) && below.has(e.ppid)) {
        below.add(e.pid);
        grew = true;
      }
  }
  return entries.filter((e) => below.has(e.pid));
}

// Live processes below `root` (at any depth) running `name`.
function descendants_of(root, name) {
  const parents = new Map();
  const names = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (state === 'Z') continue;
      parents.set(Number(entry), Number(ppid));
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')));
    } catch {
      // ended meanwhile
    }
  }
  const below = (pid) => {
    for (let p = parents.get(pid); p !== undefined && p > 1; p = parents.get(p)) if (p === root) return true;
    return false;
  };
  return [...names].filter(([pid, comm]) => comm === name && below(pid)).map(([pid]) => pid);
}

function free_port() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function regex_escape(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// ---------------------------------------------------------------------------------------------
// The vault file: 12-byte nonce | AES-256-GCM ciphertext | 16-byte tag, key = SHA-256(password).

export function vault_key(password) {
  return createHash('sha256').update(Buffer.from(password, 'utf8')).digest();
}

export function decrypt_vault(bytes, password) {
  if (bytes.length < 28) throw new Error(`a vault file of ${bytes.length} bytes is too short`);
  const decipher = createDecipheriv('aes-256-gcm', vault_key(password), bytes.subarray(0, 12));
  decipher.setAuthTag(bytes.subarray(bytes.length - 16));
  return Buffer.concat([decipher.update(bytes.subarray(12, bytes.length - 16)), decipher.final()]).toString('utf8');
}

export function encrypt_vault(json_text, password) {
  const nonce = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', vault_key(password), nonce);
  const body = Buffer.concat([cipher.update(Buffer.from(json_text, 'utf8')), cipher.final()]);
  return Buffer.concat([nonce, body, cipher.getAuthTag()]);
}

// ---------------------------------------------------------------------------------------------

// One X server (or one Wayland compositor), one temporary HOME and one WebKitWebDriver; the app is
// started and stopped on it as often as a test needs.
export class Desktop {
  // `wayland`: a headless Weston and no X server at all, so that GTK can only open Wayland.
  // `mutter`: GNOME's window manager on a session bus of the desktop's own: on Xvfb as its X11
  // window manager, or with `wayland` as the headless Wayland compositor in Weston's place.
  // `documents`: whether the home has a Documents folder, as a desktop with xdg-user-dirs makes.
  // `env`: variables set for the driver and the app (null: removed), over the ones below.
  static async start(name, { wayland = false, mutter = false, documents = true, env = {} } = {}) {
    for (const binary of [app_binary]) {
      if (!fs.existsSync(binary)) throw new Error(`${binary} is missing: build the keldrin target first`);
    }
    const desktop = new Desktop(name, { wayland, documents, env });
    try {
      if (mutter) desktop.#start_session_bus();
      if (wayland && mutter) await desktop.#start_mutter_wayland();
      else if (wayland) await desktop.#start_weston();
      else await desktop.#start_xvfb();
      if (mutter && !wayland) await desktop.#start_mutter_x11();
      await desktop.#start_driver();
    } catch (error) {
      await desktop.stop();
      throw error;
    }
    return desktop;
  }

  constructor(name, { wayland = false, documents = true, env = {} } = {}) {
    this.extra_env = env;
    this.name = name;
    this.wayland = wayland;
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), `keldrin-e2e-${name}-`));
    this.documents = path.join(this.home, 'Documents');
    this.vault_path = path.join(this.documents, 'Keldrin', 'keldrin.crypt.bin');
    this.log_dir = path.join(build_dir, 'e2e-logs', name);
    fs.rmSync(this.log_dir, { recursive: true, force: true });
    fs.mkdirSync(this.log_dir, { recursive: true });
    for (const dir of ['.config', '.local/share', '.cache', '.local/state', 'runtime'])
      fs.mkdirSync(path.join(this.home, dir), { recursive: true, mode: 0o700 });
    if (documents) fs.mkdirSync(this.documents, { mode: 0o700 });
    this.apps = new Set();
  }

  get env() {
    const env = {
      ...process.env,
      HOME: this.home,
      XDG_CONFIG_HOME: path.join(this.home, '.config'),
      XDG_DATA_HOME: path.join(this.home, '.local/share'),
      XDG_CACHE_HOME: path.join(this.home, '.cache'),
      XDG_STATE_HOME: path.join(this.home, '.local/state'),
      XDG_RUNTIME_DIR: path.join(this.home, 'runtime'),
      // GTK and WebKit keep caches alive until exit on purpose; their "leaks" say nothing about ours.
      ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=0',
      NO_AT_BRIDGE: '1',
    };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    delete env.GDK_BACKEND;
    if (this.wayland) env.WAYLAND_DISPLAY = this.wayland_socket;
    else env.DISPLAY = this.display;
    delete env.DBUS_SESSION_BUS_ADDRESS;
    if (this.session_bus) env.DBUS_SESSION_BUS_ADDRESS = this.session_bus.address;
    delete env.WEBKIT_INSPECTOR_SERVER;
    delete env.WEBKIT_INSPECTOR_HTTP_SERVER;
    for (const [name, value] of Object.entries(this.extra_env)) {
      if (value === null) delete env[name];
      else env[name] = value;
    }
    return env;
  }

  log_file(name) {
    return fs.openSync(path.join(this.log_dir, name), 'a');
  }

  async #start_xvfb() {
    // -displayfd lets the server pick a free display itself and tell us which once it is ready.
    // -noreset: by default the server resets whenever its last client leaves, and a client that
    // connects meanwhile is refused; the tests' own short-lived clients (xdotool, xprop, xwininfo)
    // polling for a window before the app has connected made the app fail to open the display.
    const log = this.log_file('xvfb.log');
    this.xvfb = start_process('Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', log, log, 'pipe'],
    });
    fs.closeSync(log);
    const display = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error('Xvfb did not report a display')), TIMEOUT_MS);
      this.xvfb.stdio[3].on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) {
          clearTimeout(timer);
          resolve(text.trim());
        }
      });
      this.xvfb.exited.then(({ code }) => reject(new Error(`Xvfb ended with status ${code}, see ${this.log_dir}`)));
    });
    this.display = `:${display}`;
  }

  // Weston's headless backend: a Wayland display with no screen, no input and no XWayland.
  async #start_weston() {
    this.wayland_socket = 'wayland-keldrin';
    const log = this.log_file('weston.log');
    this.weston = start_process(
      'weston',
      ['--backend=headless-backend.so', `--socket=${this.wayland_socket}`, '--idle-time=0'],
      { env: this.env, stdio: ['ignore', log, log] },
    );
    fs.closeSync(log);
    this.wayland_socket_path = path.join(this.home, 'runtime', this.wayland_socket);
    await wait_for('Weston to listen', () => {
      if (this.weston.exitCode !== null) throw new Error(`weston ended, see ${this.log_dir}`);
      return fs.existsSync(this.wayland_socket_path);
    });
  }

  // A session bus of the desktop's own, ended with it: mutter and the app's services live on it.
  #start_session_bus() {
    const printed = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], {
      env: this.env,
      encoding: 'utf8',
    });
    const [address, pid] = printed.trim().split('\n');
    this.session_bus = { address, pid: Number(pid) };
  }

  #mutter_env() {
    // Its settings in memory: nothing read from or written to the user's dconf.
    return { ...this.env, GSETTINGS_BACKEND: 'memory', XDG_CURRENT_DESKTOP: 'GNOME' };
  }

  // mutter as the X server's window manager: frames, placement and its answers to configure requests.
  async #start_mutter_x11() {
    const log = this.log_file('mutter.log');
    this.mutter = start_process('mutter', ['--x11', '--replace', '--sm-disable'], {
      env: this.#mutter_env(),
      stdio: ['ignore', log, log],
    });
    fs.closeSync(log);
    // A window manager names its check window on the root window once it manages the screen.
    await wait_for('mutter to manage the screen', async () => {
      if (this.mutter.exitCode !== null) throw new Error(`mutter ended, see ${this.log_dir}`);
      const root = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: this.env }).catch(() => '');
      const id = /window id # (0x[0-9a-f]+)/.exec(root)?.[1];
      if (!id) return false;
      const name = await run('xprop', ['-id', id, '_NET_WM_NAME'], { env: this.env }).catch(() => '');
      return name.includes('"Mutter');
    });
  }

  // A headless mutter as the Wayland compositor, with one virtual monitor and no XWayland.
  async #start_mutter_wayland() {
    this.wayland_socket = 'wayland-keldrin';
    const log = this.log_file('mutter.log');
    this.mutter = start_process(
      'mutter',
      ['--headless', '--wayland', '--no-x11', '--virtual-monitor', '1280x1024', `--wayland-display=${this.wayland_socket}`],
      { env: this.#mutter_env(), stdio: ['ignore', log, log] },
    );
    fs.closeSync(log);
    this.wayland_socket_path = path.join(this.home, 'runtime', this.wayland_socket);
    await wait_for('mutter to listen', () => {
      if (this.mutter.exitCode !== null) throw new Error(`mutter ended, see ${this.log_dir}`);
      return fs.existsSync(this.wayland_socket_path);
    });
  }

  // Whether the process is a client of this desktop's Wayland compositor: one of its Unix sockets
  // is connected to a socket that Weston accepted on its listening path.
  async is_wayland_client(pid) {
    const table = await run('ss', ['-x', '-a', '-p', '-n']);
    const rows = table
      .split('\n')
      .slice(1)
      .map((line) => line.trim().split(/\s+/))
      .filter((fields) => fields.length >= 8);
    // Netid State Recv-Q Send-Q Local-Address Local-Port Peer-Address Peer-Port [Process]
    const accepted = new Set(
      rows.filter((f) => f[4] === this.wayland_socket_path && f[6] === '*' && f[7] !== '0').map((f) => f[5]),
    );
    return rows.some((f) => (f[8] ?? '').includes(`pid=${pid},`) && accepted.has(f[7]));
  }

  async #start_driver() {
    this.port = await free_port();
    const log = this.log_file('driver.log');
    this.driver = start_process('WebKitWebDriver', [`--port=${this.port}`], {
      env: this.env,
      stdio: ['ignore', log, log],
    });
    fs.closeSync(log);
    await wait_for('WebKitWebDriver to listen', async () => {
      if (this.driver.exitCode !== null) throw new Error(`WebKitWebDriver ended, see ${this.log_dir}`);
      const answer = await fetch(`http://127.0.0.1:${this.port}/status`);
      return answer.ok;
    });
  }

  async xdotool(...args) {
    return (await run('xdotool', args, { env: this.env })).trim();
  }

  // Visible top-level windows of a process whose title is exactly `title`.
  async windows_titled(title, pid) {
    let ids;
    try {
      const criteria = pid ? ['--all', '--pid', String(pid)] : [];
      ids = (await this.xdotool('search', '--onlyvisible', ...criteria, '--name', `^${regex_escape(title)}$`))
        .split('\n')
        .filter(Boolean);
    } catch (error) {
      if (error.code === 1) return []; // nothing found
      throw error;
    }
    const exact = [];
    for (const id of ids) {
      // The search is a case-insensitive regular expression: check the title itself.
      try {
        if ((await this.xdotool('getwindowname', id)) === title) exact.push(id);
      } catch {
        // gone meanwhile
      }
    }
    return exact;
  }

  async wait_for_box(title, pid, { timeout = TIMEOUT_MS } = {}) {
    const ids = await wait_for(
      `a message box titled "${title}"`,
      async () => {
        const found = await this.windows_titled(title, pid);
        return found.length ? found : null;
      },
      { timeout, interval: 100 },
    );
    return ids[0];
  }

  // Return on the box's OK button: XTest keys to the focused window (sent events never reach GTK).
  async dismiss_box(id, title, pid) {
    await wait_for(
      `the message box ${id} to close`,
      async () => {
        const open = await this.windows_titled(title, pid);
        if (!open.includes(id)) return true;
        await this.xdotool('windowfocus', '--sync', id, 'key', 'Return');
        return false;
      },
      { interval: 250 },
    );
  }

  // Starts the app through WebDriver; the page is the app's own (no navigation needed). `binary`
  // names another build's app (the benchmark compares two builds on one desktop); the file must be
  // named keldrin, since the app's process is found by that name. `exit_status`: started through a
  // wrapper that keeps its exit status for `App.exit_status()`.
  async launch({ binary = app_binary, exit_status = false } = {}) {
    const status_file = exit_status ? path.join(this.home, `exit-status-${Date.now()}`) : null;
    const program = exit_status ? path.join(here, 'record_exit.sh') : binary;
    const args = exit_status ? [status_file, binary, '--automation'] : ['--automation'];
    const client = await WebDriver.newSession({
      hostname: '127.0.0.1',
      port: this.port,
      path: '/',
      connectionRetryCount: 0,
      connectionRetryTimeout: 4 * TIMEOUT_MS,
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args } },
        firstMatch: [{}],
      },
    });
    const app = new App(this, client);
    app.status_file = status_file;
    this.apps.add(app);
    try {
      await app.attach();
    } catch (error) {
      await app.close();
      throw error;
    }
    return app;
  }

  // The binary started directly, as a user would: same HOME and display. Without a session bus GLib
  // would start one for the display, and the accessibility bus that WebKit asks for there would
  // outlive the desktop: the app gets a bus of the desktop's own, ended with it.
  start_direct(args = []) {
    if (!this.session_bus) this.#start_session_bus();
    const env = this.env;
    const log = this.log_file('direct.log');
    const child = start_process(app_binary, args, { env, stdio: ['ignore', log, log] });
    fs.closeSync(log);
    return child;
  }

  write_vault(json_text, password) {
    fs.mkdirSync(path.dirname(this.vault_path), { recursive: true });
    fs.writeFileSync(this.vault_path, encrypt_vault(json_text, password));
  }

  read_vault(password) {
    return decrypt_vault(fs.readFileSync(this.vault_path), password);
  }

  async stop() {
    for (const app of this.apps) await app.close().catch(() => {});
    await stop_process(this.driver);
    await stop_process(this.mutter);
    if (this.session_bus) {
      try {
        process.kill(this.session_bus.pid, 'SIGTERM'); // the services it started end with it
      } catch {
        // gone
      }
    }
    await stop_process(this.xvfb);
    await stop_process(this.weston);
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------------------------------------

export function element_id(ref) {
  return ref[ELEMENT_KEY];
}

// Wraps the page's command channel so that tests see each call and the time of its answer.
// Installed into the running page; it lasts until the page is loaded again.
// The wrapper goes on the prototype: the handler object's own JS wrapper may be collected and made
// afresh, losing anything set on it.
function install_call_recorder() {
  const handler = window.webkit.messageHandlers.invoke;
  if (window.__keldrin_calls) return true;
  const prototype = Object.getPrototypeOf(handler);
  const post = prototype.postMessage;
  window.__keldrin_calls = [];
  const recorded = function (message) {
    // The handlers share their prototype: what the page tells a screen reader passes unrecorded.
    if (this !== window.webkit.messageHandlers.invoke) return post.call(this, message);
    const entry = { call: JSON.parse(message), sent: performance.now() };
    window.__keldrin_calls.push(entry);
    const answer = post.call(this, message);
    Promise.resolve(answer).then(
      (text) => Object.assign(entry, { answered: performance.now(), ok: true, value: JSON.parse(text) }),
      (error) => Object.assign(entry, { answered: performance.now(), ok: false, value: String(error?.message) }),
    );
    return answer;
  };
  Object.defineProperty(prototype, 'postMessage', { value: recorded, configurable: true, writable: true });
  return window.webkit.messageHandlers.invoke.postMessage === recorded;
}

// Records, from now on, the pointer, focus and scroll events that reach the page and each change
// of a menu's or bar's classes, with their times: what a failed right click left behind.
function install_event_trace() {
  window.__keldrin_trace = [];
  if (window.__keldrin_trace_installed) return;
  window.__keldrin_trace_installed = true;
  const note = (...entry) => {
    window.__keldrin_trace.push([Math.round(performance.now()), ...entry]);
    if (window.__keldrin_trace.length > 200) window.__keldrin_trace.shift();
  };
  const describe = (target) =>
    target instanceof Element ? `${target.tagName}.${[...target.classList].join('.')}` : String(target);
  for (const type of ['mousedown', 'mouseup', 'contextmenu', 'click', 'auxclick', 'blur', 'focus', 'scroll'])
    window.addEventListener(type, (event) => note(type, event.button ?? '', describe(event.target)), true);
  new MutationObserver((changes) => {
    for (const change of changes)
      if (change.target.matches?.('.context-menu, .field-actions')) note('class', describe(change.target));
  }).observe(document.body, { attributes: true, attributeFilter: ['class'], subtree: true });
}

// True when the element's box has held still for two frames, no animation runs on it or its
// ancestors, and its centre hits it: a click now lands where it is meant to.
function is_settled(element) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const box = () => JSON.stringify(element.getBoundingClientRect());
  const running = () => {
    for (let node = element; node; node = node.parentElement)
      if (node.getAnimations().some((a) => a.playState === 'running')) return true;
    return false;
  };
  return (async () => {
    if (!element.isConnected) return false;
    const first = box();
    await frame();
    await frame();
    if (box() !== first || running()) return false;
    const rect = element.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) return false;
    const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
    return hit !== null && (hit === element || element.contains(hit));
  })();
}

export class App {
  constructor(desktop, client) {
    this.desktop = desktop;
    this.client = client;
    this.closed = false;
  }

  async attach() {
    await this.client.setTimeouts(0, 30_000, TIMEOUT_MS);
    const started = () =>
      this.status_file
        ? descendants_of(this.desktop.driver.pid, 'keldrin')
        : children_of(this.desktop.driver.pid, 'keldrin');
    this.pid = await wait_for('the app process', () =>
      started().find((pid) => ![...this.desktop.apps].some((app) => app !== this && app.pid === pid)),
    );
    await wait_for('the page to be drawn', () =>
      this.exec(() => document.readyState === 'complete' && document.querySelector('.app-container') !== null),
    );
    // Wayland has no xdotool: its window is found and focused by the compositor alone.
    if (!this.desktop.wayland) {
      this.main_window = await wait_for('the main window', async () => (await this.windows(MAIN_TITLE))[0]);
      await this.focus();
    }
    if (!(await this.exec(install_call_recorder))) throw new Error('could not wrap the command channel');
  }

  windows(title) {
    return this.desktop.windows_titled(title, this.pid);
  }

  // Without a window manager nothing hands the focus back after a message box.
  async focus() {
    await this.desktop.xdotool('windowfocus', '--sync', this.main_window);
    await wait_for('the page to have the focus', () => this.exec(() => document.hasFocus()));
  }

  async exec(fn, ...args) {
    return this.client.executeScript(`return (${fn}).apply(null, arguments);`, args);
  }

  async exec_async(fn, ...args) {
    return this.client.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
         .then(done, (error) => done({ script_error: String(error) + ' at ' + String(error && error.stack) }));`,
      args,
    );
  }

  url_path() {
    return this.exec(() => location.pathname);
  }

  async wait_for_path(expected) {
    await wait_for(`the page at ${expected}`, async () => (await this.url_path()) === expected);
  }

  // The first element matching the selector (and, when given, showing exactly `text`).
  query(selector, text) {
    return this.exec(
      (selector, text) =>
        [...document.querySelectorAll(selector)].find((e) => text == null || e.textContent.trim() === text) ?? null,
      selector,
      text,
    );
  }

  wait_for_element(selector, text) {
    return wait_for(`${selector}${text === undefined ? '' : ` "${text}"`}`, () => this.query(selector, text));
  }

  async settle(ref) {
    await wait_for('the element to hold still under the pointer', () => this.exec(is_settled, ref), { interval: 20 });
  }

  async click(ref) {
    await this.settle(ref);
    await this.client.elementClick(element_id(ref));
  }

  async click_on(selector, text) {
    await this.click(await this.wait_for_element(selector, text));
  }

  // WebDriver's own right button misbehaves in WebKitWebDriver; a real X click does not.
  async right_click(ref) {
    await this.settle(ref);
    const [x, y] = await this.exec((e) => {
      const r = e.getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
    }, ref);
    await this.desktop.xdotool('mousemove', '--window', this.main_window, String(x), String(y), 'click', '3');
  }

  // A right click that should open `shown`. A failure tells what the page saw of the pointer, the
  // focus and the menus meanwhile.
  async right_click_to_open(selector, shown, { timeout = TIMEOUT_MS } = {}) {
    await this.exec(install_event_trace);
    await this.right_click(await this.wait_for_element(selector));
    try {
      return await wait_for(shown, () => this.query(shown), { timeout });
    } catch (error) {
      const trace = await this.exec(() => window.__keldrin_trace.splice(0)).catch(() => []);
      error.message += `\nthe page saw: ${JSON.stringify(trace)}`;
      throw error;
    }
  }

  async wait_for_focus(ref) {
    await wait_for('the element to take the focus', () => this.exec((e) => document.activeElement === e, ref));
  }

  // Keys go only into an element that is drawn and holds still, as a person types into what they
  // see: WebKit takes keys into an input that has no box yet, but loses what is typed there.
  async type(ref, text) {
    await this.settle(ref);
    await this.client.elementSendKeys(element_id(ref), text);
  }

  async wait_for_value(ref, expected) {
    await wait_for(`the input to read "${expected}"`, async () => (await this.value(ref)) === expected);
  }

  value(ref) {
    return this.exec((e) => e.value, ref);
  }

  calls(cmd) {
    return this.exec((cmd) => window.__keldrin_calls.filter((c) => !cmd || c.call.cmd === cmd), cmd);
  }

  clear_calls() {
    return this.exec(() => void (window.__keldrin_calls.length = 0));
  }

  // Waits until every recorded command has had its answer.
  async idle() {
    await wait_for('the commands to be answered', () =>
      this.exec(() => window.__keldrin_calls.every((c) => 'answered' in c)),
    );
  }

  async wait_for_box(title = BOX_TITLE) {
    return this.desktop.wait_for_box(title, this.pid);
  }

  async dismiss_box(id, title = BOX_TITLE) {
    await this.desktop.dismiss_box(id, title, this.pid);
    await this.focus();
  }

  async open_boxes(title = BOX_TITLE) {
    return this.windows(title);
  }

  // With software drawing a screenshot waits for the next paint: keep one coming meanwhile.
  async screenshot(name) {
    await this.exec(() => {
      const dot = document.createElement('div');
      dot.id = 'e2e-repaint';
      dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:99999';
      document.body.append(dot);
      const tick = (t) => {
        if (!dot.isConnected) return;
        dot.style.opacity = String(0.01 + (Math.floor(t) % 2) * 0.01);
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    try {
      const png = Buffer.from(await this.client.takeScreenshot(), 'base64');
      fs.mkdirSync(screenshot_dir, { recursive: true });
      const file = path.join(screenshot_dir, `${name}.png`);
      fs.writeFileSync(file, png);
      return { file, png };
    } finally {
      await this.exec(() => document.getElementById('e2e-repaint')?.remove());
    }
  }

  // The app's exit status once it has ended, when launched with `exit_status`.
  async exit_status() {
    const text = await wait_for(
      'the exit status',
      () => fs.existsSync(this.status_file) && fs.readFileSync(this.status_file, 'utf8'),
    );
    return Number(text.trim());
  }

  // Where the app stands, for a failure's message.
  async describe() {
    if (this.closed) return 'the app has ended';
    // xdotool sees X11 windows only.
    const listed = this.desktop.wayland
      ? ''
      : await this.desktop.xdotool('search', '--onlyvisible', '--pid', String(this.pid), '--name', '.').catch(() => '');
    const windows = listed.split('\n').filter(Boolean);
    const titles = [];
    for (const id of windows) titles.push(await this.desktop.xdotool('getwindowname', id).catch(() => '?'));
    const page = await this.exec(() => ({
      path: location.pathname,
      focus: document.activeElement?.outerHTML.slice(0, 80),
      calls: (window.__keldrin_calls ?? []).slice(-8).map((c) => [c.call.cmd, c.call.args, c.ok, c.value]),
    }));
    return `app windows: ${JSON.stringify(titles)}\npage: ${JSON.stringify(page)}\nlogs: ${this.desktop.log_dir}`;
  }

  // Ends the session; the app closes its window and exits.
  async close() {
    if (this.closed) return;
    this.closed = true;
    this.desktop.apps.delete(this);
    await this.client.deleteSession().catch(() => {});
    if (this.pid === undefined) return;
    try {
      await wait_for('the app to exit', () => !is_alive(this.pid), { timeout: 30_000, interval: 100 });
    } catch {
      try {
        process.kill(this.pid, 'SIGKILL');
      } catch {
        // gone
      }
    }
  }
}

// PNG signature and size from the IHDR chunk.
export function png_size(png) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (!png.subarray(0, 8).equals(signature)) throw new Error('not a PNG');
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}
