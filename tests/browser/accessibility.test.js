// axe-core on the chat page in its main states (the join form, a chat with
// a mention, an own line, an action, a link and a private tab, the hub's
// topic open with operators marked and a user's details shown, and the end
// after leaving), light and dark, at 360 px and wide: no violation of any
// kind. On a phone, the controls are touch targets of at least 44 px.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { AxeBuilder } from '@axe-core/playwright';

import { PATIENCE_MS, launchBrowser, startDemo, startService, tempDir } from './harness.js';
import { myInfo, startScriptedHub } from './scriptedHub.js';

const HUB_TIMEOUT_MS = 8000;
const VIEWPORTS = [{ width: 360, height: 740 }, { width: 1280, height: 800 }];
let demo;
let browser;

before(async () => {
  demo = await startDemo({ hubTimeout: HUB_TIMEOUT_MS });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await demo?.stop();
});

async function openPage() {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(PATIENCE_MS);
  await page.goto(`${demo.url}?timeout=${HUB_TIMEOUT_MS}`);
  return page;
}

async function join(page, nick) {
  await page.fill('#nick', nick);
  await page.press('#nick', 'Enter');
  await page.waitForSelector('#say:enabled');
}

// Every violation in every combination, as one list that names where.
async function violations(page, state) {
  const found = [];
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    for (const viewport of VIEWPORTS) {
      await page.setViewportSize(viewport);
      // Two frames: the lists draw in the frame after a change.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const result = await new AxeBuilder({ page }).analyze();
      for (const v of result.violations) {
        found.push(`${state}, ${colorScheme}, ${viewport.width} px: ${v.id} (${v.impact}): ` +
          v.nodes.map((n) => `${n.target.join(' ')} ${n.failureSummary}`).join('; '));
      }
    }
  }
  return found;
}

// On a phone: every visible button, link, input and summary that is no
// link inside a chat line is at least 44 px each way.
async function smallTargets(page, state) {
  await page.setViewportSize(VIEWPORTS[0]);
  // Before a join the list is not shown at all.
  const folded = await page.$eval('#users-box', (box) => !box.open && box.offsetParent !== null);
  if (folded) await page.click('#users-box summary');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const small = await page.evaluate(() => [...document.querySelectorAll('button, input, summary, a[href]')]
    .filter((e) => e.offsetParent !== null && !e.closest('.line'))
    .map((e) => ({ what: e.id || e.textContent.trim().slice(0, 30), box: e.getBoundingClientRect() }))
    .filter(({ box }) => box.height < 44 || box.width < 44)
    .map(({ what, box }) => `${what}: ${Math.round(box.width)}x${Math.round(box.height)}`));
  if (folded) await page.click('#users-box summary');
  return small.map((what) => `${state}: ${what}`);
}

test('axe-core finds nothing in the main states', async () => {
  const found = [];
  const small = [];
  const page = await openPage();
  found.push(...await violations(page, 'join form'));
  small.push(...await smallTargets(page, 'join form'));

  const peer = await openPage();
  await join(peer, 'Quill');
  await join(page, 'Rue');
  await page.waitForFunction(() => document.querySelector('#user-list button[data-nick="Quill"]'));
  await peer.fill('#say', 'Rue: see https://example.org/a_(b) and me');
  await peer.press('#say', 'Enter');
  await page.fill('#say', '/me looks');
  await page.press('#say', 'Enter');
  await page.fill('#say', '/msg Quill hello there');
  await page.press('#say', 'Enter');
  // Quill's page must know Rue for its /msg to go; the tab then counts
  // Quill's line alone: Rue's own is never unread.
  await peer.waitForFunction(() => document.querySelector('#user-list button[data-nick="Rue"]'));
  await peer.fill('#say', '/msg Rue unread for you');
  await peer.press('#say', 'Enter');
  await page.locator('#tabs [role="tab"][data-peer="Quill"][aria-label="Quill 1 unread"] .badge',
    { hasText: '1' }).waitFor();
  await page.locator('#panels li.mention').first().waitFor();
  await page.locator('#panels li.action').first().waitFor();
  found.push(...await violations(page, 'chatting'));
  small.push(...await smallTargets(page, 'chatting'));

  // A private tab with its "new messages" line, the hub log open, the
  // counter of a long line, a paste question and a filtered user list.
  await page.click('#tabs [role="tab"][data-peer="Quill"]');
  await page.locator('#panels .new-marker').waitFor();
  await page.click('#hub-log summary');
  await page.fill('#say', 'x'.repeat(3500));
  await page.evaluate((text) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    document.getElementById('say').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, 'one\ntwo');
  // On a phone the list is a drawer, folded until asked for.
  if (!await page.$eval('#users-box', (box) => box.open)) await page.click('#users-box summary');
  await page.fill('#user-filter', 'qu');
  await page.locator('#user-shown', { hasText: '1 of 3 match' }).waitFor();
  found.push(...await violations(page, 'asking'));
  small.push(...await smallTargets(page, 'asking'));
  await page.click('#paste-cancel');
  await page.$eval('#user-filter', (filter) => {
    filter.value = '';
    filter.dispatchEvent(new Event('input'));
  });

  await page.click('#leave');
  await page.locator('#status', { hasText: 'You left the hub.' }).waitFor();
  found.push(...await violations(page, 'left'));
  assert.deepEqual(found, []);
  assert.deepEqual(small, []);
  await page.close();
  await peer.close();
});

// The demo hub sends no topic: a scripted hub does, with operators and
// users' details.
test('axe-core finds nothing with the topic open, operators marked and a user\'s details shown', async () => {
  const dir = tempDir();
  const hub = await startScriptedHub();
  const service = await startService(dir, hub.port);
  try {
    const page = await browser.context.newPage();
    page.setDefaultTimeout(PATIENCE_MS);
    await page.goto(service.url);
    await join(page, 'Sol');
    hub.send(`${myInfo('Bea', 'Films\x07 and <b>more</b><DC++ V:0.868>', 5 * 2 ** 30)}${myInfo('Ops')}$OpList Ops$$|` +
      `$HubTopic Welcome! Rules at https://example.org/rules ${'and more '.repeat(2000)}|`);
    await page.locator('#user-list button.op[data-nick="Ops"]').waitFor();
    await page.locator('#topic .topic-line').waitFor();
    await page.focus('#topic');
    const found = await violations(page, 'topic open');
    // A wide window shows the list; the details line follows the focus.
    await page.setViewportSize(VIEWPORTS[1]);
    await page.focus('#user-list button[data-nick="Bea"]');
    await page.locator('#user-details', { hasText: '5.0 GiB shared' }).waitFor();
    found.push(...await violations(page, 'user details'));
    assert.deepEqual(found, []);
    assert.deepEqual(await smallTargets(page, 'user details'), []);
    await page.close();
  } finally {
    await service.stop();
    hub.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
