// Every task of the app by keyboard alone: real X key events (XTest, through xdotool) to the
// focused window, never a click. WebDriver only reads the page: where the focus is, what the
// status region says, what the lists and cards hold. Then the vault file is read independently.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { Desktop, test_steps, TIMEOUT_MS, wait_for } from './harness.mjs';

const PASSWORD = 'keys-pass';
const step = test_steps({ timeout: 10 * TIMEOUT_MS }, () => app?.describe());

const SEEDED = {
  sections: [
    {
      section_id: 0,
      section_title: 'Mail',
      fields: [
        { field_id: 0, field_title: 'User', field_type: 'Text', field_value: 'alice', field_order: 0 },
        { field_id: 1, field_title: 'Pass', field_type: 'Password', field_value: 'old-pass', field_order: 1 },
        { field_id: 2, field_title: 'Split', field_type: 'Split', field_value: '', field_order: 2 },
        { field_id: 3, field_title: 'Notes', field_type: 'Notes', field_value: 'one\ntwo', field_order: 3 },
      ],
    },
    { section_id: 1, section_title: 'Bank', fields: null },
  ],
};

let desktop;
let app;

before(async () => {
  desktop = await Desktop.start('keyboard');
  desktop.write_vault(JSON.stringify(SEEDED), PASSWORD);
});

after(async () => {
  await app?.close();
  await desktop?.stop();
});

// ---------------------------------------------------------------------------------------------
// Keys, and where they land.

// XTest keys to whichever window has the X focus: the app's main window.
const key = (...names) => desktop.xdotool('key', '--delay', '60', ...names);

// What has the focus, for the checks and for a failure's message.
function focused() {
  return app.exec(() => {
    const e = document.activeElement;
    if (!e || e === document.body) return null;
    return {
      tag: e.tagName.toLowerCase(),
      class: e.className && typeof e.className === 'string' ? e.className : '',
      id: e.id,
      role: e.getAttribute('role'),
      name: e.getAttribute('aria-label') ?? e.getAttribute('title') ?? e.textContent.trim().slice(0, 40),
      value: 'value' in e ? e.value : undefined,
    };
  });
}

function focus_matches(selector, name) {
  return app.exec(
    (selector, name) => {
      const e = document.activeElement;
      if (!e || !e.matches(selector)) return false;
      if (name == null) return true;
      const own = e.getAttribute('aria-label') ?? e.getAttribute('title') ?? e.textContent.trim();
      return own === name;
    },
    selector,
    name,
  );
}

async function wait_focus(selector, name) {
  let last;
  try {
    await wait_for(`the focus on ${selector}${name == null ? '' : ` "${name}"`}`, async () => {
      last = await focused();
      return focus_matches(selector, name);
    });
  } catch (error) {
    error.message += `; the focus is on ${JSON.stringify(last)}`;
    throw error;
  }
}

// Tab (or Shift+Tab) until the focus is on the element wanted, as a user looking for it would.
async function tab_to(selector, name, { back = false, max = 40 } = {}) {
  for (let press = 0; press <= max; press++) {
    if (await focus_matches(selector, name)) return;
    const before = await focused();
    await key(back ? 'shift+Tab' : 'Tab');
    await wait_for('the focus to move', async () => JSON.stringify(await focused()) !== JSON.stringify(before), {
      timeout: 5000,
    }).catch(() => {});
  }
  throw new Error(
    `${selector} "${name ?? ''}" not reached in ${max} Tabs; the focus is on ${JSON.stringify(await focused())}`,
  );
}

// Arrows along a list or bar until the focus is on the entry wanted.
async function arrow_to(arrow, selector, name, max = 12) {
  for (let press = 0; press < max; press++) {
    if (await focus_matches(selector, name)) return;
    await key(arrow);
    await app.exec(() => new Promise((resolve) => setTimeout(resolve, 50)));
  }
  await wait_focus(selector, name);
}

