// The chat page on a big, busy or hostile hub, played by a scripted hub: a
// user list of thousands stays windowed, sorted, filterable and counted
// right.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { myInfo } from './scriptedHub.js';
import { hub, joinedPage, rowNicks, useScriptedSession } from './scriptedSession.js';

useScriptedSession();

async function waitForCount(page, count) {
  await page.waitForFunction((n) => document.getElementById('user-count').textContent === String(n), count);
}

test('a list of thousands is windowed, stays sorted, filters and counts right', async () => {
  const page = await joinedPage('Viewer');
  const nicks = Array.from({ length: 3000 }, (_, i) => `user${String(i).padStart(4, '0')}`);
  // One write: the service hands them to the page in one poll reply.
  hub.send(nicks.map((nick) => myInfo(nick, 'a user')).join(''));
  await waitForCount(page, 3001);

  const rows = await rowNicks(page);
  assert.ok(rows.length > 5 && rows.length < 100, `${rows.length} rows in the DOM`);
  assert.deepEqual(rows, [...rows].sort((a, b) => a.localeCompare(b, undefined, { sensitivity: 'base' })));
  assert.equal(rows[0], 'user0000');
  assert.equal(await page.getAttribute('#user-list li:first-child', 'aria-setsize'), '3001');

  // Scrolled to the end, the last users are drawn, and still few rows.
  await page.$eval('#user-scroller', (box) => { box.scrollTop = box.scrollHeight; });
  await page.waitForFunction(() => !!document.querySelector('#user-list button[data-nick="Viewer"]'));
  assert.ok((await rowNicks(page)).length < 100);

  // Keyboard focus on a row stays there while others join and leave.
  await page.$eval('#user-scroller', (box) => { box.scrollTop = 0; });
  await page.waitForFunction(() => document.querySelector('#user-list button[data-nick="user0003"]'));
  await page.focus('#user-list button[data-nick="user0003"]');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.nick), 'user0004');
  hub.send(`$Quit user0001|${myInfo('user0003b')}${myInfo('aaa')}`);
  await waitForCount(page, 3002);
  await page.waitForFunction(() => document.querySelector('#user-list button[data-nick="user0003b"]'));
  assert.equal(await page.evaluate(() => document.activeElement.dataset.nick), 'user0004');
  const now = await rowNicks(page);
  assert.deepEqual(now.slice(0, 6), ['aaa', 'user0000', 'user0002', 'user0003', 'user0003b', 'user0004']);

  // The filter: case does not matter; the count stays the number of users.
  await page.fill('#user-filter', 'USER29');
  await page.waitForFunction(() => document.getElementById('user-shown').textContent === '100 of 3002 match');
  const filtered = await rowNicks(page);
  assert.ok(filtered.every((nick) => nick.startsWith('user29')), JSON.stringify(filtered));
  assert.equal(filtered[0], 'user2900');
  // A join that matches shows in the filtered list, one that does not stays out.
  hub.send(`${myInfo('user2900a')}${myInfo('other')}`);
  await waitForCount(page, 3004);
  await page.waitForFunction(() => document.getElementById('user-shown').textContent === '101 of 3004 match');
  assert.deepEqual((await rowNicks(page)).slice(0, 2), ['user2900', 'user2900a']);
  await page.fill('#user-filter', '');
  await page.waitForFunction(() => document.getElementById('user-shown').textContent === '');

  // Everybody leaves at once: the count follows.
  hub.send(['user2900a', 'other', 'aaa', 'user0003b', ...nicks].map((nick) => `$Quit ${nick}|`).join(''));
  await waitForCount(page, 1);
  assert.deepEqual(await rowNicks(page), ['Viewer']);
  assert.deepEqual(page.problems, []);
  await page.close();
});

const mainLines = (page) => page.$$eval('#panels [role="tabpanel"]:first-child li.line .text',
  (items) => items.map((item) => item.textContent));

test('a burst of 5000 lines onto a full log keeps the input responsive', async () => {
  const page = await joinedPage('Reader');
  const chat = (from, count, tag) => Array.from({ length: count }, (_, i) => `<Talker> ${tag} ${from + i}|`).join('');
  hub.send(chat(0, 1000, 'old'));
  await page.waitForFunction(() => [...document.querySelectorAll('#panels li .text')].some((t) => t.textContent === 'old 999'));

  // What the page shows when the key's character reaches the input: part of
  // the burst may still be waiting to be drawn. Kept for the check's figure.
  await page.evaluate(() => {
    window.keySeen = null;
    document.getElementById('say').addEventListener('input', () => {
      window.keySeen ??= [...document.querySelectorAll('#panels li .text')].at(-1)?.textContent;
    }, { once: true });
  });
  await page.focus('#say');
  hub.send(chat(0, 5000, 'new'));
  await page.waitForFunction(() => [...document.querySelectorAll('#panels li .text')].some((t) => t.textContent.startsWith('new ')));
  await page.keyboard.type('typed during the burst');

  await page.waitForFunction(() => [...document.querySelectorAll('#panels li .text')].at(-1)?.textContent === 'new 4999');
  assert.equal(await page.inputValue('#say'), 'typed during the burst');
  const shown = await mainLines(page);
  // The log keeps its bound: the newest 1000 lines, in order.
  assert.ok(shown.length <= 1000, `${shown.length} lines`);
  assert.deepEqual(shown.slice(-1000), Array.from({ length: 1000 }, (_, i) => `new ${4000 + i}`));
  // It followed the newest line.
  assert.equal(await page.$eval('#panels [role="tabpanel"]:first-child',
    (box) => box.scrollHeight - box.scrollTop - box.clientHeight < 30), true);
  console.log(`# key shown while the last drawn line was: ${await page.evaluate(() => window.keySeen)}`);
  assert.deepEqual(page.problems, []);
  await page.close();
});
