// Installable: the manifest names icons that are there, the service worker
// takes charge of the page and keeps its files, and never an API reply
// (the polls and sends of a joined page go past it).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { joinedPage, useScriptedSession } from './scriptedSession.js';

useScriptedSession();

test('the manifest and its icons, and a service worker that keeps the page and no API reply', async () => {
  const page = await joinedPage('Ina');
  const manifest = await page.evaluate(async () => {
    const link = document.querySelector('link[rel="manifest"]');
    const data = await (await fetch(link.href)).json();
    const icons = [];
    for (const icon of data.icons) {
      const reply = await fetch(new URL(icon.src, link.href));
      icons.push({ sizes: icon.sizes, ok: reply.ok, type: reply.headers.get('Content-Type') });
    }
    return { name: data.name, display: data.display, icons };
  });
  assert.equal(manifest.display, 'standalone');
  assert.ok(manifest.icons.some((icon) => icon.sizes === '512x512' && icon.ok && icon.type === 'image/png'),
    JSON.stringify(manifest.icons));
  await page.evaluate(() => navigator.serviceWorker.ready);
  // Controlled from the next load on; that load's files are kept.
  await page.reload();
  await page.waitForSelector('#say:enabled');
  await page.fill('#say', 'a line past the worker');
  await page.press('#say', 'Enter');
  await page.locator('#panels li.line:not(.pending)', { hasText: 'a line past the worker' }).waitFor();
  const kept = await page.evaluate(async () => {
    const urls = [];
    for (const name of await caches.keys()) {
      for (const request of await (await caches.open(name)).keys()) urls.push(new URL(request.url).pathname);
    }
    return { controlled: navigator.serviceWorker.controller !== null, urls };
  });
  assert.ok(kept.controlled);
  assert.ok(kept.urls.includes('/app.js') && kept.urls.includes('/style.css'), JSON.stringify(kept.urls));
  const api = kept.urls.filter((url) => !/^\/(?:[\w.-]+\.(?:html|css|js|svg|png|webmanifest))?$/.test(url));
  assert.deepEqual(api, []);
  assert.deepEqual(page.problems, []);
  await page.close();
});
