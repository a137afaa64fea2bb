// What the hub says of itself and its users, and how its connection ends,
// against a scripted hub: the operators marked and first, the topic under the
// hub's name (a topic of 100 KB kept to its line, whole in its box), a
// user's share and description on focus and hover; a hub that closes every
// web user is joined again by itself, with the tries of a hub that closes
// again at once counted on, and again after it was away longer than a few
// tries; a close of one web user alone, a refused nick or a redirect waits
// for the visitor; and the page decides by the service's end codes alone.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { closedWords, rejoinsByItself, retriesAfter } from '../../web/hubEnding.js';
import { myInfo } from './scriptedHub.js';
import { hub, joinedPage, rowNicks, useScriptedSession } from './scriptedSession.js';

useScriptedSession();

const logins = (nick) => hub.received.filter((line) => line === `$ValidateNick ${nick}`).length;

const mainLines = (page) => page.$$eval('#panels [role="tabpanel"]:first-child li.line .text',
  (items) => items.map((item) => item.textContent));

const waitForLine = (page, text) => page.locator('#panels [role="tabpanel"]:first-child li.line .text',
  { hasText: text }).first().waitFor();

test('operators marked and first, the topic under the hub name, a user\'s details on focus and hover', async () => {
  const page = await joinedPage('Viv');
  const topic = `Rules: https://example.org/rules_(en)\n${'0123456789'.repeat(10240)} end of the topic`;
  hub.send(`${myInfo('zoe', 'Zoe\x07 shares\u202e things<DC++ V:0.868>', 1288490189)}${myInfo('Amy')}` +
    `${myInfo('Op')}$OpList zoe$$Op$$|$HubTopic ${topic}|`);
  await page.locator('#user-list button.op[data-nick="zoe"]').waitFor();
  assert.deepEqual(await rowNicks(page), ['Op', 'zoe', 'Amy', 'Viv']);
  // The mark's words are in the name; the text is the nick alone.
  assert.equal(await page.getByRole('button', { name: 'zoe, operator' }).textContent(), 'zoe');

  // One line under the hub's name, whatever the topic's size; the notice
  // that the service still sends for it stays in the folded hub log.
  const line = page.locator('#topic .topic-line');
  await line.waitFor();
  assert.match(await line.textContent(), /^Rules: https:\/\/example\.org\/rules_\(en\) 0123456789/);
  const sizes = await page.evaluate(() => ({
    topic: document.getElementById('topic').getBoundingClientRect().height,
    header: document.querySelector('.top').getBoundingClientRect().height,
    input: document.getElementById('say').getBoundingClientRect().bottom,
    view: window.innerHeight,
  }));
  assert.ok(sizes.topic < 30 && sizes.header < 100 && sizes.input <= sizes.view, JSON.stringify(sizes));
  const hubLog = await page.locator('#hub-log-list li .text').allTextContents();
  assert.ok(hubLog.some((text) => text.startsWith('The server sent an unknown command: \'$HubTopic Rules:')));
  // Focused (a tap or Tab), the whole topic shows in a box within the window.
  const whole = page.locator('#topic .topic-whole');
  assert.equal(await whole.isVisible(), false);
  await page.focus('#topic');
  await whole.waitFor();
  assert.equal(await whole.textContent(), topic);
  assert.equal(await whole.locator('a').getAttribute('href'), 'https://example.org/rules_(en)');
  const box = await whole.boundingBox();
  assert.ok(box.height <= 700 / 2 + 1 && box.x + box.width <= 1100, JSON.stringify(box));
  await page.keyboard.press('Escape');
  await whole.waitFor({ state: 'hidden' });

  // The details on keyboard focus, control characters as their pictures and
  // the direction override gone; the tooltip holds them too.
  const details = page.locator('#user-details');
  await page.focus('#user-list button[data-nick="Op"]');
  await page.keyboard.press('ArrowDown');
  const zoe = 'zoe: Operator · 1.2 GiB shared · Zoe\u2407 shares things<DC++ V:0.868>';
  await page.waitForFunction((text) => document.getElementById('user-details').textContent === text, zoe);
  assert.match(await page.getAttribute('#user-list button[data-nick="zoe"]', 'title'),
    /^Private message to zoe\nOperator\n1\.2 GiB shared · Zoe\u2407 shares things<DC\+\+ V:0\.868>$/);
  // Under the pointer, and brought up to date by an update.
  await page.hover('#user-list button[data-nick="Amy"]');
  assert.equal(await details.textContent(), 'Amy: 0 B shared · no description');
  hub.send(myInfo('Amy', 'back at 5', 2048));
  await page.waitForFunction(() => document.getElementById('user-details').textContent === 'Amy: 2.0 KiB shared · back at 5');

  // A list of the operator who just came adds to the others, as hubs mean
  // it; an operator who quits is none any more.
  hub.send('$OpList Amy$$|');
  await page.locator('#user-list button.op[data-nick="Amy"]').waitFor();
  assert.deepEqual(await rowNicks(page), ['Amy', 'Op', 'zoe', 'Viv']);
  assert.equal(await page.locator('#user-list button.op').count(), 3);
  hub.send('$Quit zoe|');
  await page.locator('#user-list button[data-nick="zoe"]').waitFor({ state: 'detached' });
  assert.deepEqual(await rowNicks(page), ['Amy', 'Op', 'Viv']);
  assert.equal(await page.locator('#user-list button.op').count(), 2);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('the end codes that join again by themselves, and the tries of a rejoin that go on', () => {
  // [code, joined again by itself when in, a try of a rejoin planned again]
  const cases = [
    ['', true, true],
    ['hub_closed_all', true, true],
    ['connect_failed', true, true],
    ['lookup_failed', true, true],
    ['connect_timeout', true, true],
    ['no_greeting', true, true],
    ['stopped', true, true],
    ['refused', false, true],
    ['hub_closed', false, false],
    ['kicked', false, false],
    ['banned', false, false],
    ['nick_taken', false, false],
    ['wrong_password', false, false],
    ['redirected', false, false],
    ['too_many_events', false, false],
    ['hub_not_taking', false, false],
    ['unsent_too_large', false, false],
    ['roster_too_large', false, false],
    ['line_too_long', false, false],
    ['no_free_connections', false, false],
    ['login_queue_full', false, false],
    ['nick_in_use', false, false],
  ];
  for (const [code, again, retried] of cases) {
    assert.equal(rejoinsByItself(code), again, code);
    assert.equal(retriesAfter(code), retried, code);
  }
  assert.match(closedWords('too_many_events', 'Too many hub events were waiting.', 'Ann')[1], /^Too many hub events/);
});

test('a reworded notice changes no decision and no words but its quote', async () => {
  // The service's notices, reworded or not, and a hub that says them
  // itself: the code alone decides, the notice is only quoted.
  for (const [code, first, second] of [
    ['hub_closed_all', 'Too many hub events were waiting for this web user.', 'Hub restarting, bye!'],
    ['too_many_events', 'Too many hub events were waiting for this web user.', 'Zu viele Ereignisse.'],
    ['nick_taken', 'This nick is already in use!', 'Der Nick ist vergeben.'],
    ['redirected', 'The hub redirects to elsewhere.example:411.', 'Moved.'],
  ]) {
    const [a, b] = [closedWords(code, first, 'Ann'), closedWords(code, second, 'Ann')];
    assert.equal(a[0], b[0], code);
    assert.equal(a[1].replace(first, ''), b[1].replace(second, ''), code);
  }
  // On the page: a hub whose last words are the service's own wording of a
  // bound, closing everybody, is joined again by itself all the same.
  const page = await joinedPage('Ned');
  hub.send('Too many hub events were waiting for this web user; disconnected from the hub.|');
  hub.dropEveryone();
  await waitForLine(page, 'The hub closed the connection; joining again as Ned.');
  await waitForLine(page, 'Joined again as Ned.');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a hub that closes this web user alone, the others staying, is not joined again by itself', async () => {
  const stays = await joinedPage('Oda');
  const page = await joinedPage('Pim');
  hub.drop('Pim');
  await page.locator('#status', { hasText: 'The hub closed the connection.' }).waitFor();
  assert.match(await page.textContent('#join-message'), /kept the others/);
  // Longer than the first pause of a rejoin: no try comes.
  await page.waitForTimeout(3500);
  assert.equal(logins('Pim'), 1);
  assert.equal(await page.isVisible('#join-panel'), true);
  assert.equal(await stays.textContent('#status'), 'Logged in as Oda.');
  assert.deepEqual(page.problems, []);
  await page.close();
  await stays.close();
});

test('a hub away for longer than a few tries is joined again once it is back, without a click', async () => {
  // The pauses shortened by the page's settings: 100 ms doubling to 400 ms
  // stand for 2 s doubling to a minute.
  const page = await joinedPage('Quy', undefined, 'rejoinpause=100&rejoinlongest=400');
  await hub.stop();
  // Longer than the page's five tries of before, over which it gave up:
  // it goes on trying, and says so.
  await page.locator('#status', { hasText: /^Could not join again \(Couldn't connect to the hub: .*\); trying again in 1 s\.$/ }).waitFor();
  await page.waitForTimeout(3000);
  assert.match(await page.textContent('#status'), /trying again in 1 s\.$|^Joining again as Quy \(try \d+\)/);
  assert.equal(await page.isVisible('#join-panel'), false);
  await hub.listen();
  await waitForLine(page, 'Joined again as Quy.');
  assert.equal(await page.textContent('#status'), 'Logged in as Quy.');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a hub that closes everybody is joined again by itself; closing again at once, the next try waits', async () => {
  const page = await joinedPage('Kit');
  hub.dropEveryone();
  await waitForLine(page, 'The hub closed the connection; joining again as Kit.');
  await waitForLine(page, 'Joined again as Kit.');
  assert.equal(logins('Kit'), 2);
  // A hub that lets the nick in and closes again (a ban that kicks on each
  // login) meets the pauses, not a loop of logins.
  hub.dropEveryone();
  await page.locator('#status', { hasText: /; trying again in 2 s\.$/ }).waitFor();
  assert.equal(logins('Kit'), 2);
  await page.waitForFunction(() => [...document.querySelectorAll('#panels li.line .text')]
    .filter((e) => e.textContent === 'Joined again as Kit.').length === 2);
  assert.equal(logins('Kit'), 3);
  assert.equal(await page.textContent('#status'), 'Logged in as Kit.');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a nick taken meanwhile and a redirect wait for the visitor', async () => {
  const endings = [
    { nick: 'Lou', why: 'the nick is taken when the page joins again',
      end: () => { hub.refuse('Lou'); hub.dropEveryone(); },
      status: 'The hub refused the nick Lou.', message: /This nick is already in use!/, logins: 2 },
    { nick: 'Max', why: 'the hub sends the visitor elsewhere',
      end: () => hub.drop('Max', '$ForceMove elsewhere.example:411|'),
      status: 'The hub closed the connection.', message: /^The hub redirects to elsewhere\.example:411\. /, logins: 1 },
  ];
  for (const ending of endings) {
    const page = await joinedPage(ending.nick);
    ending.end();
    await page.locator('#status', { hasText: ending.status }).waitFor();
    assert.match(await page.textContent('#join-message'), ending.message, ending.why);
    assert.equal(await page.textContent('#join'), 'Join again', ending.why);
    // Longer than the first pause of a rejoin: no try comes.
    await page.waitForTimeout(3500);
    assert.equal(logins(ending.nick), ending.logins, ending.why);
    assert.equal(await page.isVisible('#join-panel'), true, ending.why);
    assert.equal((await mainLines(page)).includes(`Joined again as ${ending.nick}.`), false, ending.why);
    assert.deepEqual(page.problems, [], ending.why);
    await page.close();
  }
  hub.allow('Lou');
});
