// The line to log in, as a visitor sees it: with one hub connection allowed
// at a time, the visitors after the first wait, each page's status line
// shows its place, and the next logs in once the one before leaves.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { PATIENCE_MS, launchBrowser, startService, tempDir } from './harness.js';
import { startScriptedHub } from './scriptedHub.js';

let hub;
let service;
let browser;
let dir;

before(async () => {
  dir = tempDir();
  hub = await startScriptedHub();
  service = await startService(dir, hub.port, 60000, { settings: ['hubconnections=1'] });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  const exited = service?.exited;
  await service?.stop();
  hub?.close();
  fs.rmSync(dir, { recursive: true, force: true });
  assert.equal(exited, null, 'the service ended during the tests');
  assert.equal(service?.errors ?? '', '');
});

async function joining(nick) {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(PATIENCE_MS);
  page.problems = [];
  page.on('pageerror', (error) => page.problems.push(error.message));
  await page.goto(service.url);
  await page.fill('#nick', nick);
  await page.press('#nick', 'Enter');
  return page;
}

const statusSays = (page, text) => page.locator('#status', { hasText: text }).waitFor();

test('a visitor past the hub connections sees its place move and logs in when its turn comes', async () => {
  const ann = await joining('Ann');
  await ann.waitForSelector('#say:enabled');
  const bob = await joining('Bob');
  await statusSays(bob, '1st in line to join the hub.');
  const cy = await joining('Cy');
  await statusSays(cy, '2nd in line to join the hub.');
  assert.equal(await bob.isEnabled('#say'), false);

  await ann.click('#leave');
  await bob.waitForSelector('#say:enabled');
  assert.equal(await bob.textContent('#status'), 'Logged in as Bob.');
  await statusSays(cy, '1st in line to join the hub.');
  assert.deepEqual([...ann.problems, ...bob.problems, ...cy.problems], []);
});
