// The window's sizes under a real window manager: the login view 250 x 200, the vault 850 x 600,
// from the first start on and through repeated logouts. Once left the vault at 800 x 600 in 5 of 11
// unlocks under mutter. Each size must be reached and then kept: a window manager's late answer
// shows a moment after the right size.
//
// On X11, mutter is the window manager and the app is started as a user starts it (no WebDriver),
// so that each logout hands over to the successor's window; keys are typed as X events and the
// client area is read from the X server. On Wayland a headless mutter is the compositor and the app
// is driven through WebDriver (it logs out in place); the size is the page's own viewport.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, describe } from 'node:test';
import { Desktop, MAIN_TITLE, sleep, test_steps, TIMEOUT_MS, wait_for } from './harness.mjs';

// Letters and digits only: xdotool types them through the keyboard's own keys.
const PASSWORD = 'Fenster850x600Gruesse';
const EMPTY_VAULT = '{"sections":null}';
const ROUNDS = 4;
const LOGIN = { width: 250, height: 200 };
const MAIN = { width: 850, height: 600 };
// How long a size must stay once reached.
const HOLD_MS = 1500;

function have(program) {
  try {
    execFileSync('sh', ['-c', `command -v ${program}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

const no_mutter = have('mutter') ? false : 'mutter is not installed';
const desktops = [];
after(async () => {
  for (const desktop of desktops) await desktop.stop();
});

const size_text = ({ width, height }) => `${width} x ${height}`;

describe('under mutter as the X11 window manager, started as a user starts it', () => {
  const step = test_steps({ timeout: 10 * TIMEOUT_MS, skip: no_mutter }, () => describe_windows());
  let desktop;
  let child;

  // Every visible window of the app (or its successor) titled as the main window, with its client area.
  async function shown() {
    const windows = [];
    for (const id of await desktop.windows_titled(MAIN_TITLE)) {
      try {
        const text = await desktop.xdotool('getwindowgeometry', '--shell', id);
        const v = Object.fromEntries(text.split('\n').map((line) => line.split('=')));
        windows.push({ id, x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) });
      } catch {
        // gone meanwhile
      }
    }
    return windows;
  }

  async function describe_windows() {
    return desktop ? `windows: ${JSON.stringify(await shown().catch(() => []))}` : '';
  }

  // The one window shown reaches the size and keeps it.
  async function holds(size, what) {
    const is = (windows) => windows.length === 1 && windows[0].width === size.width && windows[0].height === size.height;
    await wait_for(`${what} at ${size_text(size)}`, async () => is(await shown()));
    await sleep(HOLD_MS);
    const windows = await shown();
    assert.ok(is(windows), `${what}: ${size_text(size)} reached, then ${JSON.stringify(windows)}`);
    return windows[0];
  }

  // Types the password into the login window as X key events. Nothing here sees the page, which
  // takes the focus into its input only once drawn: on a loaded machine the first keys may come
  // before that and be lost. So while the login window stays as it is, the password is typed again
  // (a wrong size is no reason to: that fails below).
  async function unlock(round) {
    for (let attempt = 1; ; ++attempt) {
      const [login] = await shown();
      await desktop.xdotool('windowactivate', '--sync', login.id).catch(() => {});
      await desktop.xdotool('windowfocus', '--sync', login.id);
      await sleep(500 * attempt);
      await desktop.xdotool('key', 'ctrl+a');
      await desktop.xdotool('type', '--delay', '30', PASSWORD);
      await desktop.xdotool('key', 'Return');
      try {
        await wait_for(`the login window to change, round ${round}`, async () => {
          const windows = await shown();
          return windows.length !== 1 || windows[0].width !== LOGIN.width || windows[0].height !== LOGIN.height;
        }, { timeout: TIMEOUT_MS / 3 });
        return;
      } catch (error) {
        if (attempt === 3) throw error;
        console.log(`round ${round}: the password typed again (attempt ${attempt + 1})`);
      }
    }
  }

  step('the first start shows the login view at 250 x 200', async () => {
    desktop = await Desktop.start('window-size-mutter-x11', { mutter: true });
    desktops.push(desktop);
    desktop.write_vault(EMPTY_VAULT, PASSWORD);
    child = desktop.start_direct();
    await holds(LOGIN, 'the login window at the first start');
  });

  for (let round = 1; round <= ROUNDS; ++round) {
    step(`round ${round}: unlocked at 850 x 600, and logged out to 250 x 200`, async () => {
      await unlock(round);
      let main = await holds(MAIN, `the vault's window, round ${round}`);

      // Each size is centred on the last, so the window creeps down by its title bar each time:
      // bring it back where its Logout button can be clicked.
      if (main.y + main.height > 1000) {
        await desktop.xdotool('windowmove', '--sync', main.id, '0', '0');
        main = (await shown())[0];
      }
      // Logout, at the foot of the icon bar; the successor, started 2 s after the unlock, takes over.
      await sleep(2500);
      await desktop.xdotool('mousemove', '--window', main.id, '30', String(main.height - 29), 'click', '1');
      await holds(LOGIN, `the login window after logout, round ${round}`);
    });
  }

  after(() => {
    // The app's process group: its successor too.
    try {
      if (child) process.kill(-child.pid, 'SIGKILL');
    } catch {
      // gone
    }
  });
});

describe('under a headless mutter as the Wayland compositor, through WebDriver', () => {
  let desktop;
  let app;
  const step = test_steps({ timeout: 10 * TIMEOUT_MS, skip: no_mutter }, () => app?.describe());

  const viewport = () => app.exec(() => ({ width: window.innerWidth, height: window.innerHeight }));

  async function holds(size, what) {
    const same = (seen) => seen.width === size.width && seen.height === size.height;
    await wait_for(`${what} at ${size_text(size)}`, async () => same(await viewport()));
    await sleep(HOLD_MS);
    const seen = await viewport();
    assert.ok(same(seen), `${what}: ${size_text(size)} reached, then ${size_text(seen)}`);
    const rect = await app.client.getWindowRect();
    assert.deepEqual({ width: rect.width, height: rect.height }, size, `${what}: the window's own size`);
  }

  step('the first start shows the login view at 250 x 200', async () => {
    desktop = await Desktop.start('window-size-mutter-wayland', { wayland: true, mutter: true });
    desktops.push(desktop);
    desktop.write_vault(EMPTY_VAULT, PASSWORD);
    app = await desktop.launch();
    assert.ok(await desktop.is_wayland_client(app.pid), 'the app is a client of the Wayland compositor');
    await app.wait_for_element('input.password-input');
    await holds(LOGIN, 'the login view at the first start');
  });

  for (let round = 1; round <= ROUNDS; ++round) {
    step(`round ${round}: unlocked at 850 x 600, and logged out to 250 x 200`, async () => {
      await app.type(await app.wait_for_element('input.password-input'), PASSWORD + '\uE007');
      await app.wait_for_path('/sidebar');
      await app.wait_for_element('.sidebar');
      await holds(MAIN, `the vault, round ${round}`);
      await app.click_on('.sidebar-first button[title="Logout"]');
      await app.wait_for_path('/');
      await app.wait_for_element('input.password-input');
      await holds(LOGIN, `the login view after logout, round ${round}`);
    });
  }

  step('closing the session ends the app', async () => {
    await app.close();
  });
});
