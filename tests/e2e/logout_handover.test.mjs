// Logging out through the app's successor when things go wrong: the real app, started as a user
// starts it (no WebDriver), unlocked and logged out with X key and pointer events, while the web
// processes of the app and of its successor are killed at each stage, as a crash or the kernel's
// out-of-memory killer would. Each time, the login view comes back and unlocks. Then the order in
// which the X server maps and unmaps the two windows at a logout, without and with a window manager,
// and a pipe that the app writes to, which ends once the user has closed the app.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { app_binary, Desktop, MAIN_TITLE, process_tree as harness_process_tree, sleep, test_steps, TIMEOUT_MS, wait_for } from './harness.mjs';

const PASSWORD = 'Handover-Pass-7Wm3';
const vault = {
  sections: [
    {
      section_id: 0,
      section_title: 'Mail',
      fields: [{ field_id: 0, field_title: 'User', field_type: 'Text', field_value: 'someone', field_order: 0 }],
    },
  ],
};

// The kernel keeps 15 bytes of a process's name.
const WEB_PROCESS = 'WebKitWebProces';
let desktop;
let child; // the process started, which stays while the app runs
const started_children = [];

// [pid, ppid, name] of the process and of every live process below it.
function process_tree(root) {
  return harness_process_tree(root).filter((e) => e.state !== 'Z');
}

const alive = (pid) => process_tree(pid).some((p) => p.pid === pid);
const child_named = (parent, name) => process_tree(parent).find((p) => p.ppid === parent && p.name === name)?.pid;

async function geometry(id) {
  const text = await desktop.xdotool('getwindowgeometry', '--shell', id);
  const values = Object.fromEntries(text.split('\n').map((l) => l.split('=')));
  return { x: Number(values.X), y: Number(values.Y), width: Number(values.WIDTH), height: Number(values.HEIGHT) };
}

// The one main window on the screen, with its process, once it has the size; never two at once.
// MAIN_SIZE: the vault's size, whatever a window manager made of it (at least the minimum).
const MAIN_SIZE = 0;
async function shown_window(width, height, what) {
  try {
    return await wait_for(what, async () => {
      const ids = await desktop.windows_titled(MAIN_TITLE);
      assert.ok(ids.length <= 1, `${ids.length} main windows on the screen`);
      if (ids.length === 0) return null;
      const g = await geometry(ids[0]);
      const fits = width === MAIN_SIZE ? g.width >= 800 && g.height >= 600 : g.width === width && g.height === height;
      if (!fits) return null;
      return { id: ids[0], pid: Number(await desktop.xdotool('getwindowpid', ids[0])), ...g };
    });
  } catch (error) {
    error.message += `\n${what_is_shown()}`;
    throw error;
  }
}

function what_is_shown() {
  const log = fs.readFileSync(path.join(desktop.log_dir, 'direct.log'), 'utf8').split('\n').slice(-15);
  return JSON.stringify({ processes: child ? process_tree(child.pid) : [], log }, null, 1);
}

// Unlocks with the password typed as key events; the main window's { id, pid }.
async function unlock() {
  const login = await shown_window(250, 200, 'the login window');
  // Under a window manager the window is given the focus through it.
  await desktop.xdotool('windowactivate', '--sync', login.id).catch(() => {});
  await desktop.xdotool('windowfocus', '--sync', login.id);
  await sleep(500); // the page takes the focus into its input once drawn
  await desktop.xdotool('type', '--delay', '30', PASSWORD);
  await desktop.xdotool('key', 'Return');
  return shown_window(MAIN_SIZE, MAIN_SIZE, 'the main window');
}

async function click_logout(window) {
  await desktop.xdotool('mousemove', '--window', window.id, '30', '571', 'click', '1');
}

// The app's successor once it has told the app that its login view is drawn.
async function ready_successor(app) {
  const successor = await wait_for('a successor', () => child_named(app, 'keldrin'));
  await wait_for(`the successor ${successor} to be ready`, () =>
    fs.readFileSync(path.join(desktop.log_dir, 'direct.log'), 'utf8').includes(`a successor is ready (process ${successor})`),
  );
  return successor;
}

// Kills the named process below `parent` at once, as the out-of-memory killer would.
function kill_web_process(parent) {
  const pid = child_named(parent, WEB_PROCESS);
  assert.ok(pid, `no web process below ${parent}`);
  process.kill(pid, 'SIGKILL');
  return pid;
}

const step = test_steps({ timeout: 10 * TIMEOUT_MS }, async () => (desktop ? what_is_shown() : ''));

before(async () => {
  desktop = await Desktop.start('logout-handover');
  desktop.write_vault(JSON.stringify(vault), PASSWORD);
});

