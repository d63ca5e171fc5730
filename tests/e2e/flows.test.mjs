// The sidebar and fields views of the real app, driven as a user would, then checked against an
// independent decryption of the vault file and against a restarted app.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { BOX_TITLE, Desktop, png_size, test_steps, TIMEOUT_MS, wait_for } from './harness.mjs';

const PASSWORD = 'flows-pass';
const step = test_steps({ timeout: 10 * TIMEOUT_MS }, () => app?.describe());
const ENTER = '\uE007';
const END = '\uE010';
const BACKSPACE = '\uE003';

// Written by this test, not by the app: the app must read a vault made by any AES-GCM
// implementation. Section id 4 makes new sections start at 5; the Email field has no card.
const seeded = {
  section_id: 4,
  section_title: 'Seeded',
  fields: [
    { field_id: 0, field_title: 'Login', field_type: 'Email', field_value: 'seed@example.org', field_order: 0 },
    { field_id: 3, field_title: 'PIN', field_type: 'Text', field_value: 'Grüße "1" €', field_order: 1 },
  ],
};

// What the vault should hold; built up step by step as the UI is driven.
const vault = { sections: [structuredClone(seeded)] };
const field = (field_id, field_title, field_type, field_value, field_order) => ({
  field_id,
  field_title,
  field_type,
  field_value,
  field_order,
});

let desktop;
let app;

before(async () => {
  desktop = await Desktop.start('flows');
  desktop.write_vault(JSON.stringify({ sections: [seeded] }), PASSWORD);
});

after(async () => {
  await app?.close();
  await desktop?.stop();
});

// ---------------------------------------------------------------------------------------------

async function unlock() {
  const input = await app.wait_for_element('input.password-input');
  await app.wait_for_focus(input);
  await app.type(input, PASSWORD + ENTER);
  await app.wait_for_path('/sidebar');
}

// [section_id, title] of each sidebar entry, in list order.
function sidebar_entries() {
  return app.exec(() =>
    [...document.querySelectorAll('.sidebar-items .sidebar-item')].map((e) => [
      Number(e.dataset.id),
      e.textContent.trim(),
    ]),
  );
}

async function wait_for_sidebar(expected) {
  await wait_until_equal('the sidebar entries', sidebar_entries, expected);
}

async function wait_until_equal(what, read, expected) {
  let last;
  try {
    await wait_for(what, async () => JSON.stringify((last = await read())) === JSON.stringify(expected));
  } catch (error) {
    assert.deepEqual(last, expected, error.message);
  }
}

// The shown name dialog (Add, Rename, Duplicate): waits for its own focus move before typing, then
// types at the end of the name with no pause between keys (the backend vets each key), and waits
// for the name that the vetted keys leave: by default, the one typed.
async function fill_name_dialog(title, typed, accepted = typed) {
  await app.wait_for_element('.add-section-wrapper.show h2.title', title);
  const input = await app.wait_for_element('.add-section-wrapper.show input.add-section-input');
  await app.wait_for_focus(input);
  const before = await app.value(input);
  await app.type(input, END + typed);
  await app.wait_for_value(input, before + accepted);
  return input;
}

async function section_menu(section_id, entry) {
  const menu = '.context-menu.show:not(.x-correction) .context-menu-btn';
  await app.right_click_to_open(`.sidebar-items .sidebar-item[data-id="${section_id}"]`, menu);
  await app.click_on(menu, entry);
}

const card_selector = (field_id) => `.fields-content .field-text:has(> [id="${field_id}"])`;

// The value element of each card ([id, title, value, type]), in card order.
function cards() {
  return app.exec(() =>
    [...document.querySelectorAll('.fields-content > *')].map((card) => {
      if (card.classList.contains('field-split')) return [Number(card.id), null, null, 'split'];
      const input = card.querySelector('.field-input');
      return [Number(input.id), card.querySelector('.field-label').textContent.trim(), input.value, input.type];
    }),
  );
}

async function wait_for_cards(expected) {
  await wait_until_equal('the cards', cards, expected);
}

async function open_card(field_id, selector = card_selector(field_id)) {
  await app.right_click_to_open(selector, `${selector} .field-actions.show`);
  return selector;
}

