// What logging out leaves behind: the real app, started as a user starts it (no WebDriver, whose
// session would carry texts into the page), is unlocked with a password typed as X key events,
// shows a section of marker values and has one of them edited by typing, and logs out. The login
// view then comes from the app's successor, and the app that held the vault ends. Then the memory of
// the successor and of every process below it (WebKit's web and network processes) is read from
// outside through /proc/PID/mem, as root, and searched for each marker in 8-bit and UTF-16 form and
// for the key. The same search before logout must find them, or it proves nothing.
//
// Needs root's rights (the app marks itself not dumpable). KELDRIN_BUILD_DIR names the build; any
// build will do, with or without automation support.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { Desktop, ERROR_BOX_TITLE, MAIN_TITLE, process_tree, sleep, test_steps, TIMEOUT_MS, vault_key, wait_for } from './harness.mjs';

// Every marker starts with the same four letters, so one search finds them all; then each is matched
// where that prefix stands. Section names take letters and digits only; xdotool types all of these.
const PREFIX = 'Zq9K';
const PASSWORD = `${PREFIX}Pass7Wm3Xc8Lr`;
const SECTION = `${PREFIX}Section4Hv6Tn`;
const TITLES = [`${PREFIX}-Title-Login-Pd2`, `${PREFIX}-Title-Pin-Rb5`, `${PREFIX}-Title-Notes-Gk8`];
const VALUES = [`${PREFIX}-Value-Text-Hx5Pn2`, `${PREFIX}-Value-Pass-Ye3Ku8`, `${PREFIX}-Value-Note-Gb7Tm4`];
const TYPED = `${PREFIX}-Typed-Uv9Ck3`; // typed at the end of the first value

const vault = {
  sections: [
    {
      section_id: 0,
      section_title: SECTION,
      fields: [
        { field_id: 0, field_title: TITLES[0], field_type: 'Text', field_value: VALUES[0], field_order: 0 },
        { field_id: 1, field_title: TITLES[1], field_type: 'Password', field_value: VALUES[1], field_order: 1 },
        { field_id: 2, field_title: TITLES[2], field_type: 'Notes', field_value: VALUES[2], field_order: 2 },
      ],
    },
  ],
};

const markers = [
  ['password', PASSWORD],
  ['section title', SECTION],
  ...TITLES.map((t, i) => [`title ${i}`, t]),
  ...VALUES.map((v, i) => [`value ${i}`, v]),
  ['typed', TYPED],
];

// ---------------------------------------------------------------------------------------------
// Reading another process's memory.

// AddressSanitizer's shadow memory: terabytes of mappings of shadow bytes in a sanitized app.
const SHADOW_BEGIN = 0x00007fff7000;
const SHADOW_END = 0x10007fff8000;
const CHUNK = 8 << 20;
const PAGE = 4096;

// The mappings that can hold what the process made: writable ones, and anonymous or shared-memory
// ones however mapped (WebKit maps what another process sent it read-only). Files mapped from disk
// read-only hold only what is on disk.
function data_mappings(pid) {
  const found = [];
  for (const line of fs.readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')) {
    const match = /^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (!match) continue;
    const [, from, to, perms, name] = match;
    const begin = parseInt(from, 16);
    const end = parseInt(to, 16);
    if (perms[0] !== 'r' || ['[vvar]', '[vsyscall]', '[vvar_vclock]'].includes(name)) continue;
    if (begin < SHADOW_END && end > SHADOW_BEGIN) continue;
    const anonymous =
      name === '' || name.startsWith('[') || name.startsWith('/memfd:') || name.startsWith('/dev/shm/') ||
      name.endsWith('(deleted)');
    if (perms[1] === 'w' || anonymous) found.push([begin, end]);
  }
  return found;
}

// The runs of pages of [begin, end) that hold something: in memory or swapped out, per the page
// map. WebKit reserves tens of gigabytes it never touches; reading those would take minutes.
function touched_runs(pagemap, begin, end) {
  const runs = [];
  const pages_per_read = 1 << 16;
  const entries = Buffer.alloc(8 * pages_per_read);
  for (let page = begin / PAGE; page < end / PAGE; page += pages_per_read) {
    const count = Math.min(pages_per_read, end / PAGE - page);
    let n = 0;
    try {
      n = fs.readSync(pagemap, entries, 0, 8 * count, page * 8);
    } catch {
      n = 0;
    }
    for (let i = 0; i < n / 8; ++i) {
      const high = entries.readUInt32LE(8 * i + 4);
      if ((high & 0xc0000000) === 0) continue; // neither present nor swapped
      const at = (page + i) * PAGE;
      const last = runs[runs.length - 1];
      if (last && last[1] === at) last[1] = at + PAGE;
      else runs.push([at, at + PAGE]);
    }
    if (n < 8 * count) break;
  }
  return runs;
}

