// Typing into a value input of the real app, on a normal disk and on one whose syncs are slow (every
// fsync and fdatasync delayed through the keldrin_slow_sync shim), measured three ways:
//   - one keystroke until it is durable: from the key's keydown in the page to the answer of its
//     update_field_value (a saving call is answered once its change is on disk);
//   - a burst of 17 keys (one WebDriver sendKeys) until all of them are durable: from the first
//     keydown to the last answer;
//   - the longest time the window shows nothing new while the burst is typed: the main window's
//     pixels are grabbed from the X server (xwd) over and over, and the longest stretch between two
//     grabs that differ is taken, from the start of the burst until the window shows the whole value.
//     The caret is hidden meanwhile, so that only the typing changes the window.
//
// Usage: node bench/slow_disk_typing.mjs [--samples N] [--bursts N] [--delays 0,100]
//          [--shim path/libkeldrin_slow_sync.so] [build folder ...]
//   Each build folder holds a keldrin built with KELDRIN_AUTOMATION; the shim defaults to the dev
//   build's (build/dev/tests). Needs tests/e2e's npm packages and xwd. Not part of the tests.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const repo_root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    samples: { type: 'string', default: '15' },
    bursts: { type: 'string', default: '5' },
    delays: { type: 'string', default: '0,100' },
    shim: { type: 'string', default: path.join(repo_root, 'build/dev/tests/libkeldrin_slow_sync.so') },
  },
});
const builds = (positionals.length ? positionals : [path.join(repo_root, 'build/release')]).map((b) => path.resolve(b));
process.env.KELDRIN_BUILD_DIR = builds[0];
const { Desktop, wait_for, sleep } = await import('../tests/e2e/harness.mjs');

const PASSWORD = 'bench';
const SAMPLES = Number(options.samples);
const BURSTS = Number(options.bursts);
const DELAYS = options.delays.split(',').map(Number);
const BURST = 'alice@example.org';
const shim = path.resolve(options.shim);
if (!fs.existsSync(shim)) throw new Error(`${shim} is missing: build the keldrin_slow_sync target`);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (x) => `${x.toFixed(1)} ms`;

function vault_json() {
  const fields = [];
  for (let i = 0; i <= BURSTS + 1; ++i)
    fields.push({ field_id: i, field_title: `Field ${i}`, field_type: 'Text', field_value: '', field_order: i });
  return JSON.stringify({ sections: [{ section_id: 0, section_title: 'Typing', fields }] });
}

function launcher(desktop, binary, delay) {
  const file = path.join(desktop.home, `keldrin-${delay}-${path.basename(path.dirname(binary))}`);
  const preload = delay > 0 ? `export LD_PRELOAD='${shim}' KELDRIN_SYNC_DELAY_MS=${delay}\n` : '';
  fs.writeFileSync(file, `#!/bin/sh\n${preload}exec '${binary}' "$@"\n`, { mode: 0o755 });
  return file;
}

// Grabs the window's pixels again and again; each grab is [time in ms, hash of the pixels].
function start_grabbing(desktop, window_id) {
  const grabs = [];
  let running = true;
  const grab = () =>
    new Promise((resolve) =>
      execFile('xwd', ['-silent', '-id', String(window_id)], { env: desktop.env, encoding: 'buffer', maxBuffer: 1 << 26 },
        (error, stdout) => resolve(error ? null : stdout)),
    );
  const done = (async () => {
    while (running) {
      const t = Date.now();
      const image = await grab();
      if (image && image.length > 100) grabs.push([t, createHash('md5').update(image).digest('hex')]);
    }
  })();
  return {
    grabs,
    stop: async () => {
      running = false;
      await done;
    },
  };
}

// The longest stretch without a new picture, from `start` until the picture last changed.
function longest_still(grabs, start) {
  const after = grabs.filter(([t]) => t >= start);
  let last_change = start;
  let longest = 0;
  for (let i = 1; i < after.length; ++i) {
    if (after[i][1] === after[i - 1][1]) continue;
    longest = Math.max(longest, after[i][0] - last_change);
    last_change = after[i][0];
  }
  return longest;
}

function record_keydowns() {
  window.__keydowns = [];
  document.addEventListener('keydown', () => window.__keydowns.push(performance.now()), true);
  const style = document.createElement('style');
  style.textContent = 'input, textarea { caret-color: transparent !important; }';
  document.head.append(style);
}

async function session(desktop, binary, delay) {
  const app = await desktop.launch({ binary: launcher(desktop, binary, delay) });
  try {
    const login = await app.wait_for_element('input.password-input');
    await app.wait_for_focus(login);
    await app.type(login, PASSWORD + '\uE007');
    await app.wait_for_path('/sidebar');
    await app.click_on('.sidebar-item[data-id="0"]');
    await app.wait_for_path('/fields/0');
    await app.wait_for_element('.fields-content [id="0"]');
    await app.exec(record_keydowns);
    await sleep(1500); // the view's reloads after it opened

    const single = [];
    const input = await app.query('.fields-content [id="0"]');
    for (let i = 0; i < SAMPLES; ++i) {
      await app.exec(() => void (window.__keydowns.length = 0));
      await app.clear_calls();
      await app.type(input, String(i % 10));
      await app.idle();
      const [down] = await app.exec(() => window.__keydowns);
      const [update] = await app.calls('update_field_value');
      single.push(update.answered - down);
      await sleep(delay * 3 + 100); // nothing left to group with
    }

    const burst = [];
    const still = [];
    const spacing = []; // between grabs
    for (let b = 0; b < BURSTS; ++b) {
      const field = await app.query(`.fields-content [id="${b + 1}"]`);
      await app.click(field);
      await app.wait_for_focus(field);
      await sleep(300);
      await app.exec(() => void (window.__keydowns.length = 0));
      await app.clear_calls();
      const grabber = start_grabbing(desktop, app.main_window);
      await sleep(300);
      const start = Date.now();
      await app.type(field, BURST);
      await wait_for('the burst in the input', async () => (await app.value(field)) === BURST, { interval: 20 });
      await app.idle();
      await sleep(500); // the last picture settles
      await grabber.stop();
      const downs = await app.exec(() => window.__keydowns);
      const updates = await app.calls('update_field_value');
      burst.push(Math.max(...updates.map((u) => u.answered)) - downs[0]);
      still.push(longest_still(grabber.grabs, start));
      const times = grabber.grabs.map(([t]) => t);
      spacing.push(median(times.slice(1).map((t, i) => t - times[i])));
    }
    return { single, burst, still, spacing };
  } finally {
    await app.close();
  }
}

const desktop = await Desktop.start('slow-disk-bench');
try {
  for (const delay of DELAYS) {
    for (const build of builds) {
      desktop.write_vault(vault_json(), PASSWORD);
      const r = await session(desktop, path.join(build, 'keldrin'), delay);
      console.log(
        `${path.basename(build)}  fsync +${delay} ms:  keystroke -> durable ${ms(median(r.single))}` +
          `  (max ${ms(Math.max(...r.single))});  17-key burst -> durable ${ms(median(r.burst))}` +
          `  (max ${ms(Math.max(...r.burst))});  window still at most ${ms(median(r.still))}` +
          `  (max ${ms(Math.max(...r.still))}; a grab every ${ms(median(r.spacing))})`,
      );
    }
  }
} finally {
  await desktop.stop();
}
