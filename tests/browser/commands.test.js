// The message input against the demo hub: commands (/msg goes to the named
// user only, an unknown command goes nowhere, //text sends a slash), the own
// line shown at once and confirmed by the echo, the history, a paste of
// several lines, the length limit and a right-to-left line.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { PATIENCE_MS, launchBrowser, startDemo } from './harness.js';

const HUB_TIMEOUT_MS = 8000;
let demo;
let browser;

before(async () => {
  demo = await startDemo({ hubTimeout: HUB_TIMEOUT_MS });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  const service = demo?.service;
  const exited = service?.exited;
  await demo?.stop();
  assert.equal(exited, null, 'the service ended during the tests');
  assert.equal(service?.errors ?? '', '');
});

async function joinedPage(nick) {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(PATIENCE_MS);
  page.problems = [];
  page.on('pageerror', (error) => page.problems.push(error.message));
  await page.goto(`${demo.url}?timeout=${HUB_TIMEOUT_MS}`);
  await page.fill('#nick', nick);
  await page.press('#nick', 'Enter');
  await page.waitForSelector('#say:enabled');
  return page;
}

async function panel(page, peer = '') {
  const id = await page.locator(`#tabs [role="tab"][data-peer="${peer}"]`).getAttribute('aria-controls');
  return page.locator(`#${id}`);
}

const texts = async (page, peer = '') => (await panel(page, peer)).locator('li .text').allTextContents();

async function waitForLine(page, text, peer = '') {
  const log = await panel(page, peer);
  await log.locator('li .text', { hasText: text }).first().waitFor({ state: 'attached' });
  return log;
}

async function say(page, text) {
  await page.fill('#say', text);
  await page.press('#say', 'Enter');
}