// Counts of each needle ({name, bytes}) in the process's memory, and the bytes read. Needles that
// start with one of `prefixes` are looked for where a prefix stands; the others alone.
function scan(pid, needles, prefixes) {
  const counts = new Map(needles.map((n) => [n.name, 0]));
  const longest = Math.max(...needles.map((n) => n.bytes.length));
  const buffer = Buffer.alloc(longest + CHUNK);
  const starts_with = (needle, prefix) => needle.bytes.subarray(0, prefix.length).equals(prefix);
  const by_prefix = prefixes.map((prefix) => [prefix, needles.filter((n) => starts_with(n, prefix))]);
  const alone = needles.filter((n) => !prefixes.some((p) => starts_with(n, p)));
  let bytes_read = 0;
  const mem = fs.openSync(`/proc/${pid}/mem`, 'r');
  const pagemap = fs.openSync(`/proc/${pid}/pagemap`, 'r');
  try {
    for (const [begin, end] of data_mappings(pid).flatMap(([b, e]) => touched_runs(pagemap, b, e))) {
      let carried = 0;
      for (let at = begin; at < end; ) {
        let n = 0;
        try {
          n = fs.readSync(mem, buffer, carried, Math.min(CHUNK, end - at), at);
        } catch {
          n = 0;
        }
        if (n <= 0) {
          carried = 0;
          at += PAGE;
          continue;
        }
        bytes_read += n;
        const filled = carried + n;
        const view = buffer.subarray(0, filled);
        // A match that lies wholly in the carried tail was counted with the chunk before.
        const count = (needle, i) => {
          if (i + needle.bytes.length > carried && view.subarray(i, i + needle.bytes.length).equals(needle.bytes))
            counts.set(needle.name, counts.get(needle.name) + 1);
        };
        for (const [prefix, starting] of by_prefix)
          for (let i = view.indexOf(prefix); i >= 0; i = view.indexOf(prefix, i + 1))
            for (const needle of starting) count(needle, i);
        for (const needle of alone)
          for (let i = view.indexOf(needle.bytes); i >= 0; i = view.indexOf(needle.bytes, i + 1)) count(needle, i);
        carried = Math.min(filled, longest - 1);
        buffer.copy(buffer, 0, filled - carried, filled);
        at += n;
      }
    }
  } finally {
    fs.closeSync(pagemap);
    fs.closeSync(mem);
  }
  return { counts, bytes_read };
}


const needles = [
  ...markers.flatMap(([name, text]) => [
    { name: `${name} (8-bit)`, bytes: Buffer.from(text, 'latin1') },
    { name: `${name} (UTF-16)`, bytes: Buffer.from(text, 'utf16le') },
  ]),
  { name: 'key', bytes: vault_key(PASSWORD) },
];
const prefixes = [Buffer.from(PREFIX, 'latin1'), Buffer.from(PREFIX, 'utf16le')];

// Per process: each needle found, with its count; and every process read.
function probe(app_pid) {
  const report = [];
  for (const { pid, name, state } of process_tree(app_pid)) {
    if (state === 'Z') continue;
    const { counts, bytes_read } = scan(pid, needles, prefixes);
    assert.ok(bytes_read > 0, `nothing of ${name} (${pid}) could be read`);
    const found = Object.fromEntries([...counts].filter(([, c]) => c > 0));
    report.push({ pid, name, mib_read: Math.round(bytes_read / 2 ** 20), found });
  }
  return report;
}

// ---------------------------------------------------------------------------------------------

// The app marks itself not dumpable: only root may read its memory.
const as_root = process.getuid() === 0;
let desktop;
let child; // the process started, which stays while the app runs
let first_app; // the app below it, which holds the vault first
let window_id;
// The process whose window is looked for: the app, and after logout its successor.
let app_pid;
let successor_pid;
// KELDRIN_PROBE_ARGS=--automation: an automation build's app logs out in place, as all did before.
const probe_args = (process.env.KELDRIN_PROBE_ARGS ?? '').split(' ').filter(Boolean);
const in_place = probe_args.includes('--automation');
const step = test_steps({ timeout: 10 * TIMEOUT_MS, skip: as_root ? false : 'the probe needs root' });
const figures_file = () => path.join(desktop.log_dir, 'figures.json');
const figures = {};

before(async () => {
  if (!as_root) return;
  desktop = await Desktop.start('logout-memory');
  desktop.write_vault(JSON.stringify(vault), PASSWORD);
});

after(async () => {
  // The app's process group: the successor too, once the app has ended.
  if (child) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // gone
    }
  }
  await desktop?.stop();
});

