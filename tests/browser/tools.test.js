// The visitor's tools against a scripted hub: a paste of 20 lines reaches
// the hub at the service's chat rate (here 5 lines in 2 s), every line in
// order, shown pending until the hub has it; /ignore hides a nick's lines
// and private messages, those already shown too, and keeps them hidden
// after a reload; /search shows the lines that hold a text, those that come
// later too; /nick joins again under the new nick.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { hub, joinedPage, useScriptedSession } from './scriptedSession.js';

useScriptedSession({ settings: ['chatlines=5', 'chatseconds=2'] });

async function say(page, text) {
  await page.fill('#say', text);
  await page.press('#say', 'Enter');
}

const visibleTexts = (page) => page.$$eval('#panels li.line', (lines) => lines
  .filter((li) => li.offsetParent !== null || li.closest('[hidden]'))
  .filter((li) => getComputedStyle(li).display !== 'none')
  .map((li) => li.querySelector('.text').textContent));

test('20 pasted lines reach the hub at the chat rate, in order, none lost', async () => {
  const page = await joinedPage('Pat');
  const lines = Array.from({ length: 20 }, (_, i) => `pasted line ${i + 1}`);
  await page.evaluate((text) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    document.getElementById('say').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, lines.join('\n'));
  await page.click('#paste-lines');
  // Shown at once, those the hub has not had yet as pending.
  await page.locator('#panels li.line.pending', { hasText: 'pasted line 20' }).waitFor();
  await page.waitForFunction(() => document.querySelectorAll('#panels li.line.pending').length === 0, null,
    { timeout: 60000 });
  const said = [];
  const at = [];
  hub.received.forEach((line, i) => {
    if (line.startsWith('<Pat> pasted line')) {
      said.push(line.slice('<Pat> '.length));
      at.push(hub.arrivals[i]);
    }
  });
  assert.deepEqual(said, lines);
  // 5 in 2 s is a line every 401 ms; delivery may bunch them by a little.
  for (let i = 5; i < at.length; i++) {
    assert.ok(at[i] - at[i - 5] >= 1900, `lines ${i - 4}..${i + 1} came within ${at[i] - at[i - 5]} ms`);
  }
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('an ignored nick stays hidden, after a reload too, and /nick joins again under the new nick', async () => {
  const page = await joinedPage('Ivy');
  hub.send('<Troll> spam one|<Ann> fine one|');
  await page.locator('#panels li.line', { hasText: 'fine one' }).waitFor();
  await say(page, '/ignore troll');
  await page.locator('#panels li.line', { hasText: 'are hidden in this browser' }).waitFor();
  hub.send('<Troll> spam two|$To: Ivy From: Troll $<Troll> psst|<Ann> fine two|');
  await page.locator('#panels li.line', { hasText: 'fine two' }).waitFor();
  const shown = async () => (await visibleTexts(page)).filter((text) => /spam|psst/.test(text));
  assert.deepEqual(await shown(), []);
  assert.equal(await page.locator('#tabs [data-peer="Troll"]').count(), 0);

  await page.reload();
  await page.locator('#panels li.line', { hasText: 'fine two' }).waitFor();
  await page.waitForSelector('#say:enabled');
  hub.send('<Troll> spam three|<Ann> fine three|');
  await page.locator('#panels li.line', { hasText: 'fine three' }).waitFor();
  assert.deepEqual(await shown(), []);

  await say(page, '/unignore Troll');
  await page.locator('#panels li.line', { hasText: 'spam one' }).waitFor({ state: 'visible' });

  await say(page, '/nick Ivy2');
  await page.locator('#status', { hasText: 'Logged in as Ivy2.' }).waitFor();
  assert.ok(hub.received.includes('$ValidateNick Ivy2'));
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a search shows the conversation\'s lines that hold its text, and ends', async () => {
  const page = await joinedPage('Sam');
  hub.send('<Ann> apple pie|<Bob> banana split|<Ann> more APPLES|');
  await page.locator('#panels li.line', { hasText: 'more APPLES' }).waitFor();
  await say(page, '/search apple');
  await page.locator('#panels li.line', { hasText: '2 lines here hold "apple"' }).waitFor();
  hub.send('<Bob> cherry|<Bob> apple again|');
  await page.locator('#panels li.line', { hasText: 'apple again' }).waitFor();
  const chat = async () => (await visibleTexts(page)).filter((text) => /apple|banana|cherry/i.test(text) && !/hold/.test(text));
  assert.deepEqual(await chat(), ['apple pie', 'more APPLES', 'apple again']);
  await say(page, '/search');
  await page.locator('#panels li.line', { hasText: 'All lines show again.' }).waitFor();
  assert.deepEqual(await chat(), ['apple pie', 'banana split', 'more APPLES', 'cherry', 'apple again']);
  await page.close();
});
