// What Orca, the desktop's screen reader, says while the app is used from the keyboard: the real
// Orca of this system with its speech off and its debug record on, on a private session bus with its
// own accessibility bus, against the real app. Every result that the page shows or that changes
// state is heard, and the focus lands where it speaks, read from Orca's own record of what it spoke.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { AccessibilityBus } from './atspi_bus.mjs';
import { Desktop, test_steps, TIMEOUT_MS, wait_for } from './harness.mjs';

const PASSWORD = 'heard-pass';
const step = test_steps({ timeout: 10 * TIMEOUT_MS }, async () => {
  const said = orca ? `\nOrca said last: ${JSON.stringify(orca.spoken().slice(-12))}` : '';
  return ((await app?.describe()) ?? '') + said;
});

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
    { section_id: 2, section_title: 'Work', fields: null },
  ],
};

// Orca with its debug record in a file: every utterance is a line "SPEECH OUTPUT: '…'", written
// whether or not a speech server is there. Nothing is heard: setup installs Orca without its
// recommended speech server (speech-dispatcher), and Xvfb has no sound card.
class Orca {
  constructor(desktop, bus) {
    this.dir = fs.mkdtempSync(path.join(desktop.home, 'orca-'));
    // Kept with the test's logs, for a failure's story.
    this.log = path.join(desktop.log_dir, 'orca-record.txt');
    this.seen = 0;
    const env = { ...desktop.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
    const prefs = path.join(this.dir, 'prefs');
    fs.mkdirSync(prefs);
    // Orca writes its record through a buffered file, seconds behind on a quiet page. On a terminal
    // Python writes each line at once: `script` gives it one and copies it to the record as it comes.
    const command = `exec orca --debug-file /dev/stdout -u '${prefs}'`;
    this.process = bus.start_child('script', ['--quiet', '--flush', '--command', command, this.log], env, 'ignore');
  }

  // Every utterance so far, in order.
  spoken() {
    let text = '';
    try {
      text = fs.readFileSync(this.log, 'utf8');
    } catch {
      return [];
    }
    // SPEECH OUTPUT: 'the words' then, on most lines, the voice as a Python dict.
    return [...text.matchAll(/SPEECH OUTPUT: '(.*)'(?: voice=\w+)?\s*(?:\{.*\})?$/gm)].map((match) => match[1]);
  }

  // From now on: what is spoken after this point is what the next wait looks at.
  mark() {
    this.seen = this.spoken().length;
  }

  // Waits until Orca has spoken an utterance matching each pattern since the mark, and moves the
  // mark past the last of them. In any order: the page's focus reaches Orca through the web
  // process, the window's notification directly, and either may come first. Orca works through its
  // events in its own time, seconds behind on a loaded machine: the record is waited on, never a
  // fixed time.
  async heard(...patterns) {
    let last = [];
    try {
      await wait_for(
        `Orca to say ${patterns.join(' and ')}`,
        () => {
          last = this.spoken().slice(this.seen);
          const found = patterns.map((pattern) => last.findIndex((said) => pattern.test(said)));
          if (found.some((index) => index < 0)) return false;
          this.seen += Math.max(...found) + 1;
          return true;
        },
        { interval: 100 },
      );
    } catch (error) {
      error.message += `\nOrca said since: ${JSON.stringify(last)}`;
      throw error;
    }
  }
}

const bus = new AccessibilityBus();
let desktop;
let app;
let orca;

before(async () => {
  const address = await bus.start();
  desktop = await Desktop.start('orca', { env: { DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: null } });
  desktop.write_vault(JSON.stringify(SEEDED), PASSWORD);
  orca = new Orca(desktop, bus);
  await orca.heard(/^Screen reader on\.$/);
});

after(async () => {
  await app?.close();
  await desktop?.stop();
  bus.stop();
});

const key = (...names) => desktop.xdotool('key', '--delay', '80', ...names);
// Focuses the element as the keyboard would, then presses `names`.
async function press_on(selector, ...names) {
  await app.exec((selector) => document.querySelector(selector).focus({ focusVisible: true }), selector);
  await app.wait_for_focus(await app.wait_for_element(selector));
  await key(...names);
}
const notice = (text) => new RegExp(`^notification ${text}\\.?$`);
// A card's bar, opened from its value (or the splitter card) with the Menu key.
async function open_bar(card_selector, field_id) {
  await press_on(card_selector, 'Menu');
  await app.wait_for_element(`.field-actions.show[aria-label$="${field_id}"]`);
}

step('at start the lock is told and Orca is on the login input, named', async () => {
  app = await desktop.launch();
  await orca.heard(notice('Locked. Enter the pin or password'));
  // Orca builds the page's tree only once the window is shown, and WebKit then tells it of the
  // input's caret before its focus: Orca may take the focus from the caret silently. What is
  // checked is that Orca's focus is the named input, spoken or not.
  await wait_for('Orca to be on the login input', () =>
    /Changing locusOfFocus from .* to \[password text \| Pin or Password\]/.test(fs.readFileSync(orca.log, 'utf8')),
  );
});

step('unlocking: the first entry (Bank, in title order) takes the focus and the unlock is told', async () => {
  orca.mark();
  const input = await app.wait_for_element('input.password-input');
  await app.wait_for_focus(input);
  await app.type(input, PASSWORD);
  await key('Return');
  await app.wait_for_path('/sidebar');
  await orca.heard(/^Bank\b/, notice('Unlocked, 3 sections'));
});

step('a section opened from the keyboard is told by name', async () => {
  orca.mark();
  await press_on('.sidebar-item[data-id="0"]', 'Return');
  await app.wait_for_path('/fields/0');
  await orca.heard(/^Mail\b/, notice('Section Mail opened'));
});

step('copying, generating and moving a value are told; the splitter is a named separator', async () => {
  await open_bar('.field-input[id="1"]', 'Pass');
  orca.mark();
  await press_on('.field-actions.show button[title="Copy to clipboard"]', 'Return');
  await orca.heard(notice('Copied to clipboard'));

  await open_bar('.field-input[id="1"]', 'Pass');
  orca.mark();
  await press_on('.field-actions.show button[title="Generate secure password"]', 'Return');
  await orca.heard(notice('Password generated'));

  await open_bar('.field-input[id="1"]', 'Pass');
  orca.mark();
  await press_on('.field-actions.show button[title="Swap left"]', 'Return');
  await orca.heard(notice('Moved left'));

  orca.mark();
  await press_on('.field-split', 'Escape');
  await orca.heard(/splitter Splitter Split/);
});

step('a field deleted: the prompt names it, the deletion is told and the next card speaks', async () => {
  await open_bar('.field-split', 'Split');
  orca.mark();
  await press_on('.field-actions.show button[title="Delete"]', 'Return');
  await orca.heard(/Delete field\?.*Field Split|^Field Split$/);
  orca.mark();
  await press_on('.add-field-popup.show button.option:first-of-type', 'Return');
  await orca.heard(notice('Field deleted'), /^Notes\b/);
});

step('a field added and renamed are told', async () => {
  orca.mark();
  await press_on('.fields-header button[aria-label="Add field"]', 'Return');
  // The popup takes the focus itself: its name input is the next stop.
  await app.wait_for_focus(await app.wait_for_element('.add-field-popup.show'));
  await key('Tab');
  const name = await app.wait_for_element('.add-field-popup.show input');
  await app.wait_for_focus(name);
  await app.type(name, 'Pin');
  await press_on('.add-field-popup.show button.option:nth-of-type(1)', 'Return');
  await orca.heard(notice('Field added'));

  await open_bar('.field-input[id="0"]', 'User');
  await press_on('.field-actions.show button[title="Options"]', 'Return');
  await app.wait_for_focus(await app.wait_for_element('.add-field-popup.show'));
  await press_on('.add-field-popup.show input', 'ctrl+a', 'BackSpace');
  await app.type(await app.wait_for_element('.add-field-popup.show input'), 'Login');
  orca.mark();
  await press_on('.add-field-popup.show button.option', 'Return');
  await orca.heard(notice('Field renamed'));
});

step('leaving the section: its entry takes the focus and the list is told', async () => {
  orca.mark();
  await press_on('.fields-header button[aria-label="Back to the sections"]', 'Return');
  await app.wait_for_path('/sidebar');
  await orca.heard(/^Mail\b/, notice('Sections, 3 sections'));
});

step('a section deleted: the prompt names it, the deletion is told and the next entry speaks', async () => {
  orca.mark();
  await press_on('.sidebar-item[data-id="1"]', 'Delete');
  await orca.heard(/Section Bank/);
  await app.wait_for_focus(await app.wait_for_element('.add-section-wrapper.show'));
  orca.mark();
  await press_on('.add-section-wrapper.show .btn-collection .btn:first-child', 'Return');
  await orca.heard(notice('Section Bank deleted'), /^Mail\b/);
});

step('typing a value later is told', async () => {
  await press_on('.sidebar-item[data-id="0"]', 'Return');
  await app.wait_for_path('/fields/0');
  await open_bar('.field-input[id="0"]', 'Login');
  orca.mark();
  await press_on('.field-actions.show button[title="Type text after 5 seconds automatically"]', 'Return');
  await orca.heard(notice('Typing in 5 seconds'));
  // The value goes to the focused button, not to the search box of the next step.
  await wait_for('the value to be typed', async () => (await app.calls('remote_type_text')).some((c) => 'ok' in c));
});

step("a search's count is told once typing rests", async () => {
  orca.mark();
  await press_on('.sidebar-btn[title="Search"]', 'Return');
  await app.wait_for_focus(await app.wait_for_element('input.search-input.show'));
  // Until Orca knows the focus is in a text box, it takes letters for its own browsing keys.
  await orca.heard(/^Search sections entry/);
  orca.mark();
  // "m" finds Mail, "mx" nothing: only the count after the last key is told.
  await key('m', 'x');
  await orca.heard(notice('0 sections found'));
  assert.ok(!orca.spoken().some((said) => /notification 1 section found/.test(said)), 'a count told for a key that was followed by another');
});

step('after logout the lock is told and Orca is on the login input', async () => {
  await press_on('.fields-header button[aria-label="Back to the sections"]', 'Return');
  await app.wait_for_path('/sidebar');
  orca.mark();
  const before = fs.readFileSync(orca.log, 'utf8').length;
  await press_on('.sidebar-btn[title="Logout"]', 'Return');
  await app.wait_for_path('/');
  await orca.heard(notice('Locked. Enter the pin or password'));
  await wait_for('Orca to be on the login input', () =>
    /Changing locusOfFocus from .* to \[password text \| Pin or Password\]/.test(
      fs.readFileSync(orca.log, 'utf8').slice(before),
    ),
  );
});
