// The page on a phone: at 360×740 the chat log takes most of the screen (the
// user list slides in over it, the notices fold to a line), and with the
// keyboard open (the layout viewport 360×440, as Chrome for Android resizes
// it, and Safari's visual viewport the page follows) or the phone held
// sideways (740×360) the input and at least four lines of chat stay in view,
// with nothing of the page out of the window.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { hub, joinedPage, useScriptedSession } from './scriptedSession.js';

useScriptedSession();

// What of the window the page gives the chat and the input, and whether
// anything lies outside it.
const measure = (page) => page.evaluate(() => {
  const log = [...document.querySelectorAll('.chat-log')].find((p) => !p.hidden && p.offsetParent !== null);
  const line = log.querySelector('.line');
  const input = document.getElementById('say').getBoundingClientRect();
  const box = log.getBoundingClientRect();
  const height = window.visualViewport?.height ?? window.innerHeight;
  return {
    share: box.height / window.innerHeight,
    lines: box.height / line.getBoundingClientRect().height,
    logTop: box.top,
    logBottom: box.bottom,
    inputTop: input.top,
    inputBottom: input.bottom,
    height,
    overflow: document.scrollingElement.scrollHeight - window.innerHeight,
  };
});

test('the log takes most of a phone, and keeps four lines and the input with the keyboard open or sideways', async () => {
  const page = await joinedPage('Pho', { width: 360, height: 740 });
  hub.send('<Ann> hello there|<Ann> second|<Ann> third|<Ann> fourth|<Ann> fifth|');
  await page.locator('.line', { hasText: 'fifth' }).waitFor();
  const upright = await measure(page);
  assert.ok(upright.share >= 0.6, `the log has ${Math.round(upright.share * 100)}% of 740 px`);
  assert.ok(upright.overflow <= 0, `the page is ${upright.overflow} px taller than the window`);
  for (const viewport of [{ width: 360, height: 440 }, { width: 740, height: 360 }]) {
    await page.setViewportSize(viewport);
    await page.focus('#say');
    const m = await measure(page);
    const name = `${viewport.width}×${viewport.height}`;
    assert.ok(m.lines >= 4, `${name}: the log shows ${m.lines.toFixed(1)} lines`);
    assert.ok(m.inputTop >= 0 && m.inputBottom <= m.height, `${name}: the input is at ${m.inputTop}..${m.inputBottom}`);
    assert.ok(m.logTop >= 0 && m.logBottom <= m.inputTop, `${name}: the log is at ${m.logTop}..${m.logBottom}`);
    assert.ok(m.overflow <= 0, `${name}: the page is ${m.overflow} px taller than the window`);
  }
  assert.deepEqual(page.problems, []);
  await page.close();
});