// From the top of the section list down to the entry named `name`.
async function entry_to(name) {
  await key('Home');
  await wait_focus('.sidebar-item:first-child');
  await arrow_to('Down', '.sidebar-item', name);
}

// Characters one at a time, each waited for in the focused input: a name dialog takes a character
// only once the backend has accepted it.
async function type_slowly(text) {
  for (const character of text) {
    const before = await app.exec(() => document.activeElement.value);
    await desktop.xdotool('type', '--delay', '60', character);
    await wait_for(`"${character}" to be typed`, async () =>
      app.exec((wanted) => document.activeElement.value === wanted, before + character),
    );
  }
}

const status = () => app.exec(() => document.getElementById('status')?.textContent.trim());

async function wait_status(text) {
  let last;
  await wait_for(`the status "${text}" (last: "${last}")`, async () => (last = await status()) === text);
}

function sidebar_titles() {
  return app.exec(() =>
    [...document.querySelectorAll('.sidebar-items .sidebar-item')].map((e) => e.textContent.trim()),
  );
}

async function wait_sidebar(expected) {
  let last;
  await wait_for(
    `the sections ${JSON.stringify(expected)}`,
    async () => JSON.stringify((last = await sidebar_titles()).toSorted()) === JSON.stringify(expected.toSorted()),
  ).catch((error) => assert.deepEqual(last, expected, error.message));
}

// [field id, label] of each card in order (null for a splitter's label).
function cards() {
  return app.exec(() =>
    [...document.querySelectorAll('.fields-content > *')].map((card) =>
      card.classList.contains('field-split')
        ? [Number(card.id), null]
        : [Number(card.querySelector('.field-input').id), card.querySelector('.field-label').textContent.trim()],
    ),
  );
}

async function wait_cards(expected) {
  let last;
  await wait_for(
    `the cards ${JSON.stringify(expected)}`,
    async () => JSON.stringify((last = await cards())) === JSON.stringify(expected),
  ).catch((error) => assert.deepEqual(last, expected, error.message));
}

const is_shown = (selector) => app.exec((selector) => document.querySelector(selector) !== null, selector);

async function wait_gone(selector) {
  await wait_for(`${selector} to go`, async () => !(await is_shown(selector)));
}

const BAR_BUTTON = '.field-actions.show button';
const MENU_ENTRY = '.context-menu.show .context-menu-btn';

// Opens the focused card's bar with `opener` and presses the button named `title`.
async function bar_action(title, opener = 'Menu') {
  await key(opener);
  await wait_focus(BAR_BUTTON, 'Close menu');
  await arrow_to('Right', BAR_BUTTON, title);
  await key('Return');
}

// ---------------------------------------------------------------------------------------------

step('log in', async () => {
  app = await desktop.launch();
  await wait_focus('input.password-input');
  await desktop.xdotool('type', '--delay', '40', PASSWORD);
  await key('Return');
  await app.wait_for_path('/sidebar');
  await wait_status('Unlocked, 2 sections');
});

step('reach the sections with Tab and the arrows, and search them', async () => {
  // The backend lists the newest section first.
  await tab_to('.sidebar-item[role="listitem"]', 'Bank');
  await key('Down');
  await wait_focus('.sidebar-item', 'Mail');
  await key('Up');
  await wait_focus('.sidebar-item', 'Bank');

  await tab_to('button[aria-expanded="false"]', 'Search', { back: true });
  await key('Return');
  await wait_focus('input.search-input.show');
  await desktop.xdotool('type', '--delay', '60', 'ban');
  await wait_sidebar(['Bank']);
  await wait_status('1 section found');
  await key('ctrl+a', 'BackSpace');
  await wait_sidebar(['Mail', 'Bank']);
  await tab_to('button[aria-expanded="true"]', 'Search', { back: true });
  await key('Return');
  await wait_gone('.search-input.show');
});