async function geometry(id) {
  const text = await desktop.xdotool('getwindowgeometry', '--shell', id);
  const values = Object.fromEntries(text.split('\n').map((l) => l.split('=')));
  return { x: Number(values.X), y: Number(values.Y), width: Number(values.WIDTH), height: Number(values.HEIGHT) };
}

async function main_window() {
  const ids = await desktop.windows_titled(MAIN_TITLE, app_pid);
  return ids.length ? ids[0] : null;
}

// Clicks at a point of the window's client area, as the pointer would.
async function click_at(x, y) {
  await desktop.xdotool('mousemove', '--window', window_id, String(x), String(y), 'click', '1');
}

async function wait_for_size(width, height, what) {
  try {
    return await wait_for(what, async () => {
      const id = await main_window();
      if (!id) return null;
      const g = await geometry(id);
      return g.width === width && g.height === height ? { id, ...g } : null;
    });
  } catch (error) {
    error.message += `\n${await what_is_shown()}`;
    throw error;
  }
}

// Every window on the display, the app's processes and the end of its output: what a failed wait saw.
async function what_is_shown() {
  const listed = await desktop.xdotool('search', '--onlyvisible', '--name', '.').catch(() => '');
  const windows = [];
  for (const id of listed.split('\n').filter(Boolean)) {
    const name = await desktop.xdotool('getwindowname', id).catch(() => '?');
    const pid = await desktop.xdotool('getwindowpid', id).catch(() => '?');
    windows.push({ id, name, pid, ...(await geometry(id).catch(() => ({}))) });
  }
  const log = fs.readFileSync(path.join(desktop.log_dir, 'direct.log'), 'utf8').split('\n').slice(-15);
  return JSON.stringify({ app_pid, processes: process_tree(child.pid), windows, log }, null, 1);
}

// Types the password into the login window, as key events, and waits for the main window.
async function unlock() {
  window_id = (await wait_for_size(250, 200, 'the login window')).id;
  await desktop.xdotool('windowfocus', '--sync', window_id);
  await sleep(500); // the page takes the focus into its input once drawn
  await desktop.xdotool('type', '--delay', '30', PASSWORD);
  await desktop.xdotool('key', 'Return');
  window_id = (await wait_for_size(850, 600, 'the main window')).id;
}

// The app's successor, once it has started.
function successor_of(app) {
  return wait_for('the successor', () =>
    process_tree(app).find((p) => p.pid !== app && p.name === 'keldrin' && p.state !== 'Z'),
  );
}

step('the vault is unlocked with the password typed as key events', async () => {
  const started = Date.now();
  child = desktop.start_direct(probe_args);
  first_app = child.pid;
  app_pid = first_app;
  await wait_for_size(250, 200, 'the login window');
  figures.start_to_login_window_ms = Date.now() - started;
  await unlock();

});

