// Latency of the real app as the user feels it, timed inside the page with performance.now():
//   - a click on a section until its cards are drawn,
//   - a click on the back button until the sidebar list is drawn,
//   - a keystroke in the search box until the filtered list is drawn,
//   - a keystroke in a value input until its update_field_value answer (the vault is saved by then).
// The vault holds 2,000 sections, one of them with 200 fields; the headless runner writes it first.
//
// Usage: node bench/e2e_latency.mjs [build folder]   (default build/e2e; an automation build)
// Needs tests/e2e's npm packages (bash tests/e2e/run.sh installs them). Not part of the tests.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo_root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
process.env.KELDRIN_BUILD_DIR = path.resolve(process.argv[2] ?? path.join(repo_root, 'build/e2e'));
const { Desktop, headless_binary, wait_for } = await import('../tests/e2e/harness.mjs');

const PASSWORD = 'bench';
const SECTIONS = 2000;
const FIELDS = 200;
const SAMPLES = 50;
const TARGET_MS = 50;
const BIG = 'Section 1000'; // the one with the fields; ids follow creation order
const BIG_ID = 999;

async function make_vault(documents) {
  const lines = [
    { cmd: 'validate_password', args: { password: PASSWORD } },
    { cmd: 'load_db', args: { key: PASSWORD } },
  ];
  for (let i = 1; i <= SECTIONS; ++i)
    lines.push({ cmd: 'add_new_section', args: { sectionName: `Section ${String(i).padStart(4, '0')}` } });
  const kinds = ['Text', 'Password', 'Notes', 'Text'];
  for (let i = 0; i < FIELDS; ++i) {
    lines.push({
      cmd: 'add_field',
      args: { sectionId: BIG_ID, fieldTitle: `Field ${i}`, fieldValue: '', fieldType: kinds[i % kinds.length] },
    });
    lines.push({
      cmd: 'update_field_value',
      args: { sectionId: BIG_ID, fieldId: i, newValue: `value number ${i} of the big section` },
    });
  }
  const runner = spawn(headless_binary, ['--documents', documents], { stdio: ['pipe', 'pipe', 'ignore'] });
  let answers = 0;
  runner.stdout.on('data', (chunk) => (answers += (String(chunk).match(/^\{"ok":/gm) ?? []).length));
  runner.stdin.end(lines.map((line) => JSON.stringify(line)).join('\n') + '\n');
  const code = await new Promise((resolve) => runner.on('exit', resolve));
  if (code !== 0 || answers !== lines.length)
    throw new Error(`the headless runner answered ${answers} of ${lines.length} calls (status ${code})`);
}

// --- probes, run inside the page -------------------------------------------------------------

// Arms a probe: the time of the next `trigger` event (captured before any handler), then the
// first animation frame after the page shows `count` elements matching `selector` (at `path`).
function arm(trigger, { selector, count, path }) {
  const ready = () =>
    (path === undefined || path === null || location.pathname === path) &&
    document.querySelectorAll(selector).length === count;
  const probe = { start: null, dom: null, frame: null, calls: window.__keldrin_calls.length };
  window.__probe = probe;
  window.addEventListener(trigger, () => (probe.start ??= performance.now()), { capture: true, once: true });
  const check = () => {
    if (probe.dom !== null || probe.start === null || !ready()) return;
    probe.dom = performance.now();
    observer.disconnect();
    requestAnimationFrame(() => (probe.frame = performance.now()));
  };
  const observer = new MutationObserver(check);
  observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
  window.__probe_check = check;
}

function await_probe() {
  return new Promise((resolve) => {
    const poll = () => {
      window.__probe_check();
      const probe = window.__probe;
      const calls = window.__keldrin_calls.slice(probe.calls);
      if (probe.frame !== null && calls.every((c) => 'answered' in c))
        resolve({
          dom: probe.dom - probe.start,
          frame: probe.frame - probe.start,
          calls: calls.map((c) => [c.call.cmd, c.answered - c.sent]),
        });
      else setTimeout(poll, 1);
    };
    poll();
  });
}

// Time from the input event to the answer of the update_field_value that it sent.
function arm_save() {
  const probe = { input: null, calls: window.__keldrin_calls.length };
  window.__save_probe = probe;
  window.addEventListener('input', () => (probe.input ??= performance.now()), { capture: true, once: true });
}

function await_save() {
  return new Promise((resolve) => {
    const poll = () => {
      const probe = window.__save_probe;
      const call = window.__keldrin_calls.slice(probe.calls).find((c) => c.call.cmd === 'update_field_value');
      if (call && 'answered' in call)
        resolve({
          saved: call.answered - probe.input,
          answer: call.answered - call.sent,
          calls: [[call.call.cmd, call.answered - call.sent]],
        });
      else setTimeout(poll, 1);
    };
    poll();
  });
}

// ---------------------------------------------------------------------------------------------

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const median =
    sorted.length % 2
      ? sorted[(sorted.length - 1) / 2]
      : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  return { median, p90: at(0.9), min: sorted[0], max: sorted.at(-1) };
};

