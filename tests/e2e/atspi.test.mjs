// The app's accessibility tree as a screen reader reads it, through AT-SPI on a private session
// bus with its own accessibility bus and registry: in each view, and with a menu, a card's action
// bar and a popup open, every interactive element shown has a role and a name and can take the
// focus, and the section list says which section is open.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { AccessibilityBus } from './atspi_bus.mjs';
import { Desktop, test_steps, TIMEOUT_MS, wait_for } from './harness.mjs';

const PASSWORD = 'tree-pass';
const ENTER = '\uE007';
const step = test_steps({ timeout: 10 * TIMEOUT_MS }, () => app?.describe());

const SEEDED = {
  sections: [
    {
      section_id: 0,
      section_title: 'Mail',
      fields: [
        { field_id: 0, field_title: 'User', field_type: 'Text', field_value: 'alice', field_order: 0 },
        { field_id: 1, field_title: 'Pass', field_type: 'Password', field_value: 'secret', field_order: 1 },
        { field_id: 2, field_title: 'Split', field_type: 'Split', field_value: '', field_order: 2 },
        { field_id: 3, field_title: 'Notes', field_type: 'Notes', field_value: 'one', field_order: 3 },
      ],
    },
    { section_id: 1, section_title: 'Bank', fields: null },
  ],
};

const bus = new AccessibilityBus();
let desktop;
let app;

async function tree() {
  return JSON.parse(await bus.python([String(app.pid)]));
}

// The tree once `ready` holds for it (the page's tree follows the page with a delay).
async function wait_tree(what, ready) {
  let last;
  try {
    await wait_for(what, async () => ready((last = await tree())), { interval: 500 });
  } catch (error) {
    error.message += `\nlast tree: ${JSON.stringify(last?.nodes.map((n) => [n.role, n.name]))}`;
    throw error;
  }
  return last;
}

const has = (t, role, name) => t.nodes.some((n) => n.role === role && (name === undefined || n.name === name));
const roles = (t) => JSON.stringify(t.nodes.filter((n) => n.name).map((n) => [n.role, n.name]));
const find = (t, role, name) => t.nodes.find((n) => n.role === role && n.name === name);

function assert_all_named(t) {
  assert.deepEqual(t.unnamed, [], 'interactive elements without a name');
  assert.deepEqual(t.unreachable, [], 'interactive elements that cannot take the focus');
}

before(async () => {
  const address = await bus.start();
  desktop = await Desktop.start('atspi', { env: { DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: null } });
  desktop.write_vault(JSON.stringify(SEEDED), PASSWORD);
});

after(async () => {
  await app?.close();
  await desktop?.stop();
  bus.stop();
});

const key = (...names) => desktop.xdotool('key', '--delay', '60', ...names);

step('the login view: a named password input', async () => {
  app = await desktop.launch();
  const t = await wait_tree('the login input in the tree', (t) => has(t, 'password text'));
  assert_all_named(t);
  assert.ok(find(t, 'password text', 'Pin or Password'), 'the password input is named');
});

step('the sidebar: a list of sections named by their titles, each with its place, and named buttons', async () => {
  const input = await app.wait_for_element('input.password-input');
  await app.type(input, PASSWORD + ENTER);
  await app.wait_for_path('/sidebar');
  const t = await wait_tree('the section list in the tree', (t) => has(t, 'list item', 'Mail'));
  assert_all_named(t);
  assert.ok(has(t, 'list', 'Sections'), roles(t));
  assert.ok(has(t, 'list item', 'Bank'));
  // "Mail, 2 of 2": the backend lists the newest first.
  const mail = find(t, 'list item', 'Mail');
  assert.deepEqual([mail.attributes.posinset, mail.attributes.setsize], ['2', '2'], JSON.stringify(mail.attributes));
  for (const name of ['Search', 'Add', 'Logout', 'Settings', 'Options'])
    assert.ok(has(t, 'push button', name), `${name} in ${roles(t)}`);
});

step('the fields view: the open section is the current one, and a bar, a menu and a popup are named', async (context) => {
  const entry = await app.wait_for_element('.sidebar-item[data-id="0"]');
  await app.click(entry);
  await app.wait_for_path('/fields/0');
  let t = await wait_tree('the cards in the tree', (t) => has(t, 'entry', 'User'));
  context.diagnostic(`named nodes: ${roles(t)}`);
  assert_all_named(t);
  // Current, and no entry can be selected (nothing is read "not selected").
  const [mail, bank] = ['Mail', 'Bank'].map((name) => find(t, 'list item', name));
  assert.equal(mail.attributes.current, 'page', JSON.stringify(mail.attributes));
  assert.ok(!bank.attributes.current || bank.attributes.current === 'false', JSON.stringify(bank.attributes));
  assert.ok(!mail.selectable && !bank.selectable && !mail.selected, 'no selection state');
  for (const name of ['Back to the sections', 'Add field']) assert.ok(has(t, 'push button', name), name);
  assert.ok(has(t, 'password text', 'Pass'));
  assert.ok(find(t, 'separator', 'Splitter Split')?.focusable, 'the splitter card is a focusable, named separator');

  // The password card's bar, opened from the keyboard.
  await app.exec(() => document.getElementById('1').focus());
  await key('Menu');
  t = await wait_tree('the action bar in the tree', (t) => has(t, 'tool bar', 'Actions: Pass'));
  assert_all_named(t);
  assert.ok(has(t, 'toggle button', 'Toggle password'), 'Toggle password is a toggle button');
  for (const name of ['Close menu', 'Swap left', 'Swap right', 'Options', 'Delete', 'Copy to clipboard'])
    assert.ok(has(t, 'push button', name), name);

  await app.exec(() => document.querySelector('.field-actions.show button[title="Options"]').focus());
  await key('Return');
  t = await wait_tree('the options popup in the tree', (t) => has(t, 'dialog', 'Field Options:'));
  assert_all_named(t);
  await key('Escape');
  await key('Escape');

  // The splitter's bar: a separator's content is often left out of the tree, but not this one's.
  await app.exec(() => document.getElementById('2').focus());
  await key('Menu');
  t = await wait_tree("the splitter's bar in the tree", (t) => has(t, 'tool bar', 'Actions: Splitter Split'));
  assert_all_named(t);
  for (const name of ['Close menu', 'Delete']) assert.ok(has(t, 'push button', name), name);
  await key('Escape');

  // A section's menu, opened from the keyboard.
  await app.exec(() => document.querySelector('.sidebar-item[data-id="1"]').focus());
  await key('Menu');
  t = await wait_tree('the section menu in the tree', (t) => has(t, 'menu item', 'Rename'));
  assert_all_named(t);
  assert.ok(has(t, 'menu', 'Section Bank'));
  for (const name of ['Duplicate', 'Delete']) assert.ok(has(t, 'menu item', name), name);
  await key('Escape');
});