step("a section's menu opens with the Menu key and Shift+F10, and Escape gives the focus back", async () => {
  await tab_to('.sidebar-item');
  await entry_to('Mail');
  await key('Menu');
  await wait_focus(MENU_ENTRY, 'Duplicate');
  assert.equal(
    await app.exec(() => document.activeElement.closest('[role="menu"]').getAttribute('aria-label')),
    'Section Mail',
  );
  await key('Escape');
  await wait_focus('.sidebar-item', 'Mail');
  await wait_gone('.context-menu.show');

  await key('shift+F10');
  await wait_focus(MENU_ENTRY, 'Duplicate');
  await key('Down');
  await wait_focus(MENU_ENTRY, 'Rename');
  await key('Return');
  await wait_focus('.add-section-wrapper.show input');
  await key('End');
  await type_slowly(' 2');
  await key('Return');
  await wait_focus('.sidebar-item', 'Mail');
  await wait_sidebar(['Mail 2', 'Bank']);

  await key('Menu');
  await wait_focus(MENU_ENTRY, 'Duplicate');
  await key('Return');
  await wait_focus('.add-section-wrapper.show input');
  await key('End', 'BackSpace');
  await type_slowly('3');
  await key('Return');
  await wait_sidebar(['Mail 2', 'Bank', 'Mail 3']);
  await wait_focus('.sidebar-item', 'Mail 2');

  // F2 renames and Delete deletes the focused section, without the menu.
  await key('F2');
  await wait_focus('.add-section-wrapper.show input');
  assert.equal(await app.exec(() => document.activeElement.value), 'Mail 2');
  await key('Escape');
  await wait_focus('.sidebar-item', 'Mail 2');
  await entry_to('Mail 3');
  await key('Delete');
  await wait_focus('.add-section-wrapper.show[role="dialog"]', 'Delete Section');
  await key('Tab');
  await wait_focus('.add-section-wrapper.show button', 'Delete');
  // Tab stays inside the dialog.
  await key('Tab', 'Tab');
  await wait_focus('.add-section-wrapper.show button', 'Delete');
  await key('Return');
  await wait_sidebar(['Mail 2', 'Bank']);
  // The deleted entry's list keeps the focus.
  await wait_focus('.sidebar-item');
});

step('add a section', async () => {
  await tab_to('button', 'Add', { back: true });
  await key('Return');
  await wait_focus('.add-section-wrapper.show input');
  await type_slowly('Work');
  await key('Return');
  await wait_focus('button', 'Add');
  await wait_sidebar(['Mail 2', 'Bank', 'Work']);
});

step('open a section: its entry keeps the focus in the new view', async () => {
  await tab_to('.sidebar-item');
  await entry_to('Mail 2');
  await key('Return');
  await app.wait_for_path('/fields/0');
  await wait_focus('.sidebar-item[aria-current="page"]', 'Mail 2');
  await wait_status('Section Mail 2 opened');
  await wait_cards([
    [0, 'User'],
    [1, 'Pass'],
    [2, null],
    [3, 'Notes'],
  ]);
});

