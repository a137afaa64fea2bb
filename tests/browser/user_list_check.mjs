// A check, not a test: the chat page with a hub of 10 000 users in chromium.
// It prints how long after the hub sent the whole user list the page
// showed the whole list, the main-thread time of the hub's operator list
// (one user in 100, put first) and of each of 20 joins and 20 quits among
// those users (the page's own performance measures: handling a poll reply,
// and drawing the list at the next frame), and how many rows the page
// holds. Run: node tests/browser/user_list_check.mjs [users]
import fs from 'node:fs';

import { launchBrowser, startService, tempDir } from './harness.js';
import { myInfo, startScriptedHub } from './scriptedHub.js';

const users = Number(process.argv[2] || 10000);
const hub = await startScriptedHub();
const list = Array.from({ length: users }, (_, i) => myInfo(`user${i}`, 'a user')).join('');
const dir = tempDir();
const service = await startService(dir, hub.port);
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(service.url);
  await page.fill('#nick', 'me');
  await page.press('#nick', 'Enter');
  await page.waitForSelector('#say:enabled');
  // The whole list at once, as a big hub sends it at login.
  hub.send(list);
  const listed = Date.now();
  const countIs = (n) => page.waitForFunction(
    (c) => document.querySelector('#user-count').textContent === String(c), n, { timeout: 60000 });
  await countIs(users + 1);
  const shownAt = await page.evaluate((n) => {
    const drawn = performance.getEntriesByName('tolvane:user-list')
      .find((entry) => entry.detail.users === n);
    return performance.timeOrigin + drawn.startTime + drawn.duration;
  }, users + 1);
  const loginMain = await page.evaluate(() => {
    const sum = (name) => performance.getEntriesByName(name).reduce((t, e) => t + e.duration, 0);
    const longest = (name) => Math.max(...performance.getEntriesByName(name).map((e) => e.duration));
    return {
      polls: sum('tolvane:poll'), draws: sum('tolvane:user-list'),
      longestPoll: longest('tolvane:poll'), longestDraw: longest('tolvane:user-list'),
    };
  });
  await page.evaluate(() => performance.clearMeasures());

  const mainThread = () => page.evaluate(() => {
    const sum = (name) => performance.getEntriesByName(name).reduce((t, e) => t + e.duration, 0);
    const ms = sum('tolvane:poll') + sum('tolvane:user-list');
    performance.clearMeasures();
    return ms;
  });
  const operators = Array.from({ length: Math.ceil(users / 100) }, (_, i) => `user${i * 100}`);
  hub.send(`$OpList ${operators.join('$$')}$$|`);
  await page.locator(`#user-list button.op[data-nick="${operators[0]}"]`).waitFor({ timeout: 60000 });
  await page.waitForTimeout(50);
  const operatorMs = await mainThread();

  const changes = [];
  for (let i = 0; i < 20; i++) {
    for (const [text, count] of [[myInfo(`zz${i}`), users + 2], [`$Quit zz${i}|`, users + 1]]) {
      hub.send(text);
      await countIs(count);
      await page.waitForTimeout(50); // the frame after the reply
      changes.push(await mainThread());
    }
  }
  changes.sort((a, b) => a - b);
  const rows = await page.$$eval('#user-list li', (items) => items.length);
  console.log(`users: ${users}; the whole list shown ${(shownAt - listed).toFixed(0)} ms after the hub sent it`);
  console.log(`login's main-thread time: ${loginMain.polls.toFixed(1)} ms handling replies `
    + `(longest ${loginMain.longestPoll.toFixed(1)} ms), ${loginMain.draws.toFixed(1)} ms drawing `
    + `(longest ${loginMain.longestDraw.toFixed(1)} ms)`);
  console.log(`operator list of ${operators.length}: ${operatorMs.toFixed(1)} ms of main-thread time`);
  console.log(`one join or quit (40): median ${changes[20].toFixed(2)} ms, max ${changes[39].toFixed(2)} ms of main-thread time`);
  console.log(`rows in the page: ${rows}`);
} finally {
  await browser.close();
  await service.stop();
  hub.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
