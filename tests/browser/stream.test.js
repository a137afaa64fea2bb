// The page's worker on the live stream, against a scripted hub, through a
// small proxy in this process that records the paths it carries: through a
// proxy that passes the stream on, lines come down the stream and a reload
// resumes it, each line once; through one that holds the stream's body back
// (as a buffering proxy does), the page falls back to held polls within
// seconds and then shows a line within a second of the hub saying it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { PATIENCE_MS, launchBrowser, startService, tempDir } from './harness.js';
import { startScriptedHub } from './scriptedHub.js';

const HUB_TIMEOUT_MS = 30000;

let hub;
let service;
let browser;
let dir;

// A proxy to the service. With `buffering`, a stream's head goes through at
// once but its body only when the service ends it.
function startProxy(buffering) {
  const paths = [];
  const server = http.createServer((req, res) => {
    paths.push(req.url);
    const upstream = http.request({ host: '127.0.0.1', port: service.port, path: req.url,
      method: req.method, headers: req.headers }, (reply) => {
      res.writeHead(reply.statusCode, reply.headers);
      const held = buffering && String(reply.headers['content-type']).startsWith('text/event-stream');
      if (!held) {
        reply.pipe(res);
        return;
      }
      const chunks = [];
      reply.on('data', (chunk) => chunks.push(chunk));
      reply.on('end', () => res.end(Buffer.concat(chunks)));
    });
    upstream.on('error', () => res.destroy());
    res.on('close', () => upstream.destroy());
    req.pipe(upstream);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    resolve({ paths, url: `http://127.0.0.1:${server.address().port}/`,
      close: () => { server.closeAllConnections(); server.close(); } });
  }));
}

before(async () => {
  dir = tempDir();
  hub = await startScriptedHub();
  service = await startService(dir, hub.port, HUB_TIMEOUT_MS);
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

async function joinedPage(proxy, nick) {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(PATIENCE_MS);
  page.problems = [];
  page.on('pageerror', (error) => page.problems.push(error.message));
  await page.goto(`${proxy.url}?timeout=${HUB_TIMEOUT_MS}`);
  await page.fill('#nick', nick);
  await page.press('#nick', 'Enter');
  await page.waitForSelector('#say:enabled');
  return page;
}

const mainLines = (page) => page.locator('#panels li.line .text').allTextContents();
const count = (list, item) => list.filter((x) => x === item).length;
const streams = (proxy) => proxy.paths.filter((p) => /^\/live\/[^/]+\/stream\?/.test(p)).length;
const polls = (proxy) => proxy.paths.filter((p) => /^\/live\/[^/]+\/poll\?/.test(p)).length;

async function waitForLine(page, text) {
  await page.waitForFunction((t) => [...document.querySelectorAll('#panels li.line .text')]
    .some((e) => e.textContent === t), text);
}

test('the worker takes its lines from the stream, and a reload resumes it, each line once', async () => {
  const proxy = await startProxy(false);
  const ann = await joinedPage(proxy, 'Ann');
  hub.send('<Bob> down the stream|');
  await waitForLine(ann, 'down the stream');
  assert.equal(polls(proxy), 0, JSON.stringify(proxy.paths));
  assert.ok(streams(proxy) >= 1);
  await ann.reload();
  await ann.waitForSelector('#say:enabled');
  hub.send('<Bob> after the reload|');
  await waitForLine(ann, 'after the reload');
  const lines = await mainLines(ann);
  assert.equal(count(lines, 'down the stream'), 1, JSON.stringify(lines));
  assert.equal(count(lines, 'after the reload'), 1, JSON.stringify(lines));
  assert.equal(polls(proxy), 0, JSON.stringify(proxy.paths));
  // What the page took is acknowledged on its own, the stream left open.
  const deadline = Date.now() + PATIENCE_MS;
  while (!proxy.paths.some((p) => /^\/live\/[^/]+\/ack\?ack=[1-9]/.test(p)) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.ok(proxy.paths.some((p) => /\/ack\?ack=[1-9]/.test(p)), JSON.stringify(proxy.paths));
  assert.deepEqual(ann.problems, []);
  await ann.close();
  proxy.close();
});

test('behind a proxy that holds the stream back the page polls, and shows a line within a second', async () => {
  const proxy = await startProxy(true);
  const cy = await joinedPage(proxy, 'Cy');
  const deadline = Date.now() + PATIENCE_MS;
  while (polls(proxy) === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.ok(polls(proxy) > 0, JSON.stringify(proxy.paths));
  // A held poll waits at the service before the hub speaks.
  await new Promise((r) => setTimeout(r, 300));
  const said = Date.now();
  hub.send('<Bob> through the polls|');
  await waitForLine(cy, 'through the polls');
  const tookMs = Date.now() - said;
  assert.ok(tookMs < 1000, `the line took ${tookMs} ms`);
  assert.equal(count(await mainLines(cy), 'through the polls'), 1);
  assert.deepEqual(cy.problems, []);
  await cy.close();
  proxy.close();
});
