// node tests/browser/layout_shift_check.mjs
//
// A check, not a test (its figures come from chromium's layout and may
// vary with it): how much of the chat page moves on its own, measured with
// chromium's layout-shift entries (PerformanceObserver), the measure behind
// Lighthouse's cumulative layout shift. For a phone (412 x 823 on a slow
// 4G network with a fourfold slower CPU, as Lighthouse's mobile run
// emulates it: the page is drawn before its scripts have run), a 360 px
// phone and a wide window it prints
// - the load: every shift from the start to 3 s after the load event;
// - the session: the shifts from the join through the login to the first
//   lines, leaving out those within 500 ms of the visitor's own input (as
//   the browser does: a page may move where the visitor acts),
// - on the last, the end: the hub stops, the page tries to join again while
//   it is away, and the join form comes back once the tries are over;
// each as the sum of the shifts' scores (an upper bound of Lighthouse's
// figure, which takes the worst window of them) with the elements that moved.
import { launchBrowser, startDemo } from './harness.js';

const VIEWS = [
  { name: 'phone 412 px, slow 4G, CPU / 4', width: 412, height: 823, mobile: true, cpu: 4, slow: true },
  { name: 'phone 360 px', width: 360, height: 740, mobile: true, cpu: 1, slow: false },
  { name: 'wide 1280 px', width: 1280, height: 800, mobile: false, cpu: 1, slow: false },
];

function observeShifts() {
  window.shifts = [];
  const describe = (node) => {
    if (!node || node.nodeType !== 1) return node?.nodeName ?? '?';
    return `${node.localName}${node.id ? `#${node.id}` : ''}${node.classList.length ? `.${[...node.classList].join('.')}` : ''}`;
  };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      window.shifts.push({ at: Math.round(entry.startTime), value: entry.value, recentInput: entry.hadRecentInput,
        sources: entry.sources.map((s) => describe(s.node)) });
    }
  }).observe({ type: 'layout-shift', buffered: true });
}

const summary = (shifts) => {
  const counted = shifts.filter((s) => !s.recentInput);
  const total = counted.reduce((sum, s) => sum + s.value, 0);
  const what = counted.map((s) => `${s.value.toFixed(4)} at ${s.at} ms (${s.sources.join(', ')})`);
  return `${total.toFixed(4)}${what.length ? `: ${what.join('; ')}` : ''}`;
};

const demo = await startDemo();
const browser = await launchBrowser();
try {
  for (const [i, view] of VIEWS.entries()) {
    const page = await browser.context.newPage();
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Emulation.setDeviceMetricsOverride', { width: view.width, height: view.height,
      deviceScaleFactor: view.mobile ? 1.75 : 1, mobile: view.mobile });
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: view.cpu });
    if (view.slow) {
      // Lighthouse's "slow 4G": 150 ms round trips, 1.6 Mbit/s down, 750 kbit/s up.
      await cdp.send('Network.enable');
      await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 150,
        downloadThroughput: 1.6e6 / 8, uploadThroughput: 750e3 / 8 });
    }
    await page.addInitScript(observeShifts);
    await page.goto(demo.url, { waitUntil: 'load' });
    await page.waitForTimeout(3000);
    const load = await page.evaluate(() => window.shifts);
    await page.evaluate(() => { window.shifts = []; });
    await page.fill('#nick', `Shifty${i}`);
    await page.press('#nick', 'Enter');
    await page.waitForSelector('#say:enabled');
    await page.locator('#panels li', { hasText: 'Welcome' }).waitFor();
    await page.waitForTimeout(2000);
    const session = await page.evaluate(() => window.shifts);
    console.log(`${view.name}: load ${summary(load)}`);
    console.log(`${view.name}: session ${summary(session)}`);
    if (i === VIEWS.length - 1) {
      await page.evaluate(() => { window.shifts = []; });
      await demo.stopHub();
      // Five tries over 30 s of pauses.
      await page.locator('#status', { hasText: 'Could not join again.' }).waitFor({ timeout: 90000 });
      await page.waitForTimeout(1000);
      console.log(`${view.name}: the end ${summary(await page.evaluate(() => window.shifts))}`);
    }
    await page.close();
  }
} finally {
  await browser.close();
  await demo.stop();
}
