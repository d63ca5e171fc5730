// The real app on a Wayland compositor (a headless Weston, no X server at all): it starts on GTK's
// Wayland backend, shows the login view, opens the vault and ends with status 0.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before } from 'node:test';
import { Desktop, test_steps, TIMEOUT_MS } from './harness.mjs';

const PASSWORD = 'Grüße 1234 €';
const EMPTY_VAULT = '{"sections":null}';

function have_weston() {
  try {
    execFileSync('weston', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

const skip = have_weston() ? false : 'weston is not installed';
const step = test_steps({ timeout: 6 * TIMEOUT_MS, skip }, () => app?.describe());

let desktop;
let app;

before(async () => {
  if (skip) return;
  desktop = await Desktop.start('wayland', { wayland: true });
});

after(async () => {
  await app?.close();
  await desktop?.stop();
});

step('the app starts on Wayland and shows the login view', async () => {
  // With a vault in place no welcome box comes first.
  desktop.write_vault(EMPTY_VAULT, PASSWORD);
  app = await desktop.launch({ exit_status: true });
  assert.ok(await desktop.is_wayland_client(app.pid), 'the app is a client of the Wayland compositor');

  const input = await app.wait_for_element('input.password-input');
  await app.wait_for_focus(input);
  assert.equal(await app.url_path(), '/');
});

step('the password opens the vault, and the window commands succeed there too', async () => {
  await app.type(await app.wait_for_element('input.password-input'), PASSWORD + '\uE007');
  await app.wait_for_path('/sidebar');
  await app.wait_for_element('.sidebar');
  await app.idle();
  // Resizing for the sidebar centres the window, which a Wayland client cannot place: no failure.
  const resizes = await app.calls('resize_window_for_main');
  assert.ok(resizes.length > 0);
  for (const call of resizes) assert.equal(call.ok, true, JSON.stringify(call));
  assert.deepEqual(await app.calls('msg_box'), []);
  const rect = await app.client.getWindowRect();
  assert.deepEqual([rect.width, rect.height], [850, 600]);
  assert.equal(desktop.read_vault(PASSWORD), EMPTY_VAULT);
});

step('closing the session ends the app with status 0', async () => {
  await app.close();
  assert.equal(await app.exit_status(), 0);
});
