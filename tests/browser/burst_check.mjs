// node tests/browser/burst_check.mjs
//
// A check, not a test (its figures depend on the machine): the main-thread
// cost of the chat page's big moments, from Chromium's own long-task entries
// and performance marks. Against a scripted hub it measures
// - one poll reply of 5000 chat lines onto a log of 1000: the longest task,
//   and how long a key pressed during it takes to show (key down to the
//   next frame);
// - a login that brings 10 000 users, then joins and quits among them one at
//   a time: the time until the list shows, and the tasks over 50 ms.
import { launchBrowser, startService, tempDir } from './harness.js';
import { myInfo, startScriptedHub } from './scriptedHub.js';

const hub = await startScriptedHub();
const dir = tempDir();
const service = await startService(dir, hub.port);
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.goto(service.url);
  await page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longTasks.push(entry.duration);
    }).observe({ type: 'longtask', buffered: false });
  });
  await page.fill('#nick', 'Checker');
  await page.press('#nick', 'Enter');
  await page.waitForSelector('#say:enabled');
  const lastLine = () => page.evaluate(() => [...document.querySelectorAll('#panels li .text')].at(-1)?.textContent);
  const chat = (count, tag) => Array.from({ length: count }, (_, i) => `<Talker> ${tag} ${i}|`).join('');

  hub.send(chat(1000, 'old'));
  await page.waitForFunction(() => [...document.querySelectorAll('#panels li .text')].at(-1)?.textContent === 'old 999');
  await page.focus('#say');
  await page.evaluate(() => {
    window.longTasks = [];
    window.keyLatency = null;
    document.getElementById('say').addEventListener('keydown', (event) => {
      const down = event.timeStamp;
      requestAnimationFrame(() => { window.keyLatency = performance.now() - down; });
    }, { once: true });
  });
  const start = Date.now();
  hub.send(chat(5000, 'new'));
  await page.waitForFunction(() => [...document.querySelectorAll('#panels li .text')].some((t) => t.textContent.startsWith('new ')), null, { polling: 1 });
  await page.keyboard.press('x');
  await page.waitForFunction(() => [...document.querySelectorAll('#panels li .text')].at(-1)?.textContent === 'new 4999');
  const burst = await page.evaluate(() => ({ longest: Math.max(0, ...window.longTasks), tasks: window.longTasks.length, key: window.keyLatency }));
  console.log(`5000-line burst onto 1000: drawn in ${Date.now() - start} ms (from the hub's send), ` +
    `longest task ${burst.longest.toFixed(0)} ms (${burst.tasks} over 50 ms), key to next frame ${burst.key?.toFixed(1)} ms; last line ${await lastLine()}`);

  const nicks = Array.from({ length: 10000 }, (_, i) => `user${String(i).padStart(5, '0')}`);
  await page.evaluate(() => { window.longTasks = []; });
  const listStart = Date.now();
  hub.send(nicks.map((nick) => myInfo(nick, 'a user of a big hub')).join(''));
  await page.waitForFunction(() => document.getElementById('user-count').textContent === '10001', null, { polling: 'raf' });
  const login = await page.evaluate(() => Math.max(0, ...window.longTasks));
  console.log(`10 000 users at login: list shown ${Date.now() - listStart} ms after the hub's send, longest task ${login.toFixed(0)} ms`);

  // One change at a time, 200 ms apart.
  await page.evaluate(() => { window.longTasks = []; });
  for (let i = 0; i < 20; i++) {
    hub.send(i % 2 === 0 ? myInfo(`joiner${i}`) : `$Quit user${String(i * 37).padStart(5, '0')}|`);
    await page.waitForTimeout(200);
  }
  const changes = await page.evaluate(() => ({ longest: Math.max(0, ...window.longTasks), count: window.longTasks.length }));
  console.log(`20 joins/quits among 10 000, 200 ms apart: ${changes.count} tasks over 50 ms` +
    (changes.count ? ` (longest ${changes.longest.toFixed(0)} ms)` : ''));
} finally {
  await browser.close();
  await service.stop();
  hub.close();
}
