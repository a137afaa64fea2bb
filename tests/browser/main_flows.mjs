// The page's main flows, written once over drivers.js and run in the browser
// TOLVANE_BROWSER names (chromium, firefox or webkit; ctest runs firefox and
// webkit, the *.test.js files cover chromium in depth): join, chat and a
// private message both ways, Leave freeing the nick, a reload resuming, a
// restarted service joined again, a 5000-line burst with the input kept, and
// axe-core finding nothing. Its name keeps it out of `node --test
// tests/browser/`; run it as `TOLVANE_BROWSER=firefox node --test
// tests/browser/main_flows.mjs` (webkit under `xvfb-run -a`).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';

import { openBrowser } from './drivers.js';
import { PATIENCE_MS, startDemo, startService, tempDir } from './harness.js';
import { myInfo, startScriptedHub } from './scriptedHub.js';

const KIND = process.env.TOLVANE_BROWSER || 'chromium';
// Short, so that the pages poll often; long enough that nothing here waits
// for it to pass.
const HUB_TIMEOUT_MS = 9000;

let demo;
let hub;
let dir;
let service;
let browser;

before(async () => {
  browser = await openBrowser(KIND);
  demo = await startDemo({ hubTimeout: HUB_TIMEOUT_MS });
  hub = await startScriptedHub();
  dir = tempDir();
  service = await startService(dir, hub.port, HUB_TIMEOUT_MS);
});

// Neither service may have ended or reported anything on standard error
// (where a sanitizer writes), whatever the browser did.
after(async () => {
  await browser?.close();
  const reports = [demo?.service, service].map((s) => ({ exited: s?.exited ?? null, errors: s?.errors ?? '' }));
  await demo?.stop();
  await service?.stop();
  hub?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
  assert.deepEqual(reports, [{ exited: null, errors: '' }, { exited: null, errors: '' }]);
});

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

async function openPage(url) {
  const page = await browser.newPage();
  await page.goto(`${url}?timeout=${HUB_TIMEOUT_MS}`);
  return page;
}

async function joinedPage(nick, url = service.url) {
  const page = await openPage(url);
  assert.equal(await page.isEnabled('#say'), false);
  await page.fill('#nick', nick, { enter: true });
  await page.waitFor(() => !document.getElementById('say').disabled, null, `${nick} logged in`);
  assert.equal(await page.text('#status'), `Logged in as ${nick}.`);
  return page;
}

// The texts of a conversation's lines ('' is the main chat; null while it
// has no tab).
function lines(page, peer = '') {
  return page.evaluate((p) => {
    const tab = document.querySelector(`#tabs [role="tab"][data-peer="${p}"]`);
    if (!tab) return null;
    return [...document.getElementById(tab.getAttribute('aria-controls')).querySelectorAll('li.line .text')]
      .map((e) => e.textContent);
  }, peer);
}

function waitForLine(page, text, peer = '') {
  return page.waitFor(({ t, p }) => {
    const tab = document.querySelector(`#tabs [role="tab"][data-peer="${p}"]`);
    const panel = tab && document.getElementById(tab.getAttribute('aria-controls'));
    return !!panel && [...panel.querySelectorAll('li.line .text')].some((e) => e.textContent.includes(t));
  }, { t: text, p: peer }, `the line "${text}" in "${peer}" in ${page.kind}`);
}

// The own line `text` confirmed by the hub's echo, and none still sending.
const settled = (page, text) => page.waitFor((t) => !document.querySelector('#panels li.pending')
  && [...document.querySelectorAll('#panels li.own .text')].some((e) => e.textContent === t), text,
`"${text}" confirmed`);

const say = (page, text) => page.fill('#say', text, { enter: true });