async function card_action(selector, title) {
  await app.click_on(`${selector} .field-actions.show button[title="${title}"]`);
}

async function add_field(name, option) {
  await app.click_on('.fields-header button.animate-wiggle');
  const popup = await app.wait_for_element('.add-field-popup.show');
  await app.wait_for_focus(popup);
  await app.type(await app.wait_for_element('.add-field-popup.show input.input'), name);
  await app.click_on('.add-field-popup.show button.option', option);
}

function updates_of(field_id) {
  return app
    .calls('update_field_value')
    .then((calls) => calls.filter((c) => c.call.args.fieldId === field_id).map((c) => c.call.args.newValue));
}

// ---------------------------------------------------------------------------------------------

step('a vault written outside the app unlocks and shows its sections and fields', async () => {
  app = await desktop.launch();
  await unlock();
  await wait_for_sidebar([[4, 'Seeded']]);
  await app.click_on('.sidebar-item[data-id="4"]');
  await app.wait_for_path('/fields/4');
  // The Email field has no card.
  await wait_for_cards([[3, 'PIN', 'Grüße "1" €', 'text']]);
  await app.click_on('.fields-header button.animate-whoosh');
  await app.wait_for_path('/sidebar');
});

step('sections are added, renamed, searched and deleted through the sidebar', async () => {
  await wait_for_sidebar([[4, 'Seeded']]);
  const confirm_disabled = await app.exec(() =>
    [...document.querySelectorAll('.add-section-wrapper:has(input) .btn-collection .btn:first-child')].map(
      (b) => b.disabled,
    ),
  );
  assert.deepEqual(confirm_disabled, [true, true], 'both confirm buttons start disabled');

  for (const name of ['Mail', 'Bank']) {
    await app.click_on('.sidebar-first button[title="Add"]');
    const input = await fill_name_dialog('Add Section', name);
    await app.type(input, ENTER);
  }
  vault.sections.push({ section_id: 5, section_title: 'Mail', fields: null });
  vault.sections.push({ section_id: 6, section_title: 'Bank', fields: null });
  await wait_for_sidebar([
    [6, 'Bank'],
    [5, 'Mail'],
    [4, 'Seeded'],
  ]);

  // A refused character never stays in the input, and the keys typed after it do.
  await app.click_on('.sidebar-first button[title="Add"]');
  const refused = await fill_name_dialog('Add Section', 'a#b$c', 'abc');
  await app.idle();
  assert.deepEqual(
    (await app.calls('is_valid_section_name')).slice(-5).map((c) => [c.call.args.input, c.value]),
    [
      ['a', true],
      ['a#', false],
      ['ab', true],
      ['ab$', false],
      ['abc', true],
    ],
  );
  await app.type(refused, '\uE00C'); // Escape
  await wait_for('the dialog to close', async () => (await app.query('.add-section-wrapper.show')) === null);

  await section_menu(6, 'Rename');
  const rename = await fill_name_dialog('Rename Section', ' card');
  assert.equal(await app.value(rename), 'Bank card');
  await app.click_on('.add-section-wrapper.show button.btn', 'Rename');
  vault.sections[2].section_title = 'Bank card';
  await wait_for_sidebar([
    [6, 'Bank card'],
    [5, 'Mail'],
    [4, 'Seeded'],
  ]);

  await app.click_on('.sidebar-first button[title="Search"]');
  const search = await app.wait_for_element('.search-input-wrapper.show input.search-input');
  await app.type(search, 'AIL');
  await wait_for_sidebar([[5, 'Mail']]);
  // A hidden search box still filters.
  await app.click_on('.sidebar-first button[title="Search"]');
  await wait_for('the search box to hide', async () => (await app.query('.search-input-wrapper.show')) === null);
  assert.deepEqual(await sidebar_entries(), [[5, 'Mail']]);
  await app.click_on('.sidebar-first button[title="Search"]');
  await app.type(await app.wait_for_element('.search-input-wrapper.show input.search-input'), BACKSPACE.repeat(3));
  await wait_for_sidebar([
    [6, 'Bank card'],
    [5, 'Mail'],
    [4, 'Seeded'],
  ]);

  await section_menu(6, 'Delete');
  await app.wait_for_element('.add-section-wrapper.show h2.title', 'Delete Section');
  await app.click_on('.add-section-wrapper.show button.btn', 'Delete');
  vault.sections.splice(2, 1);
  await wait_for_sidebar([
    [5, 'Mail'],
    [4, 'Seeded'],
  ]);

  const { png } = await app.screenshot('sidebar');
  assert.deepEqual(png_size(png), { width: 850, height: 600 }, 'the main size');

  // The Options menu opens at its button, and its entry shows the notice in a native box.
  await app.clear_calls();
  await app.click_on('.sidebar-title-area button[title="Options"]');
  await app.click_on('.context-menu.x-correction.show .context-menu-btn', 'Check for Update');
  const notice = await app.wait_for_box(BOX_TITLE);
  const [box] = await app.calls('msg_box');
  assert.equal(box.call.args.level, 'info');
  assert.match(
    box.call.args.text,
    /^This program is currently in early BETA testing\. .* The current version is 0\.1\.0\.$/,
  );
  await app.dismiss_box(notice);
});

