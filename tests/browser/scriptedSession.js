// One scripted hub, the service in front of it and a browser, shared by the
// tests of one file: useScriptedSession() registers the hooks that start them
// before the file's tests and stop them after, checking the service neither
// ended nor complained meanwhile. The bindings below are set by those hooks.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before } from 'node:test';

import { PATIENCE_MS, launchBrowser, startService, tempDir } from './harness.js';
import { startScriptedHub } from './scriptedHub.js';

export let hub;
export let service;
export let browser;
let dir;

// `settings` are further lines of the service's settings file.
export function useScriptedSession({ settings = [] } = {}) {
  before(async () => {
    dir = tempDir();
    hub = await startScriptedHub();
    service = await startService(dir, hub.port, 60000, { settings });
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
}

// A page logged in under `nick`, its script errors gathered in `problems`;
// `query` adds to its address's settings (as "&name=value...").
export async function joinedPage(nick, viewport = { width: 1100, height: 700 }, query = '') {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(PATIENCE_MS);
  page.problems = [];
  page.on('pageerror', (error) => page.problems.push(error.message));
  await page.setViewportSize(viewport);
  await page.goto(query === '' ? service.url : `${service.url}?${query}`);
  await page.fill('#nick', nick);
  await page.press('#nick', 'Enter');
  await page.waitForSelector('#say:enabled');
  return page;
}

// The nicks of the user list's drawn rows, in the list's order.
export const rowNicks = (page) => page.$$eval('#user-list button', (buttons) => buttons
  .map((b) => ({ nick: b.dataset.nick, at: Number(b.parentElement.getAttribute('aria-posinset')) }))
  .sort((x, y) => x.at - y.at).map((x) => x.nick));