test(`${KIND}: two pages chat both ways, in the main chat and privately`, async () => {
  const ann = await joinedPage('Ann', demo.url);
  const bob = await joinedPage('Bob', demo.url);
  await ann.waitForSelector('#user-list button[data-nick="Bob"]');

  await say(ann, 'Hello Bob, https://example.org/x.');
  await waitForLine(bob, 'Hello Bob');
  const seen = await bob.evaluate(() => {
    const line = [...document.querySelectorAll('#panels li.line')].find((li) => li.textContent.includes('Hello Bob'));
    return { nick: line.querySelector('.nick').textContent, href: line.querySelector('a')?.getAttribute('href') };
  });
  assert.deepEqual(seen, { nick: '<Ann>', href: 'https://example.org/x' });
  await say(bob, 'Hello Ann');
  await waitForLine(ann, 'Hello Ann');

  // Bob opens a private conversation from the user list; Ann's tab for it
  // counts the line until she opens it, and answers there.
  await bob.waitForSelector('#user-list button[data-nick="Ann"]');
  await bob.click('#user-list button[data-nick="Ann"]');
  await say(bob, 'psst, Ann');
  await waitForLine(bob, 'psst, Ann', 'Ann');
  await ann.waitFor(() => document.querySelector('#tabs [role="tab"][data-peer="Bob"] .badge')?.textContent === '1',
    null, 'an unread count on the tab Bob');
  await ann.click('#tabs [role="tab"][data-peer="Bob"]');
  await waitForLine(ann, 'psst, Ann', 'Bob');
  await say(ann, 'psst back');
  await waitForLine(bob, 'psst back', 'Ann');
  assert.equal((await lines(bob)).some((text) => text.includes('psst')), false);
  assert.deepEqual([...ann.problems, ...bob.problems], []);
  await ann.close();
  await bob.close();
});

test(`${KIND}: Leave frees the nick at once`, async () => {
  const gus = await joinedPage('Gus', demo.url);
  const hal = await joinedPage('Hal', demo.url);
  await hal.waitForSelector('#user-list button[data-nick="Gus"]');
  await gus.click('#leave');
  await gus.waitFor(() => document.getElementById('status').textContent === 'You left the hub.', null, 'left');
  // The demo hub refuses a nick it still holds: joining at once shows that
  // the service closed the old connection on Leave.
  await gus.click('#join');
  await gus.waitFor(() => !document.getElementById('say').disabled, null, 'Gus in again');
  assert.equal(await gus.text('#status'), 'Logged in as Gus.');
  await say(gus, 'back already');
  await waitForLine(hal, 'back already');
  assert.deepEqual([...gus.problems, ...hal.problems], []);
  await gus.close();
  await hal.close();
});

test(`${KIND}: a reload resumes the web user with its chat, without a second login`, async () => {
  const ann = await joinedPage('Ann');
  hub.send(`${myInfo('Bob')}<Bob> hello Ann|$To: Ann From: Bob $<Bob> psst|`);
  await waitForLine(ann, 'psst', 'Bob');
  await say(ann, 'before the reload');
  await settled(ann, 'before the reload');

  await ann.reload();
  hub.send('<Bob> said during the reload|');
  await ann.waitFor(() => !document.getElementById('say').disabled, null, 'the input back after the reload');
  assert.equal(await ann.text('#status'), 'Logged in as Ann.');
  await waitForLine(ann, 'said during the reload');
  const main = await lines(ann);
  for (const text of ['hello Ann', 'before the reload', 'said during the reload']) {
    assert.equal(count(main, text), 1, `${text} in ${JSON.stringify(main)}`);
  }
  assert.deepEqual(await lines(ann, 'Bob'), ['psst']);
  await say(ann, 'after the reload');
  await waitUntil('the line reached the hub', () => posted('Ann', 'after the reload') === 1);
  assert.equal(logins('Ann'), 1);
  assert.deepEqual(ann.problems, []);
  await ann.close();
});

test(`${KIND}: a restarted service is joined again, and the line typed meanwhile arrives once`, async () => {
  const dan = await joinedPage('Dan');
  const { port } = service;
  await service.stop();
  await say(dan, 'typed while the service was away');
  await dan.waitFor(() => [...document.querySelectorAll('#panels li.pending .text')]
    .some((e) => e.textContent === 'typed while the service was away'), null, 'the line pending');
  service = await startService(dir, hub.port, HUB_TIMEOUT_MS, { webPort: port });

  await waitForLine(dan, 'Joined again as Dan.');
  await dan.waitFor(() => !document.getElementById('say').disabled, null, 'Dan in again');
  await waitUntil('the typed line reached the hub', () => posted('Dan', 'typed while the service was away') > 0);
  await settled(dan, 'typed while the service was away');
  assert.equal(posted('Dan', 'typed while the service was away'), 1);
  assert.equal(count(await lines(dan), 'typed while the service was away'), 1);
  assert.equal(logins('Dan'), 2);
  assert.deepEqual(dan.problems, []);
  await dan.close();
});

