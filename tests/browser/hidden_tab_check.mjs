// node --experimental-websocket tests/browser/hidden_tab_check.mjs [SECONDS]
//
// A check, not a test (it takes minutes): does the page keep its held poll
// at the service, and take what the hub says at once, while its tab is
// hidden and the browser throttles the tab's timers? It starts the demo hub
// and the service, opens the page in chromium, joins, and then hides the tab
// by opening another one in front of it, for SECONDS (420 by default).
// Chromium throttles a hidden page's timers to one wake-up a second at once,
// and its chained timers to one wake-up a minute once the page has been
// hidden for five minutes (intensive wake-up throttling), so the run must be
// longer than that. A timer chain on the page's own thread is the control: it
// must show the throttling, or the run proves nothing. Meanwhile another web
// user says a line every 10 to 20 s; each is timed from its send to the
// first poll reply after it (the page's clock). The polls are counted at the
// service (its log lines); only the second half of the run is summed up on
// its own, where the throttling bites.
//
// The page is driven by playwright only until the join: playwright keeps the
// pages it is attached to "visible" (its focus emulation counts as a screen
// capture in chromium), so it disconnects, and the tab is hidden through the
// browser's own debugging endpoint, which attaches to no page.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { findChromium, loadPlaywright, startDemo } from './harness.js';

const hiddenSeconds = Number(process.argv[2] ?? 420);
const HUB_TIMEOUT_MS = 60000;

async function browserEndpoint(child) {
  let text = '';
  for (;;) {
    const match = /DevTools listening on (ws:\/\/\S+)/.exec(text);
    if (match) return match[1];
    const chunk = await new Promise((resolve) => child.stderr.once('data', resolve));
    text += chunk;
  }
}

// One command over the browser's own debugging connection.
async function browserCommand(endpoint, method, params = {}) {
  const socket = new WebSocket(endpoint);
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = reject;
  });
  const reply = await new Promise((resolve) => {
    socket.onmessage = (event) => resolve(JSON.parse(event.data));
    socket.send(JSON.stringify({ id: 1, method, params }));
  });
  socket.close();
  if (reply.error) throw new Error(`${method}: ${reply.error.message}`);
  return reply.result;
}

function intervals(times) {
  const gaps = [];
  for (let i = 1; i < times.length; i++) gaps.push(times[i] - times[i - 1]);
  return gaps;
}

function summary(label, gaps) {
  if (gaps.length === 0) return `${label}: no intervals`;
  const sorted = [...gaps].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `${label}: ${gaps.length} intervals, median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${sorted[sorted.length - 1]} ms`;
}

const demo = await startDemo({ hubTimeout: HUB_TIMEOUT_MS });
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvane-hidden-'));
fs.mkdirSync(path.join(profile, 'Default'));
fs.writeFileSync(path.join(profile, 'Default', 'Preferences'),
  JSON.stringify({ alternate_error_pages: { enabled: false } }));
const chromium = spawn(findChromium(), [
  '--headless', '--no-sandbox', `--user-data-dir=${profile}`, '--remote-debugging-port=0',
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', 'about:blank',
], { stdio: ['ignore', 'ignore', 'pipe'] });
chromium.stderr.setEncoding('utf8');

