// The chat page in a real browser: pages served by the service join the demo
// hub through it and talk to each other, follow the user list, show hub text
// as text, show a refused nick, free the nick at once on Leave, join again
// by themselves after the hub stops and comes back, and the page folder
// keeps its files to itself.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { PATIENCE_MS, launchBrowser, rawGet, startDemo } from './harness.js';

// Short, so that a web user that stops polling is dropped within the test;
// the pages are told the same, so that they poll well inside it.
const HUB_TIMEOUT_MS = 8000;

let demo;
let browser;

before(async () => {
  demo = await startDemo({ hubTimeout: HUB_TIMEOUT_MS });
  browser = await launchBrowser();
});

// Whatever the pages did, the service must still run and must not have
// reported anything (a sanitizer's report goes to standard error).
after(async () => {
  await browser?.close();
  const service = demo?.service;
  const exited = service?.exited;
  await demo?.stop();
  assert.equal(exited, null, 'the service ended during the tests');
  assert.equal(service?.errors ?? '', '');
});

async function openPage() {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(PATIENCE_MS);
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  page.problems = problems;
  await page.goto(`${demo.url}?timeout=${HUB_TIMEOUT_MS}`);
  return page;
}

// A page logged in to the hub under `nick`: its input is enabled only once
// the hub has listed the nick.
async function joinedPage(nick) {
  const page = await openPage();
  assert.equal(await page.isDisabled('#say'), true);
  await page.fill('#nick', nick);
  await page.press('#nick', 'Enter');
  await page.waitForSelector('#say:enabled');
  assert.equal(await page.textContent('#status'), `Logged in as ${nick}.`);
  return page;
}

// The log panel of the conversation with `peer`, found through its tab.
async function panel(page, peer = '') {
  const tab = page.locator(`#tabs [role="tab"][data-peer="${peer}"]`);
  const id = await tab.getAttribute('aria-controls');
  return page.locator(`#${id}`);
}

// The text of the lines of a conversation ('' is the main chat).
async function lines(page, peer = '') {
  return (await panel(page, peer)).locator('li .text').allTextContents();
}

async function waitForLine(page, text, peer = '') {
  const log = await panel(page, peer);
  await log.locator('li .text', { hasText: text }).first().waitFor();
  return log;
}

async function say(page, text) {
  await page.fill('#say', text);
  await page.press('#say', 'Enter');
}

function users(page) {
  return page.$$eval('#user-list button', (items) => items.map((item) => item.textContent));
}

async function waitForUsers(page, predicate) {
  const deadline = Date.now() + PATIENCE_MS;
  for (;;) {
    const list = await users(page);
    if (predicate(list)) return list;
    if (Date.now() > deadline) assert.fail(`user list never matched: ${JSON.stringify(list)}`);
    await page.waitForTimeout(100);
  }
}

