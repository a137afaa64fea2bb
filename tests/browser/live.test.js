// The page on the live routes, against a scripted hub that records what it
// is sent: a reload resumes the web user with its chat and without a second
// login, a copy of the tab starts afresh, an instance that restarts (or stays
// away for longer than it keeps a web user) is joined again by itself with a
// notice and the line typed meanwhile arriving once, and a request that
// hangs is given up after seconds and repeated without posting twice.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { PATIENCE_MS, launchBrowser, startService, tempDir } from './harness.js';
import { myInfo, startScriptedHub } from './scriptedHub.js';

// Short, so that an outage longer than it fits in a test; the page is told
// the same, so that it holds its polls for a third of it.
const HUB_TIMEOUT_MS = 9000;

let hub;
let service;
let browser;
let dir;

before(async () => {
  dir = tempDir();
  hub = await startScriptedHub();
  service = await startService(dir, hub.port, HUB_TIMEOUT_MS);
  browser = await launchBrowser();
});

// The service (the last one started) must have run to the end without a
// report on standard error (where a sanitizer writes).
after(async () => {
  await browser?.close();
  service?.resume();
  const exited = service?.exited;
  await service?.stop();
  hub?.close();
  fs.rmSync(dir, { recursive: true, force: true });
  assert.equal(exited, null, 'the service ended during the tests');
  assert.equal(service?.errors ?? '', '');
});

async function openPage(init = null) {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(PATIENCE_MS);
  page.problems = [];
  page.on('pageerror', (error) => page.problems.push(error.message));
  if (init) await page.addInitScript(init.script, init.arg);
  await page.goto(`${service.url}?timeout=${HUB_TIMEOUT_MS}`);
  return page;
}

async function joinedPage(nick) {
  const page = await openPage();
  await page.fill('#nick', nick);
  await page.press('#nick', 'Enter');
  await page.waitForSelector('#say:enabled');
  return page;
}

// The texts of a conversation's lines ('' is the main chat).
function lines(page, peer = '') {
  return page.evaluate((p) => {
    const tab = document.querySelector(`#tabs [role="tab"][data-peer="${p}"]`);
    if (!tab) return null;
    return [...document.getElementById(tab.getAttribute('aria-controls')).querySelectorAll('li.line .text')]
      .map((e) => e.textContent);
  }, peer);
}

async function waitForLine(page, text, peer = '') {
  await page.waitForFunction(({ t, p }) => {
    const tab = document.querySelector(`#tabs [role="tab"][data-peer="${p}"]`);
    const panel = tab && document.getElementById(tab.getAttribute('aria-controls'));
    return panel && [...panel.querySelectorAll('li.line .text')].some((e) => e.textContent === t);
  }, { t: text, p: peer });
}

// The own line `text` drawn and confirmed by the hub's echo, and no other
// still marked as sending.
const settled = (page, text) => page.waitForFunction((t) => !document.querySelector('#panels li.pending')
  && [...document.querySelectorAll('#panels li.own .text')].some((e) => e.textContent === t), text);

async function say(page, text) {
  await page.fill('#say', text);
  await page.press('#say', 'Enter');
}

const count = (list, item) => list.filter((x) => x === item).length;
const logins = (nick) => count(hub.received, `$ValidateNick ${nick}`);
const posted = (nick, text) => count(hub.received, `<${nick}> ${text}`);