after(async () => {
  for (const c of [child, ...started_children].filter(Boolean)) {
    try {
      process.kill(-c.pid, 'SIGKILL'); // the process group: the successors too
    } catch {
      // gone
    }
  }
  await desktop?.stop();
});

let window;

step('a successor whose web process ends while it waits is replaced', async () => {
  child = desktop.start_direct();
  window = await unlock();
  const first = await ready_successor(window.pid);
  kill_web_process(first);
  await wait_for('the successor to end', () => !alive(first));
  const second = await ready_successor(window.pid);
  assert.notEqual(second, first);
  await click_logout(window);
  const login = await shown_window(250, 200, 'the login window after logout');
  assert.equal(login.pid, second);
  window = await unlock();
});

step('a successor whose web process ends before it is ready, or at the logout, does not strand the user', async () => {
  for (const when of ['before it is ready', 'at the logout']) {
    const app = window.pid;
    const successor = await wait_for('a successor', () => child_named(app, 'keldrin'));
    if (when === 'before it is ready') {
      const web = await wait_for('its web process', () => child_named(successor, WEB_PROCESS), { interval: 5 });
      process.kill(web, 'SIGKILL');
      await click_logout(window);
    } else {
      await ready_successor(app);
      await click_logout(window);
      kill_web_process(successor);
    }
    await shown_window(250, 200, `the login window (web process killed ${when})`);
    window = await unlock();
  }
});

step("the app's web process ending while the vault is open brings the login view back", async () => {
  // Right after the unlock, before any successor is ready: the app begins anew itself.
  const before_successor = kill_web_process(window.pid);
  assert.ok(before_successor);
  await shown_window(250, 200, 'the login window after a crash before the successor was ready');
  window = await unlock();
  // With a successor ready: it takes over.
  const app = window.pid;
  await ready_successor(app);
  kill_web_process(app);
  await shown_window(250, 200, 'the login window after the crash');
  window = await unlock();
  assert.ok(desktop.read_vault(PASSWORD).includes('someone'));
  // And at the logout itself.
  await ready_successor(window.pid);
  await click_logout(window);
  try {
    kill_web_process(window.pid);
  } catch {
    // the app had ended already
  }
  await shown_window(250, 200, 'the login window after a crash at the logout');
  window = await unlock();
});

step('a successor that does not take over in time is killed, and the app begins anew itself', async () => {
  const app = window.pid;
  const successor = await ready_successor(app);
  process.kill(successor, 'SIGSTOP');
  await click_logout(window);
  const login = await shown_window(250, 200, 'the login window after the fallback');
  assert.equal(login.pid, app); // the same process, executed again
  assert.ok(!alive(successor), 'the stopped successor is left');
  window = await unlock();
});

// ---------------------------------------------------------------------------------------------
// One window at a time, as the X server tells it.

// Listens to the root window's children being mapped, unmapped, reparented and destroyed.
function record_root_events() {
  const file = path.join(desktop.log_dir, `xev-${Date.now()}.log`);
  const out = fs.openSync(file, 'w');
  const xev = spawn('xev', ['-root', '-event', 'substructure'], { env: desktop.env, stdio: ['ignore', out, out], detached: true });
  fs.closeSync(out);
  started_children.push(xev);
  return {
    file,
    async stop() {
      await sleep(500);
      try {
        process.kill(-xev.pid, 'SIGTERM');
      } catch {
        // gone
      }
    },
    // [{ type, window, parent? }] in the order the server sent them.
    events() {
      const text = fs.readFileSync(file, 'utf8');
      const found = [];
      const pattern = /^(MapNotify|UnmapNotify|DestroyNotify|ReparentNotify) event[^\n]*\n\s+event 0x[0-9a-f]+, window (0x[0-9a-f]+)(?:, parent (0x[0-9a-f]+))?/gm;
      for (const m of text.matchAll(pattern)) found.push({ type: m[1], window: Number(m[2]), parent: m[3] && Number(m[3]) });
      return found;
    },
  };
}

// The window's ancestor that is a child of the root: a window manager's frame, or the window itself.
async function top_of(id) {
  let window = Number(id);
  for (;;) {
    const text = await new Promise((resolve, reject) =>
      execFile('xwininfo', ['-id', String(window), '-tree'], { env: desktop.env }, (error, out) =>
        error ? reject(error) : resolve(out),
      ),
    );
    const parent = /Parent window id: (0x[0-9a-f]+)( \(the root window\))?/.exec(text);
    if (!parent || parent[2]) return window;
    window = Number(parent[1]);
  }
}