test('two pages chat both ways, in the main chat and privately', async () => {
  const ann = await joinedPage('Ann');
  // Polled from the worker, whose timers a hidden tab does not slow down.
  assert.equal(await ann.evaluate(() => window.tolvane.transport), 'worker');
  const bob = await joinedPage('Bob');
  await waitForUsers(ann, (list) => list.includes('Bob'));

  await say(ann, 'Hello Bob, https://example.org/x.');
  const bobMain = await waitForLine(bob, 'Hello Bob');
  const seen = bobMain.locator('li', { hasText: 'Hello Bob' });
  assert.equal(await seen.locator('.nick').textContent(), '<Ann>');
  assert.match(await seen.getAttribute('class'), /\bmention\b/);
  assert.equal(await seen.locator('a').getAttribute('href'), 'https://example.org/x');
  const own = (await panel(ann)).locator('li', { hasText: 'Hello Bob' });
  await own.waitFor();
  assert.match(await own.getAttribute('class'), /\bown\b/);

  await say(bob, '/me waves');
  const action = (await waitForLine(ann, 'waves')).locator('li', { hasText: 'waves' });
  assert.equal(await action.locator('.nick').textContent(), '* Bob');

  // Hub text is shown as the characters it is, never as markup.
  await say(bob, 'look: <b>x</b> &amp; <img src=x onerror=alert(1)>');
  const markup = (await waitForLine(ann, 'look:')).locator('li', { hasText: 'look:' });
  assert.equal(await markup.locator('.text').textContent(), 'look: <b>x</b> &amp; <img src=x onerror=alert(1)>');
  assert.equal(await markup.locator('b, img').count(), 0);

  // Bob opens a private conversation from the user list; Ann's tab for it
  // counts the unread line until she opens it.
  await bob.click('#user-list button[data-nick="Ann"]');
  await say(bob, 'psst, Ann');
  await waitForLine(bob, 'psst, Ann', 'Ann');
  const annTab = ann.locator('#tabs [role="tab"][data-peer="Bob"]');
  await annTab.locator('.badge', { hasText: '1' }).waitFor();
  await annTab.click();
  await waitForLine(ann, 'psst, Ann', 'Bob');
  assert.equal(await annTab.locator('.badge').isHidden(), true);
  await say(ann, 'psst back');
  await waitForLine(bob, 'psst back', 'Ann');
  // The private lines stayed out of the main chat.
  assert.equal((await lines(bob)).some((text) => text.includes('psst')), false);

  await ann.setViewportSize({ width: 1000, height: 560 });
  await ann.click('#tabs [role="tab"][data-peer=""]');
  await ann.screenshot({ path: process.env.TOLVANE_SCREENSHOT || `${demo.dir}/screenshot.png` });
  assert.deepEqual([...ann.problems, ...bob.problems], []);
  await ann.close();
  await bob.close();
});

test('the user list follows a third user joining and leaving', async () => {
  const cat = await joinedPage('Cat');
  // The operators (the demo hub's bot) first, each part by name.
  await cat.locator('#user-list button.op[data-nick="DemoBot"]').waitFor();
  const listed = await cat.$$eval('#user-list button', (items) => items.map((item) =>
    ({ nick: item.textContent, op: item.classList.contains('op') })));
  const byName = (a, b) => a.nick.localeCompare(b.nick, undefined, { sensitivity: 'base' });
  assert.deepEqual(listed, [...listed].sort((a, b) => (b.op - a.op) || byName(a, b)));
  assert.equal(listed[0].nick, 'DemoBot');

  // Dan comes in through the API alone and then stops asking: the service
  // drops him after the hub time-out, and the hub tells everybody he left.
  const base = demo.url.replace(/\/$/, '');
  const join = await fetch(`${base}/dancid/join/Dan`);
  assert.equal(await join.text(), '0||');
  for (let i = 0; i < 20 && !(await users(cat)).includes('Dan'); i++) {
    await fetch(`${base}/dancid`);
    await cat.waitForTimeout(200);
  }
  await waitForUsers(cat, (list) => list.includes('Dan'));
  // (Users of earlier tests may be leaving meanwhile: the count is checked
  // against the list, not against a number from before.)
  assert.equal(Number(await cat.textContent('#user-count')), (await users(cat)).length);

  // A private conversation with Dan is open when he leaves.
  await cat.click('#user-list button[data-nick="Dan"]');
  await waitForUsers(cat, (list) => !list.includes('Dan'));
  await waitForLine(cat, 'Dan has left the hub.', 'Dan');
  assert.equal(Number(await cat.textContent('#user-count')), (await users(cat)).length);
  await cat.close();
});

test('a nick in use shows the hub refusing it', async () => {
  const eve = await joinedPage('Eve');
  const twin = await openPage();
  await twin.fill('#nick', 'Eve');
  await twin.press('#nick', 'Enter');
  await twin.locator('#status', { hasText: 'The hub refused the nick Eve.' }).waitFor();
  assert.match(await twin.textContent('#join-message'), /This nick is already in use!/);
  assert.equal(await twin.isDisabled('#say'), true);
  assert.equal(await twin.isEnabled('#nick'), true);
  // The page refuses what the service would not answer at all.
  await twin.fill('#nick', 'E|ve');
  await twin.press('#nick', 'Enter');
  assert.match(await twin.textContent('#join-message'), /may not hold "\|" or "\$"/);
  await eve.close();
  await twin.close();
});

