// node tests/browser/latency_check.mjs [LINES]
//
// A check, not a test (its figures depend on the machine): how long a chat
// line takes from the hub to the page on loopback, now that the page holds a
// poll at the service for the next event. A scripted hub sends LINES (1000
// by default) lines one at a time, each at a random moment 5 to 45 ms after
// the last, to a page in chromium; each line is timed from the hub's write
// to the moment the page has taken it (the end of its poll handling, the
// page's own "tolvane:poll" measure) and to the moment it is drawn (the
// page draws once per animation frame, so this adds up to a frame). Both
// clocks are the machine's wall clock in fractions of a millisecond
// (performance.timeOrigin + performance.now(), in node and in the page).
import { performance } from 'node:perf_hooks';

import { launchBrowser, startService, tempDir } from './harness.js';
import { startScriptedHub } from './scriptedHub.js';

const LINES = Number(process.argv[2] ?? 1000);
const TARGET_MS = 20;
const wallNow = () => performance.timeOrigin + performance.now();

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function summary(name, values) {
  const sorted = [...values].sort((a, b) => a - b);
  const p99 = percentile(sorted, 99);
  return `${name}: p50 ${percentile(sorted, 50).toFixed(1)} ms, p99 ${p99.toFixed(1)} ms, ` +
    `max ${sorted.at(-1).toFixed(1)} ms (target p99 <= ${TARGET_MS} ms: ${p99 <= TARGET_MS ? 'met' : 'NOT met'})`;
}

const hub = await startScriptedHub();
const dir = tempDir();
const service = await startService(dir, hub.port);
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(service.url);
  await page.fill('#nick', 'Timer');
  await page.press('#nick', 'Enter');
  await page.waitForSelector('#say:enabled');
  await page.evaluate(() => {
    const wall = () => performance.timeOrigin + performance.now();
    window.taken = [];
    window.drawn = new Map();
    // The end of each poll reply's handling, when it carried a probe.
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        // Every event from here on is a probe, in order: a reply of several
        // gives each of them its time.
        const at = performance.timeOrigin + entry.startTime + entry.duration;
        if (entry.name === 'tolvane:poll') for (let i = 0; i < entry.detail.events; i++) window.taken.push(at);
      }
    }).observe({ type: 'measure' });
    new MutationObserver((records) => {
      const at = wall();
      for (const record of records) {
        for (const node of record.addedNodes) {
          const match = /^probe (\d+)$/.exec(node.querySelector?.('.text')?.textContent ?? '');
          if (match) window.drawn.set(Number(match[1]), at);
        }
      }
    }).observe(document.getElementById('panels'), { childList: true, subtree: true });
  });

  const sentAt = [];
  for (let i = 0; i < LINES; i++) {
    await new Promise((resolve) => setTimeout(resolve, 5 + Math.random() * 40));
    sentAt.push(wallNow());
    hub.send(`<Talker> probe ${i}|`);
  }
  await page.waitForFunction((n) => window.drawn.size === n && window.taken.length === n, LINES,
    { timeout: 60000 });
  const { taken, drawn } = await page.evaluate(() => ({ taken: window.taken, drawn: [...window.drawn] }));
  const toDrawn = drawn.map(([i, at]) => at - sentAt[i]);
  console.log(`${LINES} chat lines, hub to page on loopback:`);
  console.log(`  ${summary('taken by the page', taken.map((at, i) => at - sentAt[i]))}`);
  console.log(`  ${summary('drawn', toDrawn)}`);
} finally {
  await browser.close();
  await service.stop();
  hub.close();
}