test('/msg goes to the named user only; an unknown command goes nowhere', async () => {
  const mia = await joinedPage('Mia');
  const ned = await joinedPage('Ned');
  const oz = await joinedPage('Oz');
  await mia.waitForFunction(() => document.querySelector('#user-list button[data-nick="Oz"]'));

  // Typed in the main chat: the text goes to Ned's private tab, nobody's main chat.
  await say(mia, '/msg ned my password is hunter2');
  await waitForLine(ned, 'my password is hunter2', 'Mia');
  await waitForLine(mia, 'my password is hunter2', 'Ned');
  await waitForLine(mia, 'Sent privately to Ned');
  assert.equal(await mia.inputValue('#say'), '');

  // Commands the page does not know stay in the input and reach nobody.
  for (const line of ['/part farewell', '/join #help', '/hunter2']) {
    await say(mia, line);
    await waitForLine(mia, `${line.split(' ')[0]} is not a command here; nothing was sent.`);
    assert.equal(await mia.inputValue('#say'), line);
  }
  // A line that starts with a slash goes with "//" or "/say ".
  await say(mia, '//shrug');
  await say(mia, '/say /tableflip');
  await say(mia, 'after the commands');
  await waitForLine(oz, 'after the commands');
  const seen = await texts(oz);
  assert.ok(seen.includes('/shrug') && seen.includes('/tableflip'), JSON.stringify(seen));
  // Nothing of the refused commands anywhere; the private text only in
  // Ned's tab for Mia.
  const everywhere = async (page) => page.locator('#panels li .text').allTextContents();
  for (const page of [ned, oz]) {
    assert.deepEqual((await everywhere(page)).filter((text) => /farewell|#help|\/hunter2/.test(text)), []);
  }
  assert.deepEqual((await everywhere(oz)).filter((text) => text.includes('hunter2')), []);
  assert.deepEqual((await texts(ned)).filter((text) => text.includes('hunter2')), []);
  assert.equal((await oz.locator('#tabs [role="tab"]').count()), 1);

  // /help lists the commands; /clear empties the view of this page only.
  await say(mia, '/help');
  await waitForLine(mia, '/msg NICK TEXT');
  await say(mia, '/clear');
  assert.deepEqual(await texts(mia), []);
  assert.ok((await texts(oz)).includes('after the commands'));

  // /quit leaves.
  await say(oz, '/quit');
  await oz.locator('#status', { hasText: 'You left the hub.' }).waitFor();
  assert.deepEqual([...mia.problems, ...ned.problems, ...oz.problems], []);
  for (const page of [mia, ned, oz]) await page.close();
});

test('own lines show at once and are confirmed by the echo; history, paste, limit, right to left', async () => {
  const pia = await joinedPage('Pia');
  const hebrew = await joinedPage('שרה');
  await pia.waitForFunction(() => document.querySelector('#user-list button[data-nick="שרה"]'));

  // The line is in the log before the hub has echoed it, marked as pending,
  // and the echo confirms that line instead of adding another.
  await pia.evaluate(() => {
    window.sawPending = false;
    new MutationObserver(() => {
      window.sawPending ||= !!document.querySelector('#panels li.pending');
    }).observe(document.getElementById('panels'), { subtree: true, childList: true, attributes: true });
  });
  await say(pia, 'quick line');
  await waitForLine(hebrew, 'quick line');
  await pia.waitForFunction(() => [...document.querySelectorAll('#panels li.line')]
    .some((li) => li.textContent.includes('quick line') && !li.classList.contains('pending')));
  assert.equal(await pia.evaluate(() => window.sawPending), true);
  assert.equal((await texts(pia)).filter((text) => text === 'quick line').length, 1);

  // Arrow Up and Down go through what was sent, back to the draft.
  await say(pia, 'second line');
  await pia.fill('#say', 'draft');
  const keys = [['ArrowUp', 'second line'], ['ArrowUp', 'quick line'], ['ArrowUp', 'quick line'],
    ['ArrowDown', 'second line'], ['ArrowDown', 'draft']];
  for (const [key, value] of keys) {
    await pia.press('#say', key);
    assert.equal(await pia.inputValue('#say'), value, key);
  }

  // A paste of three lines asks, and sends them as three lines in order.
  await pia.fill('#say', '');
  await pia.evaluate((text) => {
    const data = new DataTransfer();
    data.setData('text/plain', text);
    document.getElementById('say').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, 'pasted one\r\npasted two\n\npasted three\n');
  await pia.locator('#paste-ask', { hasText: 'The paste holds 3 lines.' }).waitFor();
  await pia.click('#paste-lines');
  await waitForLine(hebrew, 'pasted three');
  const got = (await texts(hebrew)).filter((text) => text.startsWith('pasted'));
  assert.deepEqual(got, ['pasted one', 'pasted two', 'pasted three']);
  assert.equal(await pia.isHidden('#paste-ask'), true);

  // Past the limit: the counter says by how much, and Enter sends nothing.
  await pia.fill('#say', 'я'.repeat(2049));
  assert.equal(await pia.textContent('#say-count'), '2 bytes too long');
  await pia.press('#say', 'Enter');
  await waitForLine(pia, 'The line is 4098 bytes long; at most 4096 go in one line.');
  assert.equal((await pia.inputValue('#say')).length, 2049);
  await pia.fill('#say', '');

  // A right-to-left nick with right-to-left text: each isolated, the text
  // laid out right to left, the nick's brackets where they belong.
  await say(hebrew, 'שלום לכולם (hello)');
  const line = (await waitForLine(pia, 'שלום לכולם')).locator('li', { hasText: 'שלום לכולם' });
  assert.equal(await line.locator('.nick bdi').textContent(), 'שרה');
  assert.equal(await line.locator('.nick').textContent(), '<שרה>');
  assert.equal(await line.locator('.text').evaluate((span) => getComputedStyle(span).direction), 'rtl');
  assert.equal(await line.locator('time').evaluate((t) => getComputedStyle(t).direction), 'ltr');
  assert.deepEqual([...pia.problems, ...hebrew.problems], []);
  await pia.close();
  await hebrew.close();
});
