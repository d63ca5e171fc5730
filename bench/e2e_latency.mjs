// Latency of the real app as the user feels it, timed inside the page with performance.now():
//   - a click on a section until its cards are drawn,
//   - a click on the back button until the sidebar list is drawn,
//   - a keystroke in the search box until the filtered list is drawn,
//   - a keystroke in a value input until its update_field_value answer (the vault is saved by then),
//   - a click on a section of 20 fields until its cards are drawn (beside the one of 200),
//   - scrolling the section list and the 200 cards, frame by frame: each frame's own work (from the
//     animation frame that scrolled to the first task after that frame was drawn).
// The vault holds 2,000 sections (or --sections N), the middle one with 200 fields and the next one
// with 20; the headless runner writes it first.
//
// A windowed list holds only the entries or cards in and near its viewport: such a list is drawn
// once it shows the whole answer's first ones, each telling the size of the whole list
// (aria-setsize); a list that holds every entry, once it holds them all.
//
// Each latency is set against a floor measured in the same run and the same web view: a plain
// script, no React, sends the same commands through the same channel, parses the same JSON answers
// and builds the same DOM (clones of the entries and cards the app drew, filled in from the
// answers) in a page of its own, which takes the app's place until the next animation frame. The
// floor's build part starts once the answers' text is in hand; its round trip part is the commands
// alone. Before the first sample each session checks that the floor's DOM is the app's.
//
// "frame" is the first animation frame after the page held the result, as the probes have always
// timed it; "drawn" waits for that frame's rendering update too (style, layout, paint), the first
// task after it.
//
// Usage: node bench/e2e_latency.mjs [--sections N] [--samples N] [--rounds N] [build folder ...]
//   default build/e2e, an automation build. With several build folders (each holding a keldrin
//   and keldrin-headless; the app's file must be named keldrin) the sessions alternate between
//   them, --rounds sessions each, so that a loaded machine weighs on every build alike.
// Needs tests/e2e's npm packages (bash tests/e2e/run.sh installs them). Not part of the tests.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const repo_root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    sections: { type: 'string', default: '2000' },
    samples: { type: 'string', default: '50' },
    rounds: { type: 'string', default: '1' },
  },
});
const builds = (positionals.length ? positionals : [path.join(repo_root, 'build/e2e')]).map((b) => path.resolve(b));
process.env.KELDRIN_BUILD_DIR = builds[0];
const { Desktop, headless_binary, wait_for } = await import('../tests/e2e/harness.mjs');

const PASSWORD = 'bench';
const SECTIONS = Number(options.sections);
const FIELDS = 200;
const SAMPLES = Number(options.samples);
const ROUNDS = Number(options.rounds);
const WARM_UP = 2;
const BIG_ID = Math.floor(SECTIONS / 2) - 1; // the one with the fields; ids follow creation order
const SMALL_ID = BIG_ID + 1;
const SMALL_FIELDS = 20;
const SCROLL_FRAMES = 120;
const SEARCH = '7';
const title_of = (i) => `Section ${String(i + 1).padStart(4, '0')}`;
const MATCHES = [...Array(SECTIONS).keys()].filter((i) => title_of(i).includes(SEARCH)).length;
const count_text = (n) => n.toLocaleString('en');