async function waitUntil(what, predicate) {
  const deadline = Date.now() + PATIENCE_MS;
  while (!predicate()) {
    if (Date.now() > deadline) assert.fail(`never: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function restartService() {
  const { port } = service;
  await service.stop();
  service = await startService(dir, hub.port, HUB_TIMEOUT_MS, { webPort: port });
}

test('a reload resumes the web user with its chat, without a second login', async (t) => {
  const ann = await joinedPage('Ann');
  hub.send(`${myInfo('Bob', 'kept over a reload', 3 << 20)}$OpList Bob$$|$HubTopic Reloads welcome|<Bob> hello Ann|` +
    '$To: Ann From: Bob $<Bob> psst|');
  await waitForLine(ann, 'psst', 'Bob');
  await say(ann, 'before the reload');
  await settled(ann, 'before the reload');

  const started = Date.now();
  await ann.reload();
  // A line the hub sends while the page is away waits at the service.
  hub.send('<Bob> said during the reload|');
  await ann.waitForSelector('#say:enabled');
  t.diagnostic(`the reloaded page took its input back after ${Date.now() - started} ms`);
  assert.equal(await ann.textContent('#status'), 'Logged in as Ann.');
  await waitForLine(ann, 'said during the reload');
  const main = await lines(ann);
  for (const text of ['hello Ann', 'before the reload', 'said during the reload']) {
    assert.equal(count(main, text), 1, `${text} in ${JSON.stringify(main)}`);
  }
  assert.deepEqual(await lines(ann, 'Bob'), ['psst']);
  assert.equal(await ann.isVisible('#user-list button[data-nick="Bob"]'), true);
  assert.match(await ann.textContent('#hub-name'), /Scripted hub/);
  // The operators, the topic and a user's details come back with the chat.
  await ann.locator('#user-list button.op[data-nick="Bob"]').waitFor();
  assert.equal(await ann.textContent('#topic .topic-line'), 'Reloads welcome');
  assert.match(await ann.getAttribute('#user-list button[data-nick="Bob"]', 'title'),
    /\n3\.0 MiB shared · kept over a reload$/);
  // What only the live routes carry (the operators, the topic) is no
  // malformed line.
  const hubLog = await ann.locator('#hub-log-list li .text').allTextContents();
  assert.equal(hubLog.some((text) => text.startsWith('Skipped')), false, JSON.stringify(hubLog));

  // The chat goes on both ways, under the same login.
  await say(ann, 'after the reload');
  await waitUntil('the line reached the hub', () => posted('Ann', 'after the reload') === 1);
  await settled(ann, 'after the reload');
  assert.equal(count(await lines(ann), 'after the reload'), 1);
  await ann.reload();
  await ann.waitForSelector('#say:enabled');
  assert.equal(logins('Ann'), 1);
  assert.deepEqual(ann.problems, []);
  await ann.close();
});

test('a copy of the tab, its storage with it, joins afresh and leaves the first alone', async () => {
  const cat = await joinedPage('Cat');
  const kept = await cat.evaluate(() => ({ ...sessionStorage }));
  assert.ok(Object.keys(kept).length > 0, 'the tab keeps its web user');
  const copy = await openPage({
    script: (entries) => {
      for (const [key, value] of Object.entries(entries)) sessionStorage.setItem(key, value);
    },
    arg: kept,
  });
  await copy.locator('#join-panel').waitFor();
  assert.equal(await copy.isEnabled('#nick'), true);
  assert.equal(await copy.isDisabled('#say'), true);
  await say(cat, 'the first tab still chats');
  await waitUntil('the line reached the hub', () => posted('Cat', 'the first tab still chats') === 1);
  assert.equal(logins('Cat'), 1);
  await copy.close();
  await cat.close();
});

test('an instance that restarts is joined again, and the line typed meanwhile arrives once', async () => {
  const dan = await joinedPage('Dan');
  await service.stop();
  await say(dan, 'typed while the service was away');
  await dan.locator('#panels li.pending', { hasText: 'typed while the service was away' }).waitFor();
  await restartService();

  await waitForLine(dan, 'The service no longer knew this page (it may have restarted); joining again as Dan.');
  await waitForLine(dan, 'Joined again as Dan.');
  await dan.waitForSelector('#say:enabled');
  assert.equal(await dan.textContent('#status'), 'Logged in as Dan.');
  await waitUntil('the typed line reached the hub', () => posted('Dan', 'typed while the service was away') > 0);
  await settled(dan, 'typed while the service was away');
  assert.equal(posted('Dan', 'typed while the service was away'), 1);
  assert.equal(count(await lines(dan), 'typed while the service was away'), 1);
  assert.equal(logins('Dan'), 2);
  assert.deepEqual(dan.problems, []);
  await dan.close();
});

test('an outage longer than the time-out ends in a rejoin; the browser coming online tries at once', async () => {
  const eve = await joinedPage('Eve');
  const { port } = service;
  await service.stop();
  await say(eve, 'typed during the outage');
  // Lost after the hub time-out; the first rejoin fails while the service is away.
  await eve.locator('#status', { hasText: /^Could not join again .*; trying again in \d+ s\.$/ })
    .waitFor({ timeout: PATIENCE_MS + HUB_TIMEOUT_MS });
  service = await startService(dir, hub.port, HUB_TIMEOUT_MS, { webPort: port });
  const status = await eve.evaluate(() => {
    window.dispatchEvent(new Event('online'));
    return document.getElementById('status').textContent;
  });
  assert.match(status, /^Joining again as Eve \(try \d+\)\.\.\.$/);
  await waitForLine(eve, 'Joined again as Eve.');
  await waitUntil('the typed line reached the hub', () => posted('Eve', 'typed during the outage') > 0);
  await settled(eve, 'typed during the outage');
  assert.equal(posted('Eve', 'typed during the outage'), 1);
  assert.deepEqual(eve.problems, []);
  await eve.close();
});

test('a request that hangs is given up after seconds and repeated, posting once', async () => {
  const fay = await joinedPage('Fay');
  service.pause();
  try {
    await say(fay, 'sent into a stopped service');
    await fay.waitForFunction(() => window.tolvane.givenUp.some((g) => g.what === 'say'));
  } finally {
    service.resume();
  }
  const givenUp = await fay.evaluate(() => window.tolvane.givenUp.find((g) => g.what === 'say'));
  // Seconds, not the 20 s of a held poll's wait.
  assert.ok(givenUp.afterMs < 15000, JSON.stringify(givenUp));
  // The service took the first request from the kernel once it went on, and
  // the repeat under the same number too: the hub sees the line once.
  await settled(fay, 'sent into a stopped service');
  await waitUntil('the line reached the hub', () => posted('Fay', 'sent into a stopped service') > 0);
  await fay.waitForTimeout(500);
  assert.equal(posted('Fay', 'sent into a stopped service'), 1);
  assert.equal(count(await lines(fay), 'sent into a stopped service'), 1);
  await fay.close();
});