try {
  const endpoint = await browserEndpoint(chromium);
  const { chromium: driver } = await loadPlaywright();
  let browser = await driver.connectOverCDP(endpoint);
  let page = browser.contexts()[0].pages()[0];
  await page.goto(demo.url);
  await page.fill('#nick', 'Hidden');
  await page.press('#nick', 'Enter');
  await page.waitForSelector('#say:enabled', { timeout: 30000 });
  // The control: a chained timer on the page's own thread, as a page that
  // polled without a worker would have.
  await page.evaluate(() => {
    window.check = { control: [], visibility: [] };
    const tick = () => { window.check.control.push(Date.now()); setTimeout(tick, 500); };
    tick();
    document.addEventListener('visibilitychange', () =>
      window.check.visibility.push([Date.now(), document.visibilityState]));
  });
  console.log(`page joined; it polls from: ${await page.evaluate(() => window.tolvane.transport)}`);
  await browser.close(); // disconnects; chromium and the page go on

  // Server-side timing: each live poll logs a request line (the speaker's
  // requests are of the old routes).
  const serverTimes = [];
  demo.service.process.stdout.on('data', (chunk) => {
    const polls = (chunk.match(/ '\/live\/[0-9a-f]{32}\/poll\?/g) || []).length;
    for (let i = 0; i < polls; i++) serverTimes.push(Date.now());
  });

  // The other web user, on the old routes: each line it says is a request,
  // which keeps it from being dropped for silence too.
  const base = demo.url.replace(/\/$/, '');
  await fetch(`${base}/speakerspeakerspeakerspeaker0001/join/Speaker`);
  const said = [];

  const cover = await browserCommand(endpoint, 'Target.createTarget', { url: 'about:blank' });
  const hiddenFrom = Date.now();
  console.log(`tab hidden behind another one; waiting ${hiddenSeconds} s`);
  while (Date.now() < hiddenFrom + hiddenSeconds * 1000) {
    await new Promise((resolve) => setTimeout(resolve, 10000 + Math.random() * 10000));
    said.push(Date.now());
    await fetch(`${base}/speakerspeakerspeakerspeaker0001/say/${encodeURIComponent(`line ${said.length}`)}`);
  }
  const hiddenUntil = Date.now();
  await browserCommand(endpoint, 'Target.closeTarget', { targetId: cover.targetId });

  browser = await driver.connectOverCDP(endpoint);
  page = browser.contexts()[0].pages().find((p) => p.url().startsWith(demo.url));
  const result = await page.evaluate(() => ({ ...window.check, polls: window.tolvane.pollTimes,
    status: document.getElementById('status').textContent }));
  await browser.close();

  const inWindow = (times) => times.filter((t) => t >= hiddenFrom && t <= hiddenUntil);
  const hiddenAt = result.visibility.find(([, state]) => state === 'hidden');
  console.log(`visibility changes: ${JSON.stringify(result.visibility.map(([t, s]) => [t - hiddenFrom, s]))}`);
  if (!hiddenAt) console.log('THE PAGE NEVER BECAME HIDDEN: the run shows nothing');
  // The second half on its own: that is where the throttling bites.
  const lateFrom = hiddenFrom + (hiddenSeconds / 2) * 1000;
  const late = (times) => times.filter((t) => t >= lateFrom && t <= hiddenUntil);
  console.log(summary('control timer, hidden', intervals(inWindow(result.control))));
  console.log(summary(`control timer, hidden > ${(lateFrom - hiddenFrom) / 1000} s`, intervals(late(result.control))));
  console.log(summary('poll replies, page clock, hidden', intervals(inWindow(result.polls))));
  console.log(summary('polls at the service, hidden', intervals(inWindow(serverTimes))));
  console.log(summary(`polls at the service, hidden > ${(lateFrom - hiddenFrom) / 1000} s`, intervals(late(serverTimes))));
  const seconds = (hiddenUntil - hiddenFrom) / 1000;
  console.log(`polls at the service while hidden: ${inWindow(serverTimes).length} in ${seconds.toFixed(0)} s ` +
    `(${said.length} lines said meanwhile; idle, one per held poll's wait of ${HUB_TIMEOUT_MS / 3} ms)`);
  const delays = said.map((at) => (result.polls.find((t) => t >= at) ?? Infinity) - at);
  console.log(summary('a line said, to the poll reply that brought it, hidden', delays));
  console.log(`status after the run: ${result.status}`);
} finally {
  const ended = new Promise((resolve) => chromium.once('exit', resolve));
  chromium.kill('SIGTERM');
  await ended;
  await demo.stop();
  // Chromium's helper processes may still write for a moment after it ends.
  fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