step('fields of each kind are added, edited, moved, renamed and deleted', async () => {
  await app.click_on('.sidebar-item[data-id="5"]');
  await app.wait_for_path('/fields/5');
  await wait_for_cards([]);

  await add_field('User', 'Text');
  await wait_for_cards([[0, 'User', '', 'text']]);
  await add_field('Secret', 'Password');
  await add_field('Notes', 'Comment');
  await add_field('Split', 'Splitter');
  await add_field('Temp', 'Text');
  await wait_for_cards([
    [0, 'User', '', 'text'],
    [1, 'Secret', '', 'password'],
    [2, 'Notes', '', 'textarea'],
    [3, null, null, 'split'],
    [4, 'Temp', '', 'text'],
  ]);
  assert.deepEqual(
    (await app.calls('add_field')).map((c) => c.call.args.fieldType),
    ['Text', 'Password', 'Notes', 'Split', 'Text'],
  );
  // Each addition reloads the list a second later, and a reload replaces the values shown with
  // those saved when it was sent: keys typed while one is under way would be lost. So the last
  // of the five (the view's own first load, then one per field) is awaited before typing.
  await wait_for('the reloads after the additions', async () => {
    const loads = (await app.calls('get_fields')).filter((c) => c.call.args.sectionId === 5);
    return loads.length === 6 && loads.every((c) => 'answered' in c);
  });

  // Every keystroke is one update carrying the whole value.
  const user = 'alice@example.org';
  await app.type(await app.wait_for_element('.fields-content [id="0"]'), user);
  await app.type(await app.wait_for_element('.fields-content [id="1"]'), 'hunter2');
  await app.type(await app.wait_for_element('.fields-content [id="2"]'), `line one${ENTER}line two`);
  await app.idle();
  assert.deepEqual(
    await updates_of(0),
    [...user].map((_, i) => user.slice(0, i + 1)),
  );
  assert.equal((await updates_of(2)).at(-1), 'line one\nline two');

  // A generated password replaces the typed one, is saved, and stays masked.
  const secret = await open_card(1);
  await card_action(secret, 'Generate secure password');
  const generated = await wait_for('a generated password', async () => {
    const [answer] = await app.calls('secure_password_generator');
    return answer?.ok ? answer.value : null;
  });
  await wait_for(
    'the generated value in the input',
    async () => (await app.value(await app.query('.fields-content [id="1"]'))) === generated,
  );
  assert.equal((await updates_of(1)).at(-1), generated);
  assert.equal(await app.query('.field-actions.show'), null, 'the bar closes');
  assert.equal(await app.exec(() => document.querySelector('.fields-content [id="1"]').type), 'password');
  await open_card(1);
  await card_action(secret, 'Toggle password');
  await wait_for('the password to show', () =>
    app.exec(() => document.querySelector('.fields-content [id="1"]').type === 'text'),
  );

  // The splitter moves one place left and stays open; then the bar closes.
  const split = await open_card(3, '.fields-content .field-split[id="3"]');
  await card_action(split, 'Swap left');
  await wait_for_cards([
    [0, 'User', user, 'text'],
    [1, 'Secret', generated, 'text'],
    [3, null, null, 'split'],
    [2, 'Notes', 'line one\nline two', 'textarea'],
    [4, 'Temp', '', 'text'],
  ]);
  assert.notEqual(await app.query(`${split} .field-actions.show`), null);
  await card_action(split, 'Close menu');
  await wait_for('the bar to close', async () => (await app.query('.field-actions.show')) === null);

  const user_card = await open_card(0);
  await card_action(user_card, 'Options');
  await app.wait_for_element('.add-field-popup.show h2.title', 'Field Options:');
  const name = await app.wait_for_element('.add-field-popup.show input.input');
  assert.equal(await app.value(name), 'User');
  await app.type(name, END + 'name');
  await app.wait_for_value(name, 'Username');
  await app.click_on('.add-field-popup.show button.option', 'Rename');
  await wait_for('the new title', async () => (await cards())[0][1] === 'Username');

  const temp = await open_card(4);
  await card_action(temp, 'Delete');
  await app.wait_for_element('.add-field-popup.show h2.title', 'Delete field?');
  await app.click_on('.add-field-popup.show button.option', 'Yes');
  await wait_for_cards([
    [0, 'Username', user, 'text'],
    [1, 'Secret', generated, 'text'],
    [3, null, null, 'split'],
    [2, 'Notes', 'line one\nline two', 'textarea'],
  ]);

  vault.sections[1].fields = [
    field(0, 'Username', 'Text', user, 0),
    field(1, 'Secret', 'Password', generated, 1),
    field(3, 'Split', 'Split', '', 3),
    field(2, 'Notes', 'Notes', 'line one\nline two', 2),
  ];
  const { png } = await app.screenshot('fields');
  assert.deepEqual(png_size(png), { width: 850, height: 600 });
  await app.idle();
  assert.equal(desktop.read_vault(PASSWORD), JSON.stringify(vault));
});

