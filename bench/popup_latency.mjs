// How soon a popup is drawn after the click that opens it, in the real app: from the click on the
// fields view's add button until the first frame in which the add-field popup's name input has a
// layout box (keys typed before then are lost), and until that frame's rendering update is done.
//
// Each sample is taken twice in the same web view, in turn: with the style sheet as built, and with
// the popup's fade-in put back to a first keyframe of `display: none` (how it was drawn before), so
// that a loaded machine weighs on both alike.
//
// Usage: node bench/popup_latency.mjs [--samples N] [build folder]   (default build/e2e, an
//   automation build). Needs tests/e2e's npm packages (bash tests/e2e/run.sh installs them).
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const repo_root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { values: options, positionals } = parseArgs({
  options: { samples: { type: 'string', default: '30' } },
  allowPositionals: true,
});
process.env.KELDRIN_BUILD_DIR = path.resolve(positionals[0] ?? path.join(repo_root, 'build/e2e'));
const { Desktop, wait_for } = await import('../tests/e2e/harness.mjs');

const PASSWORD = 'bench';
const SAMPLES = Number(options.samples);

const OLD_FADE_IN = `@keyframes fields-blur-fade-in {
  0% { display: none; opacity: 0; } 1% { display: block; opacity: 0; } 100% { display: block; opacity: 1; } }`;

// In the page: arms a probe on the add button's next click, and answers once the popup's input has
// a box, with the times from the click to that frame and to the end of its rendering update.
function probe_next_open() {
  const button = document.querySelector('.fields-header button.animate-wiggle');
  const input = () => document.querySelector('.add-field-popup.show input.input');
  window.__popup_probe = new Promise((resolve) => {
    button.addEventListener(
      'click',
      () => {
        const clicked = performance.now();
        const frame = (now) => {
          if (input()?.getClientRects().length > 0)
            setTimeout(() => resolve({ frame: now - clicked, drawn: performance.now() - clicked }));
          else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      },
      { once: true, capture: true },
    );
  });
}

function set_old_fade_in(old, rule) {
  let sheet = document.getElementById('bench-old-fade-in');
  if (old && !sheet) {
    sheet = document.createElement('style');
    sheet.id = 'bench-old-fade-in';
    sheet.textContent = rule;
    document.head.append(sheet);
  } else if (!old) sheet?.remove();
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const desktop = await Desktop.start('popup-latency');
try {
  desktop.write_vault(JSON.stringify({ sections: [{ section_id: 0, section_title: 'Bench', fields: null }] }), PASSWORD);
  const app = await desktop.launch();
  const login = await app.wait_for_element('input.password-input');
  await app.wait_for_focus(login);
  await app.type(login, PASSWORD + '\uE007');
  await app.click_on('.sidebar-item[data-id="0"]');
  await app.wait_for_path('/fields/0');

  const results = { built: [], old: [] };
  for (let i = -2; i < SAMPLES; ++i) {
    for (const kind of ['built', 'old']) {
      await app.exec(set_old_fade_in, kind === 'old', OLD_FADE_IN);
      await app.exec(probe_next_open);
      await app.click_on('.fields-header button.animate-wiggle');
      const times = await app.exec_async(() => window.__popup_probe);
      if (i >= 0) results[kind].push(times);
      await app.type(await app.wait_for_element('.add-field-popup.show'), '\uE00C'); // Escape
      await wait_for('the popup to fade out', () =>
        app.exec(() =>
          [...document.querySelectorAll('.add-field-popup')].every(
            (popup) => !popup.classList.contains('show') && popup.getAnimations().every((a) => a.playState === 'finished'),
          ),
        ),
      );
    }
  }
  for (const [kind, times] of Object.entries(results)) {
    const frame = times.map((t) => t.frame);
    const drawn = times.map((t) => t.drawn);
    const figures = (values) => `median ${median(values).toFixed(1)} ms, max ${Math.max(...values).toFixed(1)} ms`;
    console.log(`${kind.padEnd(6)} click -> input laid out: frame ${figures(frame)}; drawn ${figures(drawn)} (${times.length} samples)`);
  }
} finally {
  await desktop.stop();
}
