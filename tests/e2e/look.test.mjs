// The look of the real app as it reaches the screen: the blurred layer behind a section dialog and
// behind a field popup (a dimmed one where WebKit cannot composite), and a field card with a long
// label.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Desktop, sleep, TIMEOUT_MS, wait_for } from './harness.mjs';
import { brightness, decode_png, difference, texture } from './image.mjs';

const PASSWORD = 'look-pass';
const ENTER = '\uE007';
const ESCAPE = '\uE00C';
const LONG_LABEL =
  'A label far longer than any card may be wide, so that it has to end in an ellipsis well before the edge';
const SEEDED = {
  sections: [
    {
      section_id: 0,
      section_title: 'Mail',
      fields: [
        { field_id: 0, field_title: 'User', field_type: 'Text', field_value: 'alice@example.org', field_order: 0 },
        { field_id: 1, field_title: LONG_LABEL, field_type: 'Text', field_value: 'short value', field_order: 1 },
        { field_id: 2, field_title: 'Notes', field_type: 'Notes', field_value: 'one\ntwo\nthree', field_order: 2 },
      ],
    },
  ],
};

// A blur of a few pixels takes most of the fine detail out of what lies behind the layer, and
// leaves its mean brightness; a dimming layer takes both down together.
const MAX_TEXTURE_LEFT = 0.5;
const MAX_BRIGHTNESS_CHANGE = 0.15;

let desktop;
let app;

async function open_vault(on) {
  const opened = await on.launch();
  const input = await opened.wait_for_element('input.password-input');
  await opened.wait_for_focus(input);
  await opened.type(input, PASSWORD + ENTER);
  await opened.wait_for_path('/sidebar');
  await opened.settle(await opened.wait_for_element('.sidebar-items .sidebar-item', 'Mail'));
  return opened;
}

before(async () => {
  desktop = await Desktop.start('look');
  desktop.write_vault(JSON.stringify(SEEDED), PASSWORD);
  app = await open_vault(desktop);
});

after(async () => {
  await app?.close();
  await desktop?.stop();
});

// Each check leaves the app as it found it, so that one failing does not take the next with it.
function check(name, body) {
  test(name, { timeout: 10 * TIMEOUT_MS }, async (t) => {
    if (!app) return t.skip('the app did not open its vault');
    try {
      await body();
    } catch (error) {
      error.message += `\n${await app.describe().catch((e) => `(no state: ${e.message})`)}`;
      throw error;
    }
  });
}

// ---------------------------------------------------------------------------------------------

// The page's rectangle as whole pixels inside it, less `margin` on each side.
function inner(rect, margin = 0) {
  const left = Math.ceil(rect.left) + margin;
  const top = Math.ceil(rect.top) + margin;
  return { left, top, width: Math.floor(rect.right) - margin - left, height: Math.floor(rect.bottom) - margin - top };
}

function box_of(on, selector) {
  return on.exec((selector) => {
    const r = document.querySelector(selector).getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  }, selector);
}

// A screenshot once `ready` accepts it and the region `rect` has stopped changing (a caret may
// blink elsewhere). A composited view can answer with its last frame while the next one is still
// being drawn, so a single screenshot may show the moment before.
async function settled_screenshot(on, name, rect, ready = () => true) {
  let previous = null;
  return wait_for(
    `a settled screenshot (${name})`,
    async () => {
      const image = decode_png((await on.screenshot(name)).png);
      const settled = previous !== null && ready(image) && difference(previous, image, rect) === 0;
      previous = image;
      return settled ? image : null;
    },
    { interval: 200 },
  );
}

// Texture and brightness of `region` without the layer and behind it.
function measure(without, within, region) {
  const seen = {
    texture: [texture(without, region), texture(within, region)],
    brightness: [brightness(without, region), brightness(within, region)],
  };
  seen.text = `texture ${seen.texture.map((v) => v.toFixed(2)).join(' -> ')}, brightness ${seen.brightness
    .map((v) => v.toFixed(1))
    .join(' -> ')} in ${JSON.stringify(region)}`;
  assert.ok(seen.texture[0] > 0.2, `the background has detail to blur: ${seen.text}`);
  return seen;
}