step('a section is opened and a value edited by typing', async () => {
  // Nothing here can see the page: on a loaded machine a click may come before the view it is meant
  // for is drawn, so the whole step is tried again until the vault file holds the typed text.
  for (let attempt = 1; ; ++attempt) {
    await sleep(1000 * attempt);
    // Under Xvfb there is no window manager: the login window stood at (275, 200), centred on the
    // hidden 800 x 600 window, and the main size centred on it puts the window at (-25, 0).
    await click_at(338, 330); // the one entry of the section list
    await sleep(1500 * attempt);
    await click_at(500, 95); // the first value's input
    await sleep(300);
    await desktop.xdotool('key', 'End');
    await desktop.xdotool('type', '--delay', '30', TYPED);
    try {
      await wait_for('the typed value in the vault file', () => desktop.read_vault(PASSWORD).includes(TYPED), {
        timeout: TIMEOUT_MS / 4,
        interval: 250,
      });
      return;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
});

step('before logout, the probe finds every marker and the key', async () => {
  await sleep(1000);
  // The successor, started once the vault is open, waits hidden for the logout.
  if (in_place) {
    successor_pid = child.pid;
  } else {
    successor_pid = (await successor_of(first_app)).pid;
    // The app hands over only to a successor that has said its login view is drawn.
    await wait_for('the successor to be ready', () =>
      fs.readFileSync(path.join(desktop.log_dir, 'direct.log'), 'utf8').includes(`a successor is ready (process ${successor_pid})`),
    );
  }
  const report = probe(child.pid);
  figures.before = report;
  const everywhere = new Set(report.flatMap((p) => Object.keys(p.found)));
  // The password is typed, not loaded: whether a copy of it lies in 8-bit form or only in the page's
  // UTF-16 strings depends on what the heaps did since, so either form shows that the probe finds it.
  const found = (n) => everywhere.has(n) || (n === 'password (8-bit)' && everywhere.has('password (UTF-16)'));
  const missing = needles.map((n) => n.name).filter((n) => !n.endsWith('(UTF-16)') && !found(n));
  assert.deepEqual(missing, [], JSON.stringify(report, null, 1));
});

step('after logout, no process of the app holds any of them', async () => {
  const main = await geometry(window_id);
  figures.main_window = main;
  const successors = new Set(process_tree(successor_pid).map((p) => p.pid));
  const helpers = process_tree(first_app).filter((p) => p.pid !== first_app && !successors.has(p.pid));
  const clicked = Date.now();
  await click_at(30, 571); // Logout, lowest in the icon bar
  app_pid = successor_pid;
  const login = await wait_for_size(250, 200, 'the login window after logout');
  figures.logout_to_login_window_ms = Date.now() - clicked;
  figures.login_window = login;
  // The login size is centred on where the main window stood, as after any logout.
  assert.deepEqual(
    { x: login.x, y: login.y },
    { x: main.x + Math.floor(main.width / 2) - 125, y: main.y + Math.floor(main.height / 2) - 100 },
  );
  // The app that held the vault has ended, and with it every process it had started for the page.
  if (!in_place) {
    // The process that was started stays, as a new image that waits for the successor below it.
    assert.equal(child.exitCode, null);
    assert.ok(process_tree(child.pid).some((p) => p.pid === successor_pid));
    const left = helpers.filter((p) => fs.existsSync(`/proc/${p.pid}`));
    assert.deepEqual(left, [], 'helpers of the app that held the vault');
  }
  await sleep(2000);
  // Everything below the process started: the waiter it has become, the successor and its helpers.
  const report = probe(child.pid);
  figures.after = report;
  fs.writeFileSync(figures_file(), JSON.stringify(figures, null, 1));
  // For comparison, not judged here: a start of the app, and the way back to the login view.
  console.log(`start -> login window: ${figures.start_to_login_window_ms} ms`);
  console.log(`logout -> login window: ${figures.logout_to_login_window_ms} ms`);
  for (const [when, r] of [['before', figures.before], ['after', report]])
    for (const p of r) console.log(`${when} logout: ${p.name} (${p.pid}), ${p.mib_read} MiB: ${JSON.stringify(p.found)}`);
  if (process.env.KELDRIN_PROBE_REPORT_ONLY !== '1')
    assert.deepEqual(
      report.filter((p) => Object.keys(p.found).length),
      [],
      'what the processes still hold after logout',
    );
  // The helpers of the vault's page are gone, not left as zombies.
  assert.deepEqual(
    process_tree(successor_pid).filter((p) => p.state === 'Z'),
    [],
  );
});

step('the successor holds the instance lock', async () => {
  const second = desktop.start_direct();
  const box = await desktop.wait_for_box(ERROR_BOX_TITLE, second.pid);
  await desktop.dismiss_box(box, ERROR_BOX_TITLE, second.pid);
  assert.deepEqual(await second.exited, { code: 1, signal: null });
  assert.ok(process_tree(successor_pid).some((p) => p.pid === successor_pid && p.state !== 'Z'));
});

step('with no successor waiting, a logout begins anew in the same process', async () => {
  if (in_place) return;
  const app = successor_pid;
  await unlock();
  // The app's own successor is started, then stopped: whether or not it had said it was ready, it
  // cannot take over, and the app kills it at the logout.
  const next = await successor_of(app);
  process.kill(next.pid, 'SIGSTOP');
  await sleep(1000);
  const before = probe(app);
  assert.ok(
    before.some((p) => (p.found['password (8-bit)'] || p.found['password (UTF-16)']) && p.found.key),
    JSON.stringify(before, null, 1),
  );

  const clicked = Date.now();
  await click_at(30, 571);
  await wait_for_size(250, 200, 'the login window after logout');
  figures.logout_without_successor_ms = Date.now() - clicked;
  assert.ok(!fs.existsSync(`/proc/${next.pid}`), 'the stopped successor is left');
  console.log(`logout -> login window, no successor waiting: ${figures.logout_without_successor_ms} ms`);
  await sleep(2000);
  const report = probe(app);
  assert.ok(report.some((p) => p.pid === app));
  assert.deepEqual(
    report.filter((p) => Object.keys(p.found).length),
    [],
    'what the processes still hold after logout',
  );
  assert.deepEqual(
    process_tree(app).filter((p) => p.state === 'Z'),
    [],
  );
});

step('a successor ends unseen when the app it waits for ends without a logout', async () => {
  if (in_place) return;
  const app = successor_pid;
  await unlock();
  const next = await successor_of(app);
  process.kill(app, 'SIGTERM');
  // Ended: gone, or a zombie of whichever process adopted it.
  await wait_for('the successor ended', () => !process_tree(next.pid).some((p) => p.pid === next.pid && p.state !== 'Z'));
  assert.deepEqual(await desktop.windows_titled(MAIN_TITLE, next.pid), []);
});