// Logs out through a ready successor and checks that the server unmapped the old window (its frame,
// under a window manager) before it mapped the new one.
async function logout_one_window_at_a_time(what) {
  const old_top = await top_of(window.id);
  await ready_successor(window.pid);
  const recording = record_root_events();
  await sleep(500); // xev listens
  await click_logout(window);
  const login = await shown_window(250, 200, `the login window (${what})`);
  const new_top = await top_of(login.id);
  await recording.stop();
  const events = recording.events();
  // Under a window manager the new window's frame may be made during the logout: it is the parent
  // that the new window was reparented to.
  const tops = new Set([new_top, Number(login.id), ...events.filter((e) => e.type === 'ReparentNotify' && e.window === Number(login.id)).map((e) => e.parent)]);
  const gone = events.findIndex((e) => (e.type === 'UnmapNotify' || e.type === 'DestroyNotify') && e.window === old_top);
  const shown = events.findIndex((e) => e.type === 'MapNotify' && tops.has(e.window));
  const summary = JSON.stringify({ old_top, tops: [...tops], events }, null, 0);
  assert.ok(shown >= 0, `the new window was not seen mapped: ${summary}`);
  assert.ok(gone >= 0 && gone < shown, `the old window left the screen after the new one showed: ${summary}`);
  window = await unlock();
}

step('at a logout the old window leaves the screen before the new one shows, without a window manager', async () => {
  for (let i = 0; i < 3; ++i) await logout_one_window_at_a_time(`no window manager, ${i + 1}`);
});

// mutter as the X11 window manager of the desktop's display, until `stop`.
function start_mutter() {
  const log = desktop.log_file('mutter.log');
  const mutter = spawn('mutter', ['--x11', '--replace', '--sm-disable'], {
    env: { ...desktop.env, DBUS_SESSION_BUS_ADDRESS: desktop.session_bus.address },
    stdio: ['ignore', log, log],
    detached: true,
  });
  fs.closeSync(log);
  started_children.push(mutter);
  return {
    async stop() {
      try {
        process.kill(-mutter.pid, 'SIGTERM');
      } catch {
        // gone
      }
      await new Promise((resolve) => (mutter.exitCode !== null ? resolve() : mutter.on('exit', resolve)));
    },
  };
}

step('at a logout the old window leaves the screen before the new one shows, under mutter', async () => {
  const mutter = start_mutter();
  try {
    await wait_for('mutter to manage the window', async () => (await top_of(window.id)) !== Number(window.id));
    for (let i = 0; i < 3; ++i) await logout_one_window_at_a_time(`mutter, ${i + 1}`);
  } finally {
    await mutter.stop();
  }
});

// ---------------------------------------------------------------------------------------------
// The terminal, or a pipe.

step('started into a pipe, the app ends the pipe once the user has closed it after a logout', async () => {
  // The app started above ends first: one instance at a time.
  process.kill(window.pid, 'SIGTERM');
  assert.equal((await child.exited).code, 128 + 15);
  child = null;

  // Under a window manager, which closes the window as the user asks it to.
  const mutter = start_mutter();
  try {
    const env = { ...desktop.env, DBUS_SESSION_BUS_ADDRESS: desktop.session_bus.address };
    const shell = spawn('sh', ['-c', '"$0" 2>&1 | cat', app_binary], { env, stdio: ['ignore', 'pipe', 'inherit'], detached: true });
    started_children.push(shell);
    let output = '';
    shell.stdout.setEncoding('utf8').on('data', (d) => (output += d));
    const ended = new Promise((resolve) => shell.on('exit', (code) => resolve(code)));
    window = await unlock();
    const app = window.pid;
    // Through the successor, once ready.
    const successor = await wait_for('a successor', () => child_named(app, 'keldrin'));
    await wait_for('the successor to be ready', () => output.includes(`a successor is ready (process ${successor})`));
    await click_logout(window);
    const login = await shown_window(250, 200, 'the login window after logout');
    assert.equal(login.pid, successor);
    // Still running: the process started stays, and the pipe open, while the app runs.
    assert.ok(process_tree(shell.pid).some((p) => p.ppid === shell.pid && p.name === 'keldrin'), 'the started process has ended');
    assert.equal(await Promise.race([ended, sleep(1000).then(() => 'running')]), 'running');
    // The user closes the window.
    await desktop.xdotool('windowactivate', '--sync', login.id);
    await desktop.xdotool('key', 'alt+F4');
    assert.equal(await Promise.race([ended, sleep(TIMEOUT_MS).then(() => 'still running')]), 0, output);
    assert.ok(!alive(login.pid));
  } finally {
    await mutter.stop();
  }
});