function assert_blurred(seen, what) {
  assert.ok(seen.texture[1] < MAX_TEXTURE_LEFT * seen.texture[0], `${what}: the background is blurred: ${seen.text}`);
  const change = Math.abs(seen.brightness[1] - seen.brightness[0]) / seen.brightness[0];
  assert.ok(change < MAX_BRIGHTNESS_CHANGE, `${what}: the layer blurs rather than darkens: ${seen.text}`);
}

// Screenshots of the sidebar without and with the Add Section dialog, and the part of the layer
// measured: below the dialog box (its input's caret blinks) and right of the icon bar, which
// carries the app's name on top of every layer.
async function section_dialog_shots(on, name) {
  const window_box = await box_of(on, '.app-container');
  const bar = await box_of(on, '.sidebar-first');
  const without = await settled_screenshot(on, `${name}-sidebar`, inner({ ...window_box, left: bar.right }, 5));
  await on.click_on('.sidebar-first button[title="Add"]');
  try {
    await on.settle(await on.wait_for_element('.add-section-wrapper.show .add-section'));
    const dialog = await box_of(on, '.add-section-wrapper.show .add-section');
    const region = inner({ ...window_box, left: bar.right, top: dialog.bottom }, 5);
    // The dialog box must be on the screenshot: then its layer is too.
    const within = await settled_screenshot(
      on,
      `${name}-section-dialog`,
      region,
      (image) => difference(without, image, inner(dialog)) > 3,
    );
    return measure(without, within, region);
  } finally {
    await on.type(await on.wait_for_element('.add-section-wrapper.show input'), ESCAPE);
    await wait_for('the dialog to close', async () => (await on.query('.add-section-wrapper.show')) === null);
  }
}

// ---------------------------------------------------------------------------------------------

check('a section dialog draws the sidebar behind it blurred', async () => {
  assert_blurred(await section_dialog_shots(app, 'look'), 'the Add Section dialog');
});

check('a field popup draws the fields view behind it blurred', async () => {
  if ((await app.url_path()) !== '/fields/0') {
    await app.click_on('.sidebar-item[data-id="0"]');
    await app.wait_for_path('/fields/0');
  }
  await app.settle(await app.wait_for_element('.fields-content .field-text'));
  const window_box = await box_of(app, '.app-container');
  const without = await settled_screenshot(app, 'look-fields', inner(window_box));

  await app.click_on('.fields-header button.animate-wiggle');
  let seen;
  try {
    await app.settle(await app.wait_for_element('.add-field-popup.show .add-field-sidebar'));
    const panel = await box_of(app, '.add-field-popup.show .add-field-sidebar');
    // Left of the panel: the section list and the cards.
    const region = inner({ ...window_box, right: panel.left }, 5);
    const within = await settled_screenshot(
      app,
      'look-field-popup',
      region,
      (image) => difference(without, image, inner(panel)) > 3,
    );
    seen = measure(without, within, region);
  } finally {
    await app.type(await app.wait_for_element('.add-field-popup.show input.input'), ESCAPE);
    await wait_for('the popup to close', async () => (await app.query('.add-field-popup.show')) === null);
  }
  assert_blurred(seen, 'the add-field popup');
});

