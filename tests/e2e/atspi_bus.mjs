// A session bus of a test's own, with the accessibility bus launched on it and the registry: what a
// screen reader and the app meet on, away from any other desktop's.
import { execFile, spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { wait_for } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// Debian's Python, which has pyatspi; not whichever python3 comes first on the PATH.
export const PYTHON = '/usr/bin/python3';

export class AccessibilityBus {
  children = [];
  env = null;
  address = null;

  start_child(command, args, env, stdio = ['ignore', 'pipe', 'ignore']) {
    const child = spawn(command, args, { env, detached: true, stdio });
    this.children.push(child);
    return child;
  }

  // atspi_tree.py with `args`, on this bus.
  python(args) {
    return new Promise((resolve, reject) => {
      execFile(PYTHON, [path.join(here, 'atspi_tree.py'), ...args], { env: this.env, timeout: 60_000 }, (error, stdout) =>
        error ? reject(Object.assign(error, { stdout })) : resolve(stdout),
      );
    });
  }

  async start() {
    const session = this.start_child('dbus-daemon', ['--session', '--nofork', '--print-address=1'], process.env);
    this.address = await new Promise((resolve, reject) => {
      let text = '';
      session.stdout.on('data', (chunk) => {
        text += chunk;
        if (text.includes('\n')) resolve(text.trim());
      });
      session.on('exit', (code) => reject(new Error(`dbus-daemon ended with status ${code}`)));
    });
    this.env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: this.address };
    delete this.env.DISPLAY;
    delete this.env.NO_AT_BRIDGE;
    this.start_child('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], this.env);
    await wait_for('the accessibility bus', () => this.python(['--bus']).then((out) => out.trim() !== ''));
    this.start_child('/usr/libexec/at-spi2-registryd', [], this.env);
    return this.address;
  }

  stop() {
    for (const child of this.children) {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // gone
      }
    }
  }
}
