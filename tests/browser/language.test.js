// The page in Russian: chosen by the browser's languages (stood in for
// here), its own texts from lang/ru.json, the hub's texts as they came;
// switched to English with the chooser, which is kept across a reload.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { PATIENCE_MS } from './harness.js';
import { browser, hub, service, useScriptedSession } from './scriptedSession.js';

useScriptedSession();

test('the page in Russian, and back in English by the chooser', async () => {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(PATIENCE_MS);
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  await page.addInitScript(() => {
    Object.defineProperty(navigator, 'languages', { get: () => ['ru-RU', 'ru', 'en'] });
  });
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.goto(service.url);
  await page.locator('#join', { hasText: 'Войти' }).waitFor();
  assert.equal(await page.getAttribute('html', 'lang'), 'ru');
  assert.equal(await page.textContent('label[for="nick"]'), 'Ник');
  assert.equal(await page.inputValue('#language'), 'ru');
  await page.fill('#nick', 'Rus');
  await page.press('#nick', 'Enter');
  await page.locator('#status', { hasText: 'Вы вошли как Rus.' }).waitFor();
  assert.equal(await page.getAttribute('#say', 'placeholder'), 'Сообщение всем');
  assert.equal(await page.textContent('#send'), 'Отправить');
  // The hub's words are its own.
  hub.send('<Ann> Hello there|');
  await page.locator('#panels li.line', { hasText: 'Hello there' }).waitFor();
  await page.click('#leave');
  await page.locator('#status', { hasText: 'Вы вышли из хаба.' }).waitFor();

  await page.selectOption('#language', 'en');
  // The chooser is filled once the page has started again.
  await page.waitForFunction(() => document.getElementById('language').value === 'en');
  assert.equal(await page.textContent('label[for="nick"]'), 'Nick');
  assert.equal(await page.textContent('#join'), 'Join');
  assert.deepEqual(problems, []);
  await page.close();
});