check('a card with a long label stays inside its area and ends the label in an ellipsis', async () => {
  if ((await app.url_path()) !== '/fields/0') {
    await app.click_on('.sidebar-item[data-id="0"]');
    await app.wait_for_path('/fields/0');
  }
  const card_selector = '.fields-content .field-text:has(> [id="1"])';
  await app.settle(await app.wait_for_element(card_selector));
  const shown = await app.exec((selector) => {
    const card = document.querySelector(selector);
    const area = card.parentElement;
    const label = card.querySelector('.field-label');
    const box = (e) => e.getBoundingClientRect();
    return {
      card_right: box(card).right,
      area_right: box(area).right - parseFloat(getComputedStyle(area).paddingRight),
      label_text: label.textContent.trim(),
      label_cut: label.scrollWidth > label.clientWidth,
      label_overflow: getComputedStyle(label).textOverflow,
      label_height: box(label).height,
      short_label_height: box(document.querySelector('.fields-content .field-text:has(> [id="0"]) .field-label'))
        .height,
    };
  }, card_selector);
  const facts = JSON.stringify(shown);
  assert.equal(shown.label_text, LONG_LABEL, 'the whole label is in the page');
  assert.ok(shown.card_right <= shown.area_right, `the card is no wider than its area: ${facts}`);
  assert.ok(shown.label_cut, `the label is cut: ${facts}`);
  assert.equal(shown.label_overflow, 'ellipsis');
  assert.equal(shown.label_height, shown.short_label_height, `the label keeps to one line: ${facts}`);

  // On the screen too: nothing of the label shows past the card's right edge.
  const card = await box_of(app, card_selector);
  const label = await box_of(app, `${card_selector} .field-label`);
  const past_edge = inner({ left: card.right, right: card.right + 12, top: label.top, bottom: label.bottom }, 1);
  const image = await settled_screenshot(app, 'long-label', inner(card));
  assert.ok(texture(image, past_edge) < 0.1, `nothing is drawn past the card at ${JSON.stringify(past_edge)}`);
});

// Keyboard focus is drawn with the look an element has under the pointer, and only for the
// keyboard: a right-click focuses a section entry or a splitter card, and that must change nothing
// on screen once the pointer has left it.
check('the mouse leaves no keyboard focus drawn: a right-clicked entry or card looks as at rest', async () => {
  if ((await app.url_path()) !== '/fields/0') {
    await app.click_on('.sidebar-item[data-id="0"]');
    await app.wait_for_path('/fields/0');
  }
  const drawn_focus = () =>
    app.exec(
      () => [...document.querySelectorAll(':focus-visible')].filter((e) => !e.matches('input, textarea')).length,
    );
  const entry_look = () =>
    app.exec(() => {
      const style = getComputedStyle(document.querySelector('.sidebar-item'));
      return [style.borderLeftWidth, style.paddingLeft, style.backgroundImage];
    });
  const at_rest = await entry_look();
  await app.right_click_to_open('.sidebar-item[data-id="0"]', '.context-menu.show:not(.x-correction)');
  await app.desktop.xdotool('mousemove', '--window', app.main_window, '700', '500');
  await wait_for(
    'the entry to hold its own look',
    async () => JSON.stringify(await entry_look()) === JSON.stringify(at_rest),
  );
  assert.equal(await app.exec(() => document.activeElement.classList.contains('sidebar-item')), true);
  assert.equal(await drawn_focus(), 0);
  // A click elsewhere closes the menu, as before, once the right-click's reset has stopped
  // blocking the next one.
  await sleep(1100);
  await app.click_on('.sidebar-title-area .title');
  await wait_for('the menu to close', async () => (await app.query('.context-menu.show')) === null);

  await app.right_click_to_open('.fields-content .field-text:has(> [id="0"])', '.field-actions.show');
  await app.click_on('.field-actions.show button[title="Close menu"]');
  assert.equal(await drawn_focus(), 0);
});

// WEBKIT_DISABLE_COMPOSITING_MODE is a common answer to GPU driver trouble; WebKit then draws no
// backdrop filter at all.
test(
  'where WebKit cannot composite, a section dialog dims the sidebar behind it',
  { timeout: 10 * TIMEOUT_MS },
  async () => {
    // One app at a time: the instance lock is machine-wide.
    await app?.close();
    app = null;
    process.env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
    let plain;
    let opened;
    try {
      plain = await Desktop.start('look-uncomposited');
    } finally {
      delete process.env.WEBKIT_DISABLE_COMPOSITING_MODE;
    }
    try {
      plain.write_vault(JSON.stringify(SEEDED), PASSWORD);
      opened = await open_vault(plain);
      const seen = await section_dialog_shots(opened, 'look-uncomposited');
      const ratio = seen.brightness[1] / seen.brightness[0];
      assert.ok(ratio > 0.3 && ratio < 0.7, `the layer dims the sidebar by about half: ${seen.text}`);
    } finally {
      await opened?.close();
      await plain.stop();
    }
  },
);
