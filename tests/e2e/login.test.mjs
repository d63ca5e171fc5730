// Start, unlock and single-instance behaviour of the real app.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before } from 'node:test';
import { BOX_TITLE, Desktop, ERROR_BOX_TITLE, png_size, test_steps, TIMEOUT_MS, wait_for, within } from './harness.mjs';

// Non-ASCII on purpose: the key is the SHA-256 of the password's UTF-8 bytes.
const PASSWORD = 'Grüße 1234 €';
const EMPTY_VAULT = '{"sections":null}';
const step = test_steps({ timeout: 6 * TIMEOUT_MS }, () => app?.describe());

let desktop;
let app;

// A fresh account: a home with no Documents folder (no xdg-user-dirs on the machine).
before(async () => {
  desktop = await Desktop.start('login', { documents: false });
});

after(async () => {
  await app?.close();
  await desktop?.stop();
});

async function password_input() {
  const input = await app.wait_for_element('input.password-input');
  await app.wait_for_focus(input);
  return input;
}

async function restart() {
  await app?.close();
  app = await desktop.launch();
}

step('the first start welcomes, and Enter creates the empty vault and opens the sidebar', async () => {
  await restart();
  const welcome = await app.wait_for_box(BOX_TITLE);
  assert.equal(fs.existsSync(desktop.vault_path), false, 'no vault before a password is given');
  assert.equal(fs.statSync(desktop.documents).isDirectory(), true, 'the Documents folder is made');
  await app.dismiss_box(welcome);

  await app.type(await password_input(), PASSWORD + '\uE007');
  await app.wait_for_path('/sidebar');
  await app.wait_for_element('.sidebar');

  const bytes = fs.readFileSync(desktop.vault_path);
  assert.equal(bytes.length, 45);
  assert.equal(desktop.read_vault(PASSWORD), EMPTY_VAULT);
  const [validate] = await app.calls('validate_password');
  assert.deepEqual(validate.call.args, { password: PASSWORD });
  assert.equal(validate.value, true);
  assert.deepEqual(
    (await app.calls('load_db')).map((c) => c.call.args),
    [{ key: PASSWORD }],
  );
  assert.deepEqual(await app.open_boxes(), []);
});

step('a wrong password shows "Invalid Password" and keeps the login view', async () => {
  await restart();
  const input = await password_input();
  // Calls are answered in order: once this one is, the page's own db_exists has been too.
  assert.equal(
    await app.exec(() =>
      window.webkit.messageHandlers.invoke.postMessage('{"cmd":"db_exists","args":{}}').then(JSON.parse),
    ),
    true,
  );
  assert.deepEqual(await app.open_boxes(), [], 'no welcome once the vault exists');
  assert.deepEqual(await app.calls('msg_box'), []);

  const { png } = await app.screenshot('login');
  assert.deepEqual(png_size(png), { width: 250, height: 200 }, 'the login size');

  const vault_before = fs.readFileSync(desktop.vault_path);
  await app.type(input, 'not the password\uE007');
  const warning = await app.wait_for_box(BOX_TITLE);
  const boxes = await app.calls('msg_box');
  assert.deepEqual(
    boxes.map((c) => c.call.args),
    [{ text: 'Invalid Password', level: 'warning' }],
  );
  assert.equal((await app.calls('validate_password'))[0].value, false);
  await app.dismiss_box(warning);

  assert.equal(await app.url_path(), '/');
  assert.equal(await app.query('.sidebar'), null);
  await wait_for('the password to be emptied', async () => (await app.value(input)) === '');
  await app.wait_for_focus(input);
  assert.deepEqual(fs.readFileSync(desktop.vault_path), vault_before, 'a wrong password changes no file');
});

step('the right password then opens the sidebar', async () => {
  await app.type(await password_input(), PASSWORD + '\uE007');
  await app.wait_for_path('/sidebar');
  await app.wait_for_element('.sidebar');
  assert.deepEqual(await app.open_boxes(), []);
  assert.equal(desktop.read_vault(PASSWORD), EMPTY_VAULT);
});

step('Logout returns to the login view, and the password opens the vault again', async () => {
  await app.click_on('.sidebar-first button[title="Logout"]');
  await app.wait_for_path('/');
  // The session is empty again: the backend lists nothing.
  assert.deepEqual(
    await app.exec(() =>
      window.webkit.messageHandlers.invoke
        .postMessage('{"cmd":"get_sidebar_data","args":{"search":""}}')
        .then(JSON.parse),
    ),
    [],
  );
  await app.type(await password_input(), PASSWORD + '\uE007');
  await app.wait_for_path('/sidebar');
  await app.wait_for_element('.sidebar');
});

step('a second instance says so in an "Error" box and exits with status 1', async () => {
  const second = desktop.start_direct();
  const box = await desktop.wait_for_box(ERROR_BOX_TITLE, second.pid);
  assert.equal(second.exitCode, null, 'it waits for the box to be dismissed');
  await desktop.dismiss_box(box, ERROR_BOX_TITLE, second.pid);
  const ended = await within(second.exited, 'the second instance to exit');
  assert.deepEqual(ended, { code: 1, signal: null });

  // The first instance is untouched.
  await app.focus();
  assert.equal(await app.url_path(), '/sidebar');
  assert.notEqual(await app.query('.sidebar'), null);
});