step("every value is reached, and each card's bar opens and acts from the keyboard", async () => {
  await tab_to('input[id="0"]');
  assert.equal((await focused()).value, 'alice');
  await key('Menu');
  await wait_focus(BAR_BUTTON, 'Close menu');
  await key('Escape');
  await wait_focus('input[id="0"]');
  await wait_gone('.field-actions.show');

  await tab_to('input[id="1"]');
  await bar_action('Generate secure password', 'shift+F10');
  await wait_status('Password generated');
  await wait_focus('input[id="1"][type="password"]');
  const generated = (await focused()).value;
  assert.notEqual(generated, 'old-pass');

  await bar_action('Toggle password');
  await wait_focus('input[id="1"][type="text"]');
  assert.equal(await app.exec(() => document.querySelector('button[title="Toggle password"]').ariaPressed), 'true');
  await wait_status('Password shown');

  await bar_action('Copy to clipboard');
  await wait_status('Copied to clipboard');
  await wait_focus('input[id="1"]');
  const copied = await app.calls('clipboard_copy');
  assert.equal(copied.at(-1).call.args.text, generated);

  await bar_action('Options');
  await wait_focus('.add-field-popup.show[role="dialog"]', 'Field Options:');
  await key('Tab');
  await wait_focus('.add-field-popup.show input');
  await key('ctrl+a');
  await desktop.xdotool('type', '--delay', '60', 'Key');
  await key('Tab');
  await wait_focus('.add-field-popup.show button.option', 'Rename');
  await key('Return');
  await wait_focus(BAR_BUTTON, 'Options');
  await key('Escape');
  await wait_focus('input[id="1"]');

  await bar_action('Swap right');
  await wait_cards([
    [0, 'User'],
    [2, null],
    [1, 'Key'],
    [3, 'Notes'],
  ]);
  await wait_focus(BAR_BUTTON, 'Swap right');
  await key('Escape');
  await wait_focus('input[id="1"]');

  await tab_to('.field-split', 'Splitter Split', { back: true });
  await bar_action('Delete');
  await wait_focus('.add-field-popup.show[role="dialog"]', 'Delete field?');
  await key('Tab');
  await wait_focus('.add-field-popup.show button.option', 'Yes');
  await key('Return');
  await wait_cards([
    [0, 'User'],
    [1, 'Key'],
    [3, 'Notes'],
  ]);
  // The card now in the deleted one's place (the swap put the splitter second) takes the focus.
  await wait_focus('input[id="1"]');

  await tab_to('textarea[id="3"]');
  await key('Menu');
  await wait_focus(BAR_BUTTON, 'Close menu');
  await key('Return');
  await wait_focus('textarea[id="3"]');
});

step('add a field, and Escape closes the popup with the focus back on its button', async () => {
  await tab_to('button', 'Add field', { back: true });
  await key('Return');
  await wait_focus('.add-field-popup.show[role="dialog"]', 'Choose a Field Type:');
  await key('Escape');
  await wait_focus('button', 'Add field');
  await wait_gone('.add-field-popup.show');

  await key('Return');
  await wait_focus('.add-field-popup.show[role="dialog"]', 'Choose a Field Type:');
  await key('Tab');
  await wait_focus('.add-field-popup.show input');
  await desktop.xdotool('type', '--delay', '60', 'PIN');
  await key('Tab');
  await wait_focus('.add-field-popup.show button.option', 'Text');
  await key('Return');
  await wait_status('Field added');
  await wait_focus('button', 'Add field');
  await wait_cards([
    [0, 'User'],
    [1, 'Key'],
    [3, 'Notes'],
    [4, 'PIN'],
  ]);
});

step('back to the sections, then log out', async () => {
  await tab_to('button', 'Back to the sections', { back: true });
  await key('Return');
  await app.wait_for_path('/sidebar');
  await wait_focus('.sidebar-item', 'Mail 2');
  await tab_to('button', 'Logout', { back: true });
  await key('Return');
  await app.wait_for_path('/');
  await wait_focus('input.password-input');
});

step('the vault holds what the keys did', async () => {
  await app.close();
  const saved = JSON.parse(desktop.read_vault(PASSWORD));
  const titles = saved.sections.map((s) => s.section_title).toSorted();
  assert.deepEqual(titles, ['Bank', 'Mail 2', 'Work']);
  const mail = saved.sections.find((s) => s.section_id === 0);
  assert.deepEqual(
    mail.fields.toSorted((a, b) => a.field_order - b.field_order).map((f) => [f.field_title, f.field_type]),
    [
      ['User', 'Text'],
      ['Key', 'Password'],
      ['Notes', 'Notes'],
      ['PIN', 'Text'],
    ],
  );
});