async function make_vault(documents) {
  const lines = [
    { cmd: 'validate_password', args: { password: PASSWORD } },
    { cmd: 'load_db', args: { key: PASSWORD } },
  ];
  for (let i = 0; i < SECTIONS; ++i) lines.push({ cmd: 'add_new_section', args: { sectionName: title_of(i) } });
  const kinds = ['Text', 'Password', 'Notes', 'Text'];
  for (const [section, count] of [
    [BIG_ID, FIELDS],
    [SMALL_ID, SMALL_FIELDS],
  ])
    for (let i = 0; i < count; ++i) {
      lines.push({
        cmd: 'add_field',
        args: {
          sectionId: section,
          fieldTitle: `Field ${i}`,
          fieldValue: '',
          fieldType: kinds[i % kinds.length],
        },
      });
      lines.push({
        cmd: 'update_field_value',
        args: {
          sectionId: section,
          fieldId: i,
          newValue: `value number ${i} of the section`,
        },
      });
    }
  const runner = spawn(headless_binary, ['--documents', documents], {
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  let answers = 0;
  runner.stdout.on('data', (chunk) => (answers += (String(chunk).match(/^\{"ok":/gm) ?? []).length));
  runner.stdin.end(lines.map((line) => JSON.stringify(line)).join('\n') + '\n');
  const code = await new Promise((resolve) => runner.on('exit', resolve));
  if (code !== 0 || answers !== lines.length)
    throw new Error(`the headless runner answered ${answers} of ${lines.length} calls (status ${code})`);
}

// --- probes, run inside the page -------------------------------------------------------------

// Arms a probe: the time of the next `trigger` event (captured before any handler), then the
// first animation frame after the page shows `count` elements matching `selector` (at `path`),
// then the first task after that frame's rendering update.
function arm(trigger, { selector, count, path }) {
  const shown = () => {
    const all = document.querySelectorAll(selector);
    const size = all[0]?.getAttribute('aria-setsize');
    return size === null || size === undefined ? all.length : Number(size);
  };
  const ready = () => (path === undefined || path === null || location.pathname === path) && shown() === count;
  const probe = {
    start: null,
    dom: null,
    frame: null,
    drawn: null,
    calls: window.__keldrin_calls.length,
  };
  window.__probe = probe;
  window.addEventListener(trigger, () => (probe.start ??= performance.now()), {
    capture: true,
    once: true,
  });
  const check = () => {
    if (probe.dom !== null || probe.start === null || !ready()) return;
    probe.dom = performance.now();
    observer.disconnect();
    requestAnimationFrame(() => {
      probe.frame = performance.now();
      const after = new MessageChannel();
      after.port1.onmessage = () => (probe.drawn = performance.now());
      after.port2.postMessage(null);
    });
  };
  const observer = new MutationObserver(check);
  observer.observe(document.body, {
    childList: true,
    subtree: true,
    characterData: true,
    attributes: true,
  });
  window.__probe_check = check;
}

function await_probe() {
  return new Promise((resolve) => {
    const poll = () => {
      window.__probe_check();
      const probe = window.__probe;
      const calls = window.__keldrin_calls.slice(probe.calls);
      if (probe.drawn !== null && calls.every((c) => 'answered' in c))
        resolve({
          dom: probe.dom - probe.start,
          frame: probe.frame - probe.start,
          drawn: probe.drawn - probe.start,
          calls: calls.map((c) => [c.call.cmd, c.answered - c.sent]),
          sent: calls.length ? Math.min(...calls.map((c) => c.sent)) - probe.start : 0,
          answered: calls.length ? Math.max(...calls.map((c) => c.answered)) - probe.start : 0,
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
  window.addEventListener('input', () => (probe.input ??= performance.now()), {
    capture: true,
    once: true,
  });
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

// --- the floor, run inside the page ------------------------------------------------------------

// Keeps what the floor builds from, cloned from what the app drew: the page of the view shown
// now with its lists emptied, and one entry or card of each kind. Called on the sidebar and on
// the page of the big section.
function floor_capture(big_id) {
  const floor = (window.__floor ??= { cards: {} });
  const view = document.querySelector('.app-container').firstElementChild;
  const page = view.cloneNode(true);
  for (const list of page.querySelectorAll('.sidebar-items, .fields-content')) list.replaceChildren();
  const entries = view.querySelectorAll('.sidebar-items > .sidebar-item');
  // An entry as a plain element in the flow of its list: without the place that a windowed list
  // gives it.
  const plain = (entry) => {
    const clone = entry.cloneNode(true);
    for (const name of ['style', 'data-place', 'aria-posinset', 'aria-setsize']) clone.removeAttribute(name);
    if (clone.style !== undefined && entry.style.transform) clone.style.position = 'static';
    return clone;
  };
  if (location.pathname === '/sidebar') {
    floor.sidebar_page = page;
    floor.entry = plain(entries[0]);
    return;
  }
  floor.fields_page = page;
  floor.open_entry = plain([...entries].find((e) => e.dataset.id === String(big_id)));
  const answer = window.__keldrin_calls.findLast((c) => c.call.cmd === 'get_fields').value;
  const cards = view.querySelector('.fields-content').children;
  answer.forEach((field, i) => (floor.cards[field.field_type] ??= cards[i].cloneNode(true)));
}

// Builds a page (`kind` 'sidebar' or 'fields') or the list alone ('list', from the sidebar shown)
// the way a plain script would, and puts it in the app's place until the first animation frame
// after it: { trip, dom, frame, drawn } in ms, the build part timed from the answers' text in
// hand. With `keep` the built page stays (hidden) for the DOM check.
async function floor_build(kind, { search = '', section_id = -1, keep = false } = {}) {
  const floor = window.__floor;
  // The answers' text through the same channel the app uses.
  const floor_post = (cmd, args) => window.webkit.messageHandlers.invoke.postMessage(JSON.stringify({ cmd, args }));
  const trip_start = performance.now();
  const texts = await Promise.all([
    floor_post('get_sidebar_data', { search }),
    kind === 'fields' ? floor_post('get_fields', { sectionId: section_id }) : null,
  ]);
  const start = performance.now();
  const trip = start - trip_start;

  const sections = JSON.parse(texts[0]);
  const entries = document.createDocumentFragment();
  for (const section of sections) {
    const entry = (section.section_id === section_id ? floor.open_entry : floor.entry).cloneNode(true);
    entry.dataset.id = section.section_id;
    entry.firstChild.lastChild.data = ' ' + section.section_title;
    entries.append(entry);
  }
  let page;
  let place;
  if (kind === 'list') {
    place = document.querySelector('.app-container .sidebar-items');
    page = place.cloneNode(false);
    page.append(entries);
  } else {
    place = document.querySelector('.app-container').firstElementChild;
    page = (kind === 'fields' ? floor.fields_page : floor.sidebar_page).cloneNode(true);
    page.querySelector('.sidebar-items').append(entries);
  }
  if (kind === 'fields') {
    const cards = document.createDocumentFragment();
    for (const field of JSON.parse(texts[1])) {
      const card = floor.cards[field.field_type]?.cloneNode(true);
      if (!card) continue;
      const id = String(field.field_id);
      const label = card.querySelector('.field-label');
      label.htmlFor = id;
      label.lastChild.data = ' ' + field.field_title;
      card.querySelector('[role="toolbar"]')?.setAttribute('aria-label', 'Actions: ' + field.field_title);
      const value = card.querySelector('.field-input');
      value.id = id;
      if (value.tagName === 'TEXTAREA') value.textContent = field.field_value;
      else value.setAttribute('value', field.field_value);
      cards.append(card);
    }
    page.querySelector('.fields-content').append(cards);
  }

  const style = place.getAttribute('style');
  place.style.display = 'none';
  place.after(page);
  const dom = performance.now();
  const drawn = await new Promise((resolve) =>
    requestAnimationFrame(() => {
      const frame = performance.now();
      const after = new MessageChannel();
      after.port1.onmessage = () => resolve([frame, performance.now()]);
      after.port2.postMessage(null);
    }),
  );
  const result = {
    trip,
    dom: dom - start,
    frame: drawn[0] - start,
    drawn: drawn[1] - start,
  };
  if (keep) {
    page.style.display = 'none';
    floor.kept = page;
  } else {
    page.remove();
  }
  if (style === null) place.removeAttribute('style');
  else place.setAttribute('style', style);
  return result;
}

// Whether the kept floor page holds the same lists as the app's view, autocomplete names aside
// (each view draws its own) and tab stops. Returns the first difference, or null.
function floor_compare() {
  const floor = window.__floor;
  // Which entry is the list's one tab stop depends on the view, not on the build.
  const names = (html) => html.replace(/keldrin[0-9a-z]*/g, 'keldrin').replace(/ tabindex="-?[0-9]+"/g, '');
  const app = document.querySelector('.app-container').firstElementChild;
  let difference = null;
  for (const selector of ['.sidebar-items', '.fields-content']) {
    const [ours, theirs] = [floor.kept, app].map((page) =>
      page.matches(selector) ? page : page.querySelector(selector),
    );
    if (!ours && !theirs) continue;
    // A windowed list: the titles of the entries it shows against the floor's of the same ids.
    const windowed = theirs?.querySelector(':scope > [aria-setsize]');
    const html = (list) => {
      if (!windowed || !list) return list?.innerHTML ?? '(none)';
      const shown = [...theirs.children].filter((e) => e.dataset.id).map((e) => e.dataset.id);
      return shown
        .map((id) => list.querySelector(`:scope > [data-id="${id}"]`)?.firstElementChild?.outerHTML ?? '(missing)')
        .join('');
    };
    const [a, b] = [ours, theirs].map((list) => names(html(list)));
    if (a !== b) {
      let at = 0;
      while (a[at] === b[at]) ++at;
      difference = `${selector}: floor "${a.slice(at - 60, at + 60)}" app "${b.slice(at - 60, at + 60)}"`;
      break;
    }
  }
  floor.kept.remove();
  floor.kept = null;
  return difference;
}

// ---------------------------------------------------------------------------------------------

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const median =
    sorted.length % 2
      ? sorted[(sorted.length - 1) / 2]
      : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  return {
    median,
    p10: at(0.1),
    p90: at(0.9),
    min: sorted[0],
    max: sorted.at(-1),
  };
};

async function measure(app, trigger, ready, act) {
  await app.exec(arm, trigger, ready);
  await act();
  const result = await app.exec_async(await_probe);
  if (result?.script_error) throw new Error(result.script_error);
  return result;
}

async function floor(app, kind, args = {}) {
  const result = await app.exec_async(floor_build, kind, args);
  if (result?.script_error) throw new Error(result.script_error);
  return result;
}

// How many sections the list shows: all its entries, or the size that a windowed one tells.
const entry_count = (app) =>
  app.exec(() => {
    const all = document.querySelectorAll('.sidebar-items .sidebar-item');
    const size = all[0]?.getAttribute('aria-setsize');
    return size ? Number(size) : all.length;
  });

// The app's list is drawn once its answer is in, which may come after the probe's cards.
async function wait_for_entries(app, count) {
  await wait_for(`${count} entries`, async () => (await entry_count(app)) === count);
}

async function check_floor(app, kind, args, count) {
  await wait_for_entries(app, count);
  await floor(app, kind, { ...args, keep: true });
  const difference = await app.exec(floor_compare);
  if (difference) throw new Error(`the floor's ${kind} DOM differs from the app's: ${difference}`);
}

const CLICK = `section click -> ${FIELDS} cards drawn`;
const BACK = `back click -> ${count_text(SECTIONS)} entries drawn`;
const NARROW = `search key -> ${count_text(MATCHES)} entries drawn`;
const WIDEN = `search Backspace -> ${count_text(SECTIONS)} entries drawn`;
const SAVE = 'keystroke -> value saved (update_field_value answered)';
const SMALL_CLICK = `section click -> ${SMALL_FIELDS} cards drawn`;
const SCROLL_LIST = `scroll ${count_text(SECTIONS)} entries: frame work`;
const SCROLL_CARDS = `scroll ${FIELDS} cards: frame work`;

// Scrolls `selector` from the top by `step` px a frame for `frames` frames, and returns each
// frame's own work: from its animation frame (which scrolls) to the first task after it was drawn.
function scroll_frames(selector, step, frames) {
  const scroller = document.querySelector(selector);
  scroller.scrollTop = 0;
  const works = [];
  return new Promise((resolve) => {
    const next = () =>
      requestAnimationFrame(() => {
        const start = performance.now();
        scroller.scrollTop += step;
        const after = new MessageChannel();
        after.port1.onmessage = () => {
          works.push(performance.now() - start);
          if (works.length < frames) next();
          else resolve(works);
        };
        after.port2.postMessage(null);
      });
    next();
  });
}

// Scrolls the sections' list until the entry of `section_id` is drawn (a windowed list draws only
// what is near its viewport), in the middle of the list's viewport.
async function show_entry(app, section_id) {
  await app.exec((id) => {
    const list = document.querySelector('.sidebar-items');
    const entries = list.querySelectorAll('.sidebar-item');
    const size = Number(entries[0]?.getAttribute('aria-setsize'));
    const sizer = list.querySelector('.sidebar-items-size');
    if (!list.querySelector(`.sidebar-item[data-id="${id}"]`) && size && sizer)
      list.scrollTop = (id / size) * sizer.getBoundingClientRect().height - list.clientHeight / 2;
  }, section_id);
  const selector = `.sidebar-items .sidebar-item[data-id="${section_id}"]`;
  const entry = await app.wait_for_element(selector);
  await app.exec((e) => e.scrollIntoView({ block: 'center' }), entry);
  return entry;
}

// One session of the app: log in, warm up, then `samples` of each measure, each beside its floor.
async function session(desktop, build, samples, results) {
  const app = await desktop.launch({ binary: path.join(build, 'keldrin') });
  const record = (name, sample) => (results[name] ??= []).push(sample);
  try {
    const input = await app.wait_for_element('input.password-input');
    await app.wait_for_focus(input);
    await app.type(input, PASSWORD + '\uE007');
    await app.wait_for_path('/sidebar');
    await wait_for_entries(app, SECTIONS);
    await app.exec(floor_capture, BIG_ID);

    const big_entry = () => show_entry(app, BIG_ID);
    const fields_args = { section_id: BIG_ID };
    for (let i = -WARM_UP; i < samples; ++i) {
      const sidebar_floor = i >= 0 && (await floor(app, 'fields', fields_args));
      const entry = await big_entry();
      const click = await measure(app, 'click', { selector: '.fields-content > *', count: FIELDS }, () =>
        app.click(entry),
      );
      if (i === -WARM_UP) {
        await wait_for_entries(app, SECTIONS);
        await app.exec(floor_capture, BIG_ID);
        await check_floor(app, 'fields', fields_args, SECTIONS);
      }
      const fields_floor = i >= 0 && (await floor(app, 'sidebar'));
      const back_button = await app.query('.fields-header button.animate-whoosh');
      const back = await measure(
        app,
        'click',
        {
          path: '/sidebar',
          selector: '.sidebar-items .sidebar-item',
          count: SECTIONS,
        },
        () => app.click(back_button),
      );
      if (i === -WARM_UP) await check_floor(app, 'sidebar', {}, SECTIONS);
      if (i < 0) continue;
      record(CLICK, { ...click, floor: sidebar_floor });
      record(BACK, { ...back, floor: fields_floor });
    }

    // Search: "7" keeps the titles holding a 7, Backspace brings all back.
    await app.click_on('.sidebar-first button[title="Search"]');
    const search = await app.wait_for_element('.search-input-wrapper.show input.search-input');
    const entries = { selector: '.sidebar-items .sidebar-item' };
    for (let i = -WARM_UP; i < samples; ++i) {
      const narrow_floor = await floor(app, 'list', { search: SEARCH });
      const narrow = await measure(app, 'keydown', { ...entries, count: MATCHES }, () => app.type(search, SEARCH));
      if (i === -WARM_UP) await check_floor(app, 'list', { search: SEARCH }, MATCHES);
      const widen_floor = await floor(app, 'list');
      const widen = await measure(app, 'keydown', { ...entries, count: SECTIONS }, () => app.type(search, '\uE003'));
      if (i === -WARM_UP) await check_floor(app, 'list', {}, SECTIONS);
      if (i < 0) continue;
      record(NARROW, { ...narrow, floor: narrow_floor });
      record(WIDEN, { ...widen, floor: widen_floor });
    }

    // Keystrokes in a value input of the big section; the floor sends the same command for the
    // value as it stands.
    await app.click(await big_entry());
    await wait_for('the cards', () =>
      app.exec((n) => document.querySelectorAll('.fields-content > *').length === n, FIELDS),
    );
    const value = await app.wait_for_element('.fields-content [id="100"]');
    // Typed into where a person sees it.
    await app.exec((e) => e.scrollIntoView({ block: 'center' }), value);
    for (let i = 0; i < samples; ++i) {
      const save_floor = await app.exec_async(
        (section_id, element) => {
          const start = performance.now();
          const args = {
            sectionId: section_id,
            fieldId: 100,
            newValue: element.value,
          };
          return window.webkit.messageHandlers.invoke
            .postMessage(JSON.stringify({ cmd: 'update_field_value', args }))
            .then(() => ({
              trip: performance.now() - start,
              frame: 0,
              drawn: 0,
            }));
        },
        BIG_ID,
        value,
      );
      await app.exec(arm_save);
      await app.type(value, 'abcdefghijklmnopqrstuvwxyz'[i % 26]);
      const save = await app.exec_async(await_save);
      record(SAVE, {
        frame: save.saved,
        drawn: save.saved,
        dom: save.answer,
        calls: save.calls,
        floor: save_floor,
      });
    }

    // Scrolling the 200 cards, then the list, 40 px a frame (a wheel's notch a frame or so).
    const no_floor = { trip: 0, dom: 0, frame: 0, drawn: 0 };
    const scrolled = async (name, selector) => {
      const works = await app.exec_async(scroll_frames, selector, 40, SCROLL_FRAMES);
      if (works?.script_error) throw new Error(works.script_error);
      for (const work of works) record(name, { frame: work, drawn: work, dom: work, calls: [], floor: no_floor });
    };
    await scrolled(SCROLL_CARDS, '.fields-content');
    await scrolled(SCROLL_LIST, '.sidebar-items');

    // The section of 20 fields beside the one of 200, in turn.
    for (let i = -WARM_UP; i < samples; ++i) {
      for (const [id, count, name] of [
        [SMALL_ID, SMALL_FIELDS, SMALL_CLICK],
        [BIG_ID, FIELDS, CLICK],
      ]) {
        const entry = await show_entry(app, id);
        const click = await measure(app, 'click', { selector: '.fields-content > *', count }, () => app.click(entry));
        if (i >= 0 && id === SMALL_ID) record(name, { ...click, floor: no_floor });
      }
    }
  } finally {
    await app.close();
  }
}

// The vault is written once and copied into the home of each session's desktop: WebKitWebDriver
// stops taking new sessions after a few, so each session has a desktop (X server, driver) of its own.
const by_build = new Map(builds.map((build) => [build, {}]));
const vault = fs.mkdtempSync(path.join(os.tmpdir(), 'keldrin-bench-vault-'));
try {
  console.log(`writing a vault of ${count_text(SECTIONS)} sections and a section of ${FIELDS} fields ...`);
  await make_vault(vault);
  for (let round = 0; round < ROUNDS; ++round) {
    for (const build of builds) {
      const samples = Math.ceil(SAMPLES / ROUNDS);
      console.log(`round ${round + 1} of ${ROUNDS}: ${path.relative(repo_root, build)}, ${samples} samples`);
      // A loaded machine now and then keeps the app from starting in time: one more try, and
      // only a whole session's samples count.
      for (let attempt = 1; ; ++attempt) {
        const results = {};
        const desktop = await Desktop.start('bench');
        try {
          fs.cpSync(path.join(vault, 'Keldrin'), path.dirname(desktop.vault_path), { recursive: true });
          await session(desktop, build, samples, results);
        } catch (error) {
          if (attempt === 2) throw error;
          console.log(`  the session failed (${error.message.split('\n')[0]}); once more`);
          continue;
        } finally {
          await desktop.stop();
        }
        for (const [name, list] of Object.entries(results)) (by_build.get(build)[name] ??= []).push(...list);
        break;
      }
    }
  }
} finally {
  fs.rmSync(vault, { recursive: true, force: true });
}

const ms = (value) => +value.toFixed(1);
const spread = (s) => `${s.p10.toFixed(0)}-${s.p90.toFixed(0)}`;
const medians = new Map();
for (const [build, results] of by_build) {
  const name = path.relative(repo_root, build);
  console.log(
    `\n${name}: ${count_text(SECTIONS)} sections, medians over ${SAMPLES} runs in ${ROUNDS} session(s) (ms; spread p10-p90)`,
  );
  const rows = [];
  for (const [measure, samples] of Object.entries(results)) {
    const frame = stats(samples.map((s) => s.frame));
    const drawn = stats(samples.map((s) => s.drawn));
    const part = stats(samples.map((s) => s.dom));
    const floor_frame = stats(samples.map((s) => s.floor.frame));
    const floor_drawn = stats(samples.map((s) => s.floor.drawn));
    const trip = stats(samples.map((s) => s.floor.trip));
    const whole_floor = stats(samples.map((s) => s.floor.trip + s.floor.frame));
    medians.set(`${name}\t${measure}`, frame.median);
    medians.set(`${name}\t${measure}\tfloor`, floor_frame.median);
    rows.push({
      measure,
      frame: ms(frame.median),
      spread: spread(frame),
      max: ms(frame.max),
      drawn: ms(drawn.median),
      'DOM / answer': ms(part.median),
      'floor build': ms(floor_frame.median),
      'floor drawn': ms(floor_drawn.median),
      'floor trip': ms(trip.median),
      'x floor': floor_frame.median > 0 ? +(frame.median / floor_frame.median).toFixed(2) : '-',
      'x floor+trip': whole_floor.median > 0 ? +(frame.median / whole_floor.median).toFixed(2) : '-',
    });
  }
  console.table(rows);

  // Where the time goes, in medians of the times since the trigger.
  const parts = [];
  for (const [measure, samples] of Object.entries(results)) {
    if (measure === SAVE) continue;
    const median = (pick) => ms(stats(samples.map(pick)).median);
    parts.push({
      measure,
      'first call sent': median((s) => s.sent),
      'last answer': median((s) => s.answered),
      DOM: median((s) => s.dom),
      frame: median((s) => s.frame),
      drawn: median((s) => s.drawn),
      'floor: answers': median((s) => s.floor.trip),
      'floor: DOM': median((s) => s.floor.trip + s.floor.dom),
      'floor: frame': median((s) => s.floor.trip + s.floor.frame),
      'floor: drawn': median((s) => s.floor.trip + s.floor.drawn),
    });
  }
  console.table(parts);

  // Where the time goes: the backend's part, as the round trips of the commands each action sent.
  const round_trips = {};
  for (const samples of Object.values(results))
    for (const sample of samples) for (const [cmd, time] of sample.calls) (round_trips[cmd] ??= []).push(time);
  console.table(
    Object.entries(round_trips).map(([cmd, times]) => ({
      command: cmd,
      calls: times.length,
      'median round trip (ms)': ms(stats(times).median),
      'p90 (ms)': ms(stats(times).p90),
    })),
  );
}
console.log(
  'frame: the first animation frame after the page held the result; drawn: after that frame was laid out and painted;\n' +
    'DOM: until the page held the result (for the save: the command round trip alone);\n' +
    "floor build: the floor's frame from its answers' text in hand; floor trip: its commands' round trips;\n" +
    'x floor: frame over floor build; x floor+trip: frame over floor trip + floor build',
);
if (builds.length > 1) {
  const [base, ...others] = builds.map((b) => path.relative(repo_root, b));
  const rows = [];
  const ratio = (a, b) => (b > 0 ? +(a / b).toFixed(2) : '-');
  for (const measure of Object.keys(by_build.get(builds[0]))) {
    const frame = (build) => medians.get(`${build}\t${measure}`);
    const floor = (build) => medians.get(`${build}\t${measure}\tfloor`);
    const row = { measure, [base]: ms(frame(base)), [`${base} x floor`]: ratio(frame(base), floor(base)) };
    for (const other of others) {
      row[other] = ms(frame(other));
      row[`${other} x floor`] = ratio(frame(other), floor(other));
      row[`${other} / ${base}`] = ratio(frame(other), frame(base));
    }
    rows.push(row);
  }
  console.log('\nframe medians side by side, and over their floors');
  console.table(rows);
}