step('a duplicated section carries its own copy of the fields', async () => {
  await section_menu(5, 'Duplicate');
  const input = await fill_name_dialog('Duplicate Section', ' copy');
  await app.type(input, ENTER);
  // The deleted 'Bank card' had the highest id, 6: the copy takes it again.
  await wait_for_sidebar([
    [5, 'Mail'],
    [6, 'Mail copy'],
    [4, 'Seeded'],
  ]);
  vault.sections.push({ section_id: 6, section_title: 'Mail copy', fields: structuredClone(vault.sections[1].fields) });

  await app.click_on('.sidebar-item[data-id="6"]');
  await app.wait_for_path('/fields/6');
  await wait_for('the copied cards', async () => (await cards()).length === 4);
  await app.type(await app.wait_for_element('.fields-content [id="0"]'), '!');
  vault.sections[2].fields[0].field_value += '!';
  await app.idle();
  assert.equal(desktop.read_vault(PASSWORD), JSON.stringify(vault));
});

step('after a restart the app shows everything again, and the file holds exactly it', async () => {
  await app.close();
  app = await desktop.launch();
  await unlock();
  await wait_for_sidebar([
    [5, 'Mail'],
    [6, 'Mail copy'],
    [4, 'Seeded'],
  ]);

  const [, mail, copy] = vault.sections;
  const shown = (fields) =>
    fields.map((f) =>
      f.field_type === 'Split'
        ? [f.field_id, null, null, 'split']
        : [
            f.field_id,
            f.field_title,
            f.field_value,
            { Text: 'text', Password: 'password', Notes: 'textarea' }[f.field_type],
          ],
    );
  await app.click_on('.sidebar-item[data-id="5"]');
  await app.wait_for_path('/fields/5');
  await wait_for_cards(shown(mail.fields)); // the password is masked again
  await app.click_on('.sidebar-item[data-id="6"]');
  await app.wait_for_path('/fields/6');
  await wait_for_cards(shown(copy.fields));
  await app.click_on('.sidebar-item[data-id="4"]');
  await app.wait_for_path('/fields/4');
  await wait_for_cards([[3, 'PIN', 'Grüße "1" €', 'text']]);

  assert.equal(desktop.read_vault(PASSWORD), JSON.stringify(vault));
});
