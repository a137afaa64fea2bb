// What calls the visitor back while the page is out of sight: the title's
// counts, a desktop notification (asked for with a click, never on load)
// and the optional sound, for mentions and private messages only. The
// browser's notifications and its window focus are stood in for by the
// page's own globals (chromium runs headless here); the sound is real
// WebAudio, counted where its notes start.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { PATIENCE_MS, launchBrowser, startDemo } from './harness.js';

let demo;
let browser;

before(async () => {
  demo = await startDemo();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await demo?.stop();
});

// Runs in the page before its scripts: notifications that record what they
// show, a window whose focus the test moves, and a count of notes played.
function standIns() {
  window.shown = [];
  window.asked = 0;
  window.away = false;
  window.notes = 0;
  // The permission outlives a reload, as the browser's does.
  class RecordedNotification {
    static get permission() { return sessionStorage.getItem('permission') ?? 'default'; }
    static async requestPermission() {
      window.asked++;
      sessionStorage.setItem('permission', 'granted');
      return 'granted';
    }
    constructor(title, options) {
      this.closed = false;
      window.shown.push(Object.assign(this, { title, body: options.body, tag: options.tag }));
    }
    close() { this.closed = true; }
  }
  window.Notification = RecordedNotification;
  Document.prototype.hasFocus = () => !window.away;
  const start = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function counted(...args) {
    window.notes++;
    return start.apply(this, args);
  };
}

async function joinedPage(nick, { stand = false } = {}) {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(PATIENCE_MS);
  page.problems = [];
  page.on('pageerror', (error) => page.problems.push(error.message));
  if (stand) await page.addInitScript(standIns);
  await page.goto(demo.url);
  await page.fill('#nick', nick);
  await page.press('#nick', 'Enter');
  await page.waitForSelector('#say:enabled');
  return page;
}

async function say(page, text) {
  await page.fill('#say', text);
  await page.press('#say', 'Enter');
}

const setAway = (page, away) => page.evaluate((value) => {
  window.away = value;
  window.dispatchEvent(new Event(value ? 'blur' : 'focus'));
}, away);

// The last line of the main chat.
const lastText = (page) => page.evaluate(() => {
  const panel = document.getElementById(document.querySelector('#tabs [data-peer=""]').getAttribute('aria-controls'));
  return [...panel.querySelectorAll('li.line .text')].at(-1)?.textContent;
});

test('mentions and private messages away from the page: counted apart, notified, a sound when asked', async () => {
  const ann = await joinedPage('Ann', { stand: true });
  const bob = await joinedPage('Bob');
  await ann.waitForFunction(() => document.querySelector('#user-list button[data-nick="Bob"]'));
  // Nothing is asked on load, nothing plays, and a mention in sight calls nobody.
  assert.equal(await ann.evaluate(() => window.asked), 0);
  assert.equal(await ann.getAttribute('#notify', 'aria-pressed'), 'false');
  assert.equal(await ann.getAttribute('#sound', 'aria-pressed'), 'false');
  await say(bob, 'Ann: in sight');
  await ann.waitForFunction(() => document.querySelector('#panels li.mention'));
  assert.deepEqual(await ann.evaluate(() => [window.shown.length, window.notes]), [0, 0]);
  const title = await ann.title();
  assert.match(title, /^Tolvane demo hub - Tolvane chat$/);

  // The click asks for the permission; the sound plays once when turned on.
  await ann.click('#notify');
  await ann.waitForFunction(() => document.getElementById('notify').getAttribute('aria-pressed') === 'true');
  assert.equal(await ann.evaluate(() => window.asked), 1);
  await ann.click('#sound');
  assert.equal(await ann.getAttribute('#sound', 'aria-pressed'), 'true');
  assert.equal(await ann.evaluate(() => window.notes), 1);

  // Away: a plain line counts in the title only; a mention and a private
  // message count apart and are notified, the second at the end of the gap
  // that follows an alert.
  await setAway(ann, true);
  await say(bob, 'a plain line');
  await ann.waitForFunction(() => document.title === '(1) Tolvane demo hub - Tolvane chat');
  await say(bob, 'hello Ann, <b>you</b> there?');
  await ann.waitForFunction(() => window.shown.length === 1);
  await say(bob, '/msg Ann just for you');
  await ann.waitForFunction(() => document.title === '(3 · 2 for you) Tolvane demo hub - Tolvane chat');
  await ann.waitForFunction(() => window.shown.length === 2);
  const shown = await ann.evaluate(() => window.shown.map(({ title: t, body, tag }) => ({ t, body, tag })));
  assert.deepEqual(shown, [
    { t: 'Bob mentioned you', body: 'hello Ann, <b>you</b> there?', tag: 'tolvane Ann' },
    { t: 'Private message from Bob', body: 'just for you', tag: 'tolvane Ann' },
  ]);
  assert.equal(await ann.evaluate(() => window.notes), 3);
  // Nothing of it went in as HTML.
  assert.equal(await ann.locator('#panels b').count(), 0);

  // A click on the notification opens the conversation it is about; back in
  // sight, the title loses its counts.
  await ann.evaluate(() => window.shown.at(-1).onclick());
  await ann.waitForFunction(() => document.querySelector('#tabs [aria-selected="true"]').dataset.peer === 'Bob');
  await setAway(ann, false);
  await ann.waitForFunction(() => document.title === 'Tolvane demo hub - Tolvane chat');
  assert.equal(await ann.evaluate(() => window.shown.at(-1).closed), true);

  // Turned off, neither calls any more; the choice outlives a reload (which
  // resumes Ann's chat).
  await ann.click('#notify');
  await ann.click('#sound');
  await ann.reload();
  assert.equal(await ann.getAttribute('#notify', 'aria-pressed'), 'false');
  assert.equal(await ann.getAttribute('#sound', 'aria-pressed'), 'false');
  await ann.waitForSelector('#say:enabled');
  await setAway(ann, true);
  await say(bob, 'Ann: still there?');
  await ann.waitForFunction(() => document.title.startsWith('(1 · 1 for you)'));
  // Drawn at the next frame.
  for (let i = 0; i < 50 && await lastText(ann) !== 'Ann: still there?'; i++) await ann.waitForTimeout(100);
  assert.equal(await lastText(ann), 'Ann: still there?');
  assert.deepEqual(await ann.evaluate(() => [window.asked, window.shown.length, window.notes]), [0, 0, 0]);
  assert.deepEqual([...ann.problems, ...bob.problems], []);
  await ann.close();
  await bob.close();
});
