// A registered nick: the hub asks for its password (the demo hub has no
// registered nicks, so a few lines of hub stand in). The page says what is
// going on, stops this attempt and lets the visitor choose another nick.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { after, before, test } from 'node:test';

import { PATIENCE_MS, launchBrowser, startService, tempDir } from './harness.js';

let hub;
let service;
let browser;
let dir;

// Sends the lock, then asks every nick for its password.
function passwordHub() {
  const server = net.createServer((socket) => {
    socket.setEncoding('latin1');
    socket.on('error', () => {});
    socket.write('$Lock EXTENDEDPROTOCOLabcabc Pk=test|$HubName Guarded hub|');
    let input = '';
    socket.on('data', (chunk) => {
      input += chunk;
      if (/\$ValidateNick [^|]*\|/.test(input)) {
        input = '';
        socket.write('$GetPass|');
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

before(async () => {
  dir = tempDir();
  hub = await passwordHub();
  service = await startService(dir, hub.address().port);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await service?.stop();
  hub?.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('a registered nick is told so and another may be chosen', async () => {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(PATIENCE_MS);
  await page.goto(service.url);
  await page.fill('#nick', 'Owner');
  await page.press('#nick', 'Enter');
  await page.locator('#status', { hasText: 'The nick Owner is registered on this hub.' }).waitFor();
  assert.match(await page.textContent('#join-message'), /cannot log in with a password yet/);
  assert.equal(await page.isDisabled('#say'), true);
  assert.equal(await page.isEnabled('#nick'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'nick');
  // The attempt is given up: the page stops polling for it.
  const polls = await page.evaluate(() => window.tolvane.pollTimes.length);
  await page.waitForTimeout(1500);
  assert.equal(await page.evaluate(() => window.tolvane.pollTimes.length), polls);
  await page.close();
});
