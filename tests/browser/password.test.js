// Registered nicks and redirects, against a few lines of scripted hub (the
// demo hub has neither): the page asks for the password in a field of its
// own, a wrong one shows the hub's answer and its close, the right one logs
// in and chats; another nick may be chosen instead; a redirect shows with
// the close that follows it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import { after, before, test } from 'node:test';

import { PATIENCE_MS, launchBrowser, startService, tempDir } from './harness.js';

// "/", "%41", "?", "#", a blank and a letter beyond ASCII: each would be lost
// or changed by a path element that is not encoded exactly once.
const PASSWORD = 'p/ss %41?#é';
const WRONG = 'not it';

let hub;
let service;
let browser;
let dir;

// Asks "Owner" (and "Owner2") for its password and lets it in with PASSWORD only (a wrong
// one gets $BadPass and the close, as hubs do), sends "Mover" elsewhere,
// lets any other nick in at once; echoes each user's $MyINFO to it and main
// chat to everybody logged in.
function scriptedHub() {
  const loggedIn = new Set();
  const passwords = [];
  const server = net.createServer((socket) => {
    socket.setEncoding('utf8');
    socket.on('error', () => {});
    socket.on('close', () => loggedIn.delete(socket));
    socket.write('$Lock EXTENDEDPROTOCOLabcabc Pk=test|$HubName Guarded hub|');
    let nick = '';
    let input = '';
    const command = (line) => {
      const [word, ...rest] = line.split(' ');
      const argument = rest.join(' ');
      if (word === '$ValidateNick') {
        nick = argument;
        if (nick === 'Owner' || nick === 'Owner2') {
          socket.write('$GetPass|');
        } else if (nick === 'Mover') {
          socket.end('$ForceMove elsewhere.example:411|');
        } else {
          socket.write(`$Hello ${nick}|`);
        }
      } else if (word === '$MyPass') {
        passwords.push(argument);
        if (argument === PASSWORD) socket.write(`$Hello ${nick}|$LogedIn ${nick}|`);
        else socket.end('$BadPass|');
      } else if (word === '$MyINFO') {
        loggedIn.add(socket);
        socket.write(`${line}|`);
      } else if (line.startsWith(`<${nick}> `) && loggedIn.has(socket)) {
        for (const peer of loggedIn) peer.write(`${line}|`);
      }
    };
    socket.on('data', (chunk) => {
      input += chunk;
      for (let bar; (bar = input.indexOf('|')) >= 0;) {
        command(input.slice(0, bar));
        input = input.slice(bar + 1);
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, passwords })));
}

before(async () => {
  dir = tempDir();
  hub = await scriptedHub();
  service = await startService(dir, hub.server.address().port);
  browser = await launchBrowser();
});

// The service must have run to the end without a report on standard error
// (where a sanitizer writes).
after(async () => {
  await browser?.close();
  const exited = service?.exited;
  await service?.stop();
  hub?.server.close();
  fs.rmSync(dir, { recursive: true, force: true });
  assert.equal(exited, null, 'the service ended during the tests');
  assert.equal(service?.errors ?? '', '');
});

// A page that keeps everything it wrote to the console, of any kind.
async function openPage() {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(PATIENCE_MS);
  page.consoleLines = [];
  page.on('console', (message) => page.consoleLines.push(message.text()));
  page.on('pageerror', (error) => page.consoleLines.push(error.message));
  await page.goto(service.url);
  return page;
}

async function joinAs(page, nick) {
  await page.fill('#nick', nick);
  await page.press('#nick', 'Enter');
}

async function waitForPrompt(page) {
  await page.locator('#password-panel').waitFor();
  assert.equal(await page.getAttribute('#password', 'type'), 'password');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'password');
  assert.equal(await page.isDisabled('#say'), true);
}

test('a registered nick logs in with its password, after a wrong one', async () => {
  const page = await openPage();
  await joinAs(page, 'Owner');
  await waitForPrompt(page);
  assert.equal(await page.textContent('#password-nick'), 'Owner');

  // From the keyboard alone: typed into the focused field, sent with Enter.
  await page.keyboard.type(WRONG);
  await page.keyboard.press('Enter');
  await page.locator('#status', { hasText: 'The hub refused the password of Owner.' }).waitFor();
  assert.match(await page.textContent('#join-message'), /Wrong password\./);
  await page.locator('#last-words-list li').first().waitFor(); // drawn at the next frame
  const lastWords = await page.locator('#last-words-list li .text').allTextContents();
  assert.ok(lastWords.includes('Wrong password.'), JSON.stringify(lastWords));

  // "Join again" has the focus; the hub asks once more.
  await page.keyboard.press('Enter');
  await waitForPrompt(page);
  await page.keyboard.type(PASSWORD);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#say:enabled');
  assert.equal(await page.textContent('#status'), 'Logged in as Owner.');
  await page.locator('#notice-list li .text', { hasText: 'Logged in as an operator.' }).waitFor();
  assert.deepEqual(hub.passwords, [WRONG, PASSWORD]);

  await page.fill('#say', 'hello from a registered nick');
  await page.press('#say', 'Enter');
  await page.locator('.chat-log li .text', { hasText: 'hello from a registered nick' }).waitFor();

  // Neither password is kept by the page (in the browser's storage, the
  // tab's copy of the web user included), written to its console, or logged
  // by the service.
  assert.equal(await page.inputValue('#password'), '');
  await page.waitForFunction(() => sessionStorage.getItem('tolvane.session')?.includes('hello from a registered nick'));
  const stored = await page.evaluate(() => JSON.stringify({ ...localStorage, ...sessionStorage }));
  for (const secret of [WRONG, PASSWORD, encodeURIComponent(PASSWORD)]) {
    assert.equal(stored.includes(secret), false, stored);
    assert.equal(page.consoleLines.some((text) => text.includes(secret)), false, page.consoleLines.join('\n'));
    assert.equal(service.output.includes(secret), false, service.output);
  }
  await page.close();
});

test('another nick may be chosen instead of the password', async () => {
  const page = await openPage();
  // Not Owner: the first test's web user may hold that nick on the hub still,
  // and the service refuses a nick another of its web users holds.
  await joinAs(page, 'Owner2');
  await waitForPrompt(page);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'other-nick');
  await page.keyboard.press('Enter');
  await page.locator('#status', { hasText: 'The nick Owner2 is registered on this hub.' }).waitFor();
  assert.equal(await page.isHidden('#password-panel'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'nick');
  // The attempt is given up: the page stops polling for it.
  const polls = await page.evaluate(() => window.tolvane.pollTimes.length);
  await page.waitForTimeout(1500);
  assert.equal(await page.evaluate(() => window.tolvane.pollTimes.length), polls);

  await page.keyboard.type('Guest');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#say:enabled');
  assert.equal(await page.textContent('#status'), 'Logged in as Guest.');
  await page.close();
});

test('a redirect shows with the close that follows it', async () => {
  const page = await openPage();
  await joinAs(page, 'Mover');
  await page.locator('#status', { hasText: 'The hub closed the connection.' }).waitFor();
  assert.match(await page.textContent('#join-message'), /^The hub redirects to elsewhere\.example:411\. /);
  await page.locator('#last-words-list li').first().waitFor(); // drawn at the next frame
  const lastWords = await page.locator('#last-words-list li .text').allTextContents();
  assert.ok(lastWords.includes('The hub redirects to elsewhere.example:411.'), JSON.stringify(lastWords));
  await page.close();
});
