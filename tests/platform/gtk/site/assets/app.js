// Exercises the shell from inside the page and reports what it saw through the stub's "report".
const report = {};
const channel = window.webkit.messageHandlers.invoke;
// Answers come back as JSON text.
const invoke = (cmd, args = {}) => channel.postMessage(JSON.stringify({ cmd, args })).then(JSON.parse);
report.raw = await channel.postMessage(JSON.stringify({ cmd: 'echo', args: [1] }));
const settle = async (promise) => {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: error.message, isError: error instanceof Error };
  }
};
const headers = (response) => ({
  status: response.status,
  type: response.headers.get('content-type'),
  csp: response.headers.get('content-security-policy'),
});

report.failure = await settle(invoke('fail', { text: 'refused: «x»' }));
report.echo = await settle(invoke('echo', { list: [1, 'ü', null, true], nested: { n: -2.5 } }));
report.notCall = await settle(channel.postMessage('{"cmd":'));
report.notText = await settle(channel.postMessage({ cmd: 'show_window' }));

// An answer may come after the handler has returned; a call sent meanwhile is answered first.
const order = [];
const later = invoke('later', { value: 'late' }).then((value) => (order.push('later'), value));
const soon = invoke('echo', { n: 1 }).then(() => order.push('echo'));
const [late] = await Promise.all([later, soon]);
report.later = { value: late, order };

const sidebar = await fetch('/sidebar');
report.sidebar = { ...headers(sidebar), isIndex: (await sidebar.text()).includes('fixture-index') };
report.script = headers(await fetch('/assets/app.js'));
report.about = (await (await fetch('/about')).text()).trim();

// Navigation off the app's origin is refused; the page stays.
location.href = 'data:text/html,<p>elsewhere</p>';
await new Promise((resolve) => setTimeout(resolve, 300));
report.location = location.href;

await invoke('report', { text: JSON.stringify(report) });
await invoke('show_window');
