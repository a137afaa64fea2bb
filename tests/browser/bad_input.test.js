// The chat page against a hostile hub, played by a scripted hub: 300
// private messages from 300 nicks, a nick of 500 characters, control
// characters in a description and a line, a line of combining marks alone,
// a line, a hub name and a topic of 100 KB, and markup everywhere. The page stays
// usable (the input in view, a key press shows and a line goes out),
// nothing goes in as HTML, and what it keeps stays within its own bounds.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { PATIENCE_MS, launchBrowser, startService, tempDir } from './harness.js';
import { myInfo, startScriptedHub } from './scriptedHub.js';

let hub;
let service;
let browser;
let dir;

before(async () => {
  dir = tempDir();
  hub = await startScriptedHub();
  service = await startService(dir, hub.port);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await service?.stop();
  hub?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

// Markup that would run (and say so) if it were ever inserted as HTML.
const MARKUP = '<img src=x onerror="window.ran=1"><b id="injected">b</b>';
const LONG_NICK = `N${'ick'.repeat(166)}${MARKUP.replace(/[ $|]/g, '')}`.slice(0, 500);
const COMBINING = '\u0301\u0316\u0334\u0360\u20dd'.repeat(400);
const CONTROLS = Array.from({ length: 31 }, (_, i) => String.fromCharCode(i + 1)).join('')
  .replace(/[\t\n\r]/g, '') + '\x7f\u202e';
// The page's own bounds: conversations.js, chatLog.js, app.js.
const MAX_TABS = 100 + 1;
const MAX_LINES = 1000;
const MAX_NOTICES = 200;

// Runs in the page before its scripts: notifications granted and recorded,
// and a window out of focus, so that the flood meets the alerts too.
function awayWithNotifications() {
  window.shown = [];
  window.Notification = class {
    static permission = 'granted';
    static requestPermission() { return Promise.resolve('granted'); }
    constructor(title) { window.shown.push(title); }
    close() {}
  };
  Document.prototype.hasFocus = () => false;
}

async function usable(page, what) {
  const box = await page.locator('#say').boundingBox();
  const view = page.viewportSize();
  assert.ok(box && box.y >= 0 && box.y + box.height <= view.height && box.x + box.width <= view.width,
    `${what}: the input at ${JSON.stringify(box)} in ${JSON.stringify(view)}`);
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true,
    `${what}: the page is wider than the window`);
  await page.fill('#say', '');
  await page.focus('#say');
  await page.keyboard.type('still here');
  assert.equal(await page.inputValue('#say'), 'still here', what);
}

test('a hostile hub leaves the page usable, free of its markup and within its bounds', async () => {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(PATIENCE_MS);
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.addInitScript(awayWithNotifications);
  await page.setViewportSize({ width: 360, height: 740 });
  await page.goto(service.url);
  await page.fill('#nick', 'Target');
  await page.press('#nick', 'Enter');
  await page.waitForSelector('#say:enabled');
  await page.click('#sound');

  hub.send([
    `$HubName ${'Hub name '.repeat(11378)}${MARKUP}|`,
    `$HubTopic ${'Topic '.repeat(17067)}${MARKUP}|`,
    `$OpList ${LONG_NICK}$$|`,
    myInfo(LONG_NICK, `desc ${CONTROLS} ${MARKUP}`),
    myInfo(`ctl${MARKUP.replace(/[ $|]/g, '')}`, CONTROLS),
    `<${LONG_NICK}> a line from a long nick ${MARKUP}|`,
    `<Marks> ${COMBINING}|`,
    `<Controls> ${CONTROLS} reversed?|`,
    `<Big> ${'x'.repeat(50000)} ${'word '.repeat(10000)}end of the big line|`,
    `$To: Target From: ${LONG_NICK} $<${LONG_NICK}> ${MARKUP}|`,
  ].join(''));
  await page.locator('#panels li.line', { hasText: 'end of the big line' }).waitFor();
  await page.waitForFunction(() => document.querySelectorAll('#tabs [role="tab"]').length === 2);
  await usable(page, 'the long nick, the marks, the big line');
  // The description with its controls and markup, in the details line.
  await page.focus('#say');
  await page.evaluate(() => document.querySelector('#users-box').open = true);
  await page.locator('#user-list button[data-nick^="ctl"]').focus();
  await page.locator('#user-details', { hasText: '\u2401\u2402' }).waitFor();
  // The whole topic in its box, within the window.
  await page.locator('#topic').focus();
  const whole = await page.locator('#topic .topic-whole').boundingBox();
  assert.ok(whole && whole.x >= 0 && whole.x + whole.width <= 360 && whole.y + whole.height <= 740,
    JSON.stringify(whole));
  await usable(page, 'the topic, the details');

  // 300 private messages from 300 nicks, in one poll reply.
  hub.send(Array.from({ length: 300 }, (_, i) => `$To: Target From: spam${i} $<spam${i}> buy ${i} ${MARKUP}|`).join(''));
  await page.locator('#tabs [role="tab"][data-peer="spam299"]').waitFor();
  await page.waitForFunction(() => document.title.startsWith('(305 · 301 for you)'));
  await usable(page, '300 conversations');
  await page.setViewportSize({ width: 1100, height: 700 });
  await usable(page, '300 conversations, wide');

  // A line still goes out, and shows at once.
  await page.press('#say', 'Enter');
  await page.locator('#panels li.own', { hasText: 'still here' }).waitFor();

  const counts = await page.evaluate(() => ({
    tabs: document.querySelectorAll('#tabs [role="tab"]').length,
    panels: document.querySelectorAll('#panels [role="tabpanel"]').length,
    longestLog: Math.max(...[...document.querySelectorAll('#panels ol')].map((ol) => ol.childElementCount)),
    notices: document.getElementById('notice-list').childElementCount,
    rows: document.querySelectorAll('#user-list li').length,
    nodes: document.getElementsByTagName('*').length,
    headerHeight: document.querySelector('.top').getBoundingClientRect().height,
    injected: [document.getElementById('injected'), document.querySelector('#panels img, #tabs img, .top img')],
    ran: window.ran ?? null,
    alerts: window.shown.length,
  }));
  assert.ok(counts.tabs <= MAX_TABS && counts.panels === counts.tabs, JSON.stringify(counts));
  assert.ok(counts.longestLog <= MAX_LINES + 1 && counts.notices <= MAX_NOTICES, JSON.stringify(counts));
  assert.ok(counts.rows < 100, JSON.stringify(counts));
  // A few nodes per tab and line: nothing grows with what was dropped.
  assert.ok(counts.nodes < 5000, JSON.stringify(counts));
  assert.ok(counts.headerHeight < 100, JSON.stringify(counts));
  assert.deepEqual([counts.injected, counts.ran], [[null, null], null]);
  // One alert, and one more that sums up the rest: not 300.
  assert.ok(counts.alerts >= 1 && counts.alerts <= 3, JSON.stringify(counts));

  // Shown as the characters they are.
  const texts = await page.$$eval('#panels li.line .text', (items) => items.map((i) => i.textContent));
  assert.ok(texts.includes(`a line from a long nick ${MARKUP}`));
  assert.ok(texts.includes(COMBINING));
  assert.ok(texts.includes(`${CONTROLS} reversed?`));
  // The conversations closed to make room are told in a line per reply.
  assert.ok(texts.filter((text) => text.startsWith('Closed ')).length <= 3, JSON.stringify(texts.slice(-5)));
  assert.deepEqual(problems, []);
  await page.close();
});
