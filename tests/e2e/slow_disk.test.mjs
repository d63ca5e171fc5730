// Typing on a slow disk: the app runs with every fsync and fdatasync delayed by 100 ms (a preloaded
// shim, as on a USB stick or a network home folder). A burst of keys must be echoed in full, every
// keystroke answered in the order typed, and the vault file must hold the whole value once the last
// answer has come: an answer still means the change is on disk.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { app_binary, build_dir, Desktop, test_steps, TIMEOUT_MS, wait_for } from './harness.mjs';

const PASSWORD = 'slow-disk-pass';
const SYNC_DELAY_MS = 100;
const shim = path.join(build_dir, 'tests', 'libkeldrin_slow_sync.so');
const step = test_steps({ timeout: 10 * TIMEOUT_MS }, () => app?.describe());

let desktop;
let app;

before(async () => {
  assert.ok(fs.existsSync(shim), `${shim} is missing: build the keldrin_slow_sync target`);
  desktop = await Desktop.start('slow-disk');
  desktop.write_vault(
    JSON.stringify({
      sections: [
        {
          section_id: 0,
          section_title: 'Slow',
          fields: [{ field_id: 0, field_title: 'User', field_type: 'Text', field_value: '', field_order: 0 }],
        },
      ],
    }),
    PASSWORD,
  );
});

after(async () => {
  await app?.close();
  await desktop?.stop();
});

// WebKitWebDriver starts the program it is given with its own environment: this one preloads the
// shim into the app alone, and then becomes the app (the process keeps the name keldrin).
function slow_disk_launcher() {
  const launcher = path.join(desktop.home, 'slow-disk-keldrin');
  fs.writeFileSync(
    launcher,
    [
      '#!/bin/sh',
      `export LD_PRELOAD='${shim}' KELDRIN_SYNC_DELAY_MS=${SYNC_DELAY_MS}`,
      // A sanitized build wants its runtime first among the libraries; the shim may come before it.
      'export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"',
      `exec '${app_binary}' "$@"`,
      '',
    ].join('\n'),
    { mode: 0o755 },
  );
  return launcher;
}

step('a burst of keys on a slow disk is echoed, answered in order and saved whole', async () => {
  app = await desktop.launch({ binary: slow_disk_launcher() });
  assert.ok(fs.readFileSync(`/proc/${app.pid}/maps`, 'utf8').includes(shim), 'the shim is loaded');

  const login = await app.wait_for_element('input.password-input');
  await app.wait_for_focus(login);
  await app.type(login, PASSWORD + '\uE007');
  await app.wait_for_path('/sidebar');
  await app.click_on('.sidebar-item[data-id="0"]');
  await app.wait_for_path('/fields/0');
  const input = await app.wait_for_element('.fields-content [id="0"]');
  await app.clear_calls();

  // Seventeen keys in one sendKeys.
  const typed = 'alice@example.org';
  await app.type(input, typed);
  await wait_for('the whole value in the input', async () => (await app.value(input)) === typed);
  await app.idle();

  const updates = await app.calls('update_field_value');
  assert.deepEqual(
    updates.map((c) => c.call.args.newValue),
    [...typed].map((_, i) => typed.slice(0, i + 1)),
  );
  assert.ok(updates.every((c) => c.ok && c.value === null), 'every keystroke answered as saved');
  const answered = updates.map((c) => c.answered);
  assert.deepEqual(answered, [...answered].sort((a, b) => a - b), 'answers come in the order typed');
  // Read at once: the last answer came after its write.
  assert.equal(JSON.parse(desktop.read_vault(PASSWORD)).sections[0].fields[0].field_value, typed);
});