test('a tab closed without Leave: a new tab of the browser takes its nick over at once', async () => {
  const old = await joinedPage('Ivy');
  const watcher = await joinedPage('Jon');
  await waitForUsers(watcher, (list) => list.includes('Ivy'));
  // Closed, not left: the service (and so the hub) still holds Ivy, and a
  // join under the nick from elsewhere is refused until hubtimeout.
  await old.close();
  const fresh = await joinedPage('Ivy');
  await say(fresh, 'the same visitor, a new tab');
  await waitForLine(watcher, 'the same visitor, a new tab');
  assert.deepEqual([...fresh.problems, ...watcher.problems], []);
  await fresh.close();
  await watcher.close();
});

test('Leave frees the nick at once: joining again under it works right away', async () => {
  const gus = await joinedPage('Gus');
  const watcher = await joinedPage('Hal');
  await waitForUsers(watcher, (list) => list.includes('Gus'));
  await gus.click('#leave');
  assert.equal(await gus.textContent('#status'), 'You left the hub.');
  assert.equal(await gus.evaluate(() => sessionStorage.length), 0);
  // At once: the hub must not still hold the nick (as it would until the hub
  // time-out, had the page only stopped asking).
  await gus.click('#join');
  await gus.waitForSelector('#say:enabled');
  assert.equal(await gus.textContent('#status'), 'Logged in as Gus.');
  await say(gus, 'back already');
  await waitForLine(watcher, 'back already');
  assert.deepEqual([...gus.problems, ...watcher.problems], []);
  await gus.close();
  await watcher.close();
});

test('the page folder serves its files and nothing beside it', async () => {
  const index = await rawGet(demo.service.port, '/');
  assert.match(index, /^HTTP\/1\.1 200 OK\r\n/);
  assert.match(index, /\r\nContent-Type: text\/html; charset=utf-8\r\n/);
  const script = await rawGet(demo.service.port, '/pollBody.js');
  assert.match(script, /\r\nContent-Type: text\/javascript; charset=utf-8\r\n/);
  // tolvane.ini lies in the service's folder, right beside nothing the page
  // may reach; every way out gets no reply at all.
  for (const path of ['/../tolvane.ini', '/%2e%2e/tolvane.ini', '/%2E%2E%2Ftolvane.ini',
    '/..%5ctolvane.ini', '/index.html%00.js', '/missing.html']) {
    assert.equal(await rawGet(demo.service.port, path), '', path);
  }
});

// Last: it ends the hub and starts it again.
test('a hub that stops and comes back is joined again, and the line typed meanwhile arrives once', async () => {
  const fay = await joinedPage('Fay');
  await waitForLine(fay, 'Welcome to the Tolvane demo hub, Fay!');

  await demo.stopHub();
  await waitForLine(fay, 'The hub closed the connection; joining again as Fay.');
  // The hub is down: the try fails to connect, and the next waits.
  await fay.locator('#status', { hasText: /^Could not join again \(Couldn't connect to the hub: .*\); trying again in \d+ s\.$/ }).waitFor();
  await say(fay, 'typed while the hub was away');
  await fay.locator('#panels li.pending', { hasText: 'typed while the hub was away' }).waitFor();

  await demo.restartHub();
  await waitForLine(fay, 'Joined again as Fay.');
  assert.equal(await fay.textContent('#status'), 'Logged in as Fay.');
  assert.equal(await fay.isHidden('#join-panel'), true);
  // The demo hub echoes each line it takes: confirmed once, shown once.
  await fay.waitForFunction(() => !document.querySelector('#panels li.pending'));
  await fay.waitForTimeout(500);
  const main = await lines(fay);
  assert.equal(main.filter((text) => text === 'typed while the hub was away').length, 1, JSON.stringify(main));
  assert.equal(await fay.locator('#panels li.own.failed').count(), 0);
  assert.deepEqual(fay.problems, []);
  await fay.close();
});