async function measure(app, trigger, ready, act) {
  await app.exec(arm, trigger, ready);
  await act();
  const result = await app.exec_async(await_probe);
  if (result?.script_error) throw new Error(result.script_error);
  return result;
}

const desktop = await Desktop.start('bench');
const results = {};
try {
  console.log(`writing a vault of ${SECTIONS} sections and a section of ${FIELDS} fields ...`);
  await make_vault(desktop.documents);
  const app = await desktop.launch();
  const input = await app.wait_for_element('input.password-input');
  await app.wait_for_focus(input);
  await app.type(input, PASSWORD + '\uE007');
  await app.wait_for_path('/sidebar');
  const count = () => app.exec(() => document.querySelectorAll('.sidebar-items .sidebar-item').length);
  await wait_for('the full list', async () => (await count()) === SECTIONS);

  const section_click = [];
  const back_click = [];
  for (let i = 0; i < SAMPLES; ++i) {
    const entry = await app.query(`.sidebar-items .sidebar-item[data-id="${BIG_ID}"]`);
    await app.exec((e) => e.scrollIntoView({ block: 'center' }), entry);
    section_click.push(
      await measure(app, 'click', { selector: '.fields-content > *', count: FIELDS }, () => app.click(entry)),
    );
    const back = await app.query('.fields-header button.animate-whoosh');
    back_click.push(
      await measure(app, 'click', { path: '/sidebar', selector: '.sidebar-items .sidebar-item', count: SECTIONS }, () =>
        app.click(back),
      ),
    );
  }
  results['section click -> 200 cards drawn'] = section_click;
  results['back click -> 2,000 entries drawn'] = back_click;

  // Search: "7" keeps the titles holding a 7, Backspace brings all back.
  await app.click_on('.sidebar-first button[title="Search"]');
  const search = await app.wait_for_element('.search-input-wrapper.show input.search-input');
  const sevens = [...Array(SECTIONS).keys()].filter((i) =>
    String(i + 1)
      .padStart(4, '0')
      .includes('7'),
  ).length;
  const narrow = [];
  const widen = [];
  for (let i = 0; i < SAMPLES; ++i) {
    narrow.push(
      await measure(app, 'keydown', { selector: '.sidebar-items .sidebar-item', count: sevens }, () =>
        app.type(search, '7'),
      ),
    );
    widen.push(
      await measure(app, 'keydown', { selector: '.sidebar-items .sidebar-item', count: SECTIONS }, () =>
        app.type(search, '\uE003'),
      ),
    );
  }
  results[`search key -> ${sevens} entries drawn`] = narrow;
  results['search Backspace -> 2,000 entries drawn'] = widen;

  // Keystrokes in a value input of the big section.
  const entry = await app.query(`.sidebar-items .sidebar-item[data-id="${BIG_ID}"]`);
  await app.exec((e) => e.scrollIntoView({ block: 'center' }), entry);
  await app.click(entry);
  await wait_for('the cards', () => app.exec(() => document.querySelectorAll('.fields-content > *').length === 200));
  const value = await app.wait_for_element('.fields-content [id="100"]');
  const saves = [];
  for (let i = 0; i < SAMPLES; ++i) {
    await app.exec(arm_save);
    await app.type(value, 'abcdefghijklmnopqrstuvwxyz'[i % 26]);
    saves.push(await app.exec_async(await_save));
  }
  results['keystroke -> value saved (update_field_value answered)'] = saves.map((s) => ({
    frame: s.saved,
    dom: s.answer,
    calls: s.calls,
  }));
  await app.close();
} finally {
  await desktop.stop();
}

console.log(
  `\n${path.relative(repo_root, process.env.KELDRIN_BUILD_DIR)}: medians over ${SAMPLES} runs (ms; target < ${TARGET_MS})`,
);
const rows = [];
for (const [name, samples] of Object.entries(results)) {
  const total = stats(samples.map((s) => s.frame));
  const part = stats(samples.map((s) => s.dom));
  rows.push({
    measure: name,
    median: +total.median.toFixed(1),
    p90: +total.p90.toFixed(1),
    max: +total.max.toFixed(1),
    'median (DOM / answer)': +part.median.toFixed(1),
    target: total.median < TARGET_MS ? 'met' : 'MISSED',
  });
}
console.table(rows);
console.log(
  '(DOM: until the page held the result, before the frame that draws it; answer: the command round trip alone)',
);

// Where the time goes: the backend's part, as the round trips of the commands each action sent.
const round_trips = {};
for (const samples of Object.values(results))
  for (const sample of samples) for (const [cmd, ms] of sample.calls) (round_trips[cmd] ??= []).push(ms);
console.table(
  Object.entries(round_trips).map(([cmd, times]) => ({
    command: cmd,
    calls: times.length,
    'median round trip (ms)': +stats(times).median.toFixed(1),
    'p90 (ms)': +stats(times).p90.toFixed(1),
  })),
);