test(`${KIND}: a burst of 5000 lines onto a full log keeps the input and the bound`, async (t) => {
  const page = await joinedPage('Reader');
  const chat = (n, tag) => Array.from({ length: n }, (_, i) => `<Talker> ${tag} ${i}|`).join('');
  hub.send(chat(1000, 'old'));
  await page.waitFor(() => [...document.querySelectorAll('#panels li .text')].some((e) => e.textContent === 'old 999'));
  // The longest gap between two turns of the page's event loop during the
  // burst: this browser's long task, where it has no long-task entries. A
  // figure for the log only: a slow machine makes it longer.
  await page.evaluate(() => {
    window.longestGap = 0;
    let last = performance.now();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const now = performance.now();
      window.longestGap = Math.max(window.longestGap, now - last);
      last = now;
      if (!window.gapsDone) setTimeout(() => channel.port2.postMessage(0), 0);
    };
    channel.port2.postMessage(0);
    document.getElementById('say').focus();
  });
  hub.send(chat(5000, 'new'));
  await page.waitFor(() => [...document.querySelectorAll('#panels li .text')].some((e) => e.textContent.startsWith('new ')));
  await page.typeFocused('typed during the burst');
  await page.waitFor(() => [...document.querySelectorAll('#panels li .text')].at(-1)?.textContent === 'new 4999');
  const end = await page.evaluate(() => {
    window.gapsDone = true;
    const box = document.querySelector('#panels [role="tabpanel"]');
    return {
      input: document.getElementById('say').value,
      shown: [...box.querySelectorAll('li.line .text')].map((e) => e.textContent),
      atEnd: box.scrollHeight - box.scrollTop - box.clientHeight < 30,
      gap: window.longestGap,
    };
  });
  t.diagnostic(`longest gap of the event loop during the burst in ${KIND}: ${end.gap.toFixed(0)} ms`);
  assert.equal(end.input, 'typed during the burst');
  assert.ok(end.shown.length <= 1000, `${end.shown.length} lines`);
  assert.deepEqual(end.shown.slice(-1000), Array.from({ length: 1000 }, (_, i) => `new ${4000 + i}`));
  assert.equal(end.atEnd, true);
  assert.deepEqual(page.problems, []);
  await page.close();
});

// axe-core's own script, put into the page by the driver (past the page's
// Content-Security-Policy, as a driver's script is), run on the page.
const axeSource = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

async function violations(page, state) {
  await page.runScript(axeSource);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document);
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join('; ')}`);
  });
  return found.map((v) => `${state}: ${v}`);
}

test(`${KIND}: axe-core finds nothing before the join, in a chat, and after leaving`, async () => {
  const page = await openPage(service.url);
  const found = await violations(page, 'the join form');
  await page.fill('#nick', 'Ivy', { enter: true });
  await page.waitFor(() => !document.getElementById('say').disabled, null, 'Ivy logged in');
  hub.send(`${myInfo('Kim', 'a talker')}$OpList Kim$$|$HubTopic Everything tested|<Kim> Ivy: see https://example.org/|` +
    '$To: Ivy From: Kim $<Kim> psst|<Kim> /me waves|');
  await waitForLine(page, 'psst', 'Kim');
  await say(page, 'my own line');
  await settled(page, 'my own line');
  found.push(...await violations(page, 'a chat'));
  await page.click('#tabs [role="tab"][data-peer="Kim"]');
  found.push(...await violations(page, 'a private tab'));
  await page.click('#leave');
  await page.waitFor(() => document.getElementById('status').textContent === 'You left the hub.', null, 'left');
  found.push(...await violations(page, 'after leaving'));
  assert.deepEqual(found, []);
  assert.deepEqual(page.problems, []);
  await page.close();
});
