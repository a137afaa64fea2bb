// The polling session of the live routes without a browser, against a fetch
// and a clock the test drives: a poll goes out only once the page has taken
// the last reply and acknowledges that, an event already taken is passed
// over, sends go one at a time under their numbers and are repeated under
// them, a password never comes back in a report, and the session tells an
// unknown CID, a refused acknowledgement, a hung request and a service out
// of reach for longer than the hub time-out apart.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Session } from '../../web/session.js';

const HUB_TIMEOUT = 60000;
const settle = () => new Promise((resolve) => setImmediate(resolve));

function harness() {
  const posts = [];
  const requests = [];
  const timers = new Map();
  let clock = 0;
  let serial = 0;
  const fetchFn = (url, { signal }) => new Promise((resolve, reject) => {
    signal.addEventListener('abort', () => reject(signal.reason));
    requests.push({
      url,
      answer: (status, body) => resolve({ status, text: async () => body }),
      fail: () => reject(new TypeError('Failed to fetch')),
    });
  });
  const session = new Session((message) => posts.push(message), {
    fetchFn,
    now: () => clock,
    setTimer: (f, ms) => {
      timers.set(++serial, { at: clock + ms, f });
      return serial;
    },
    clearTimer: (id) => timers.delete(id),
  });
  return {
    session,
    posts,
    // The one request under way whose URL matches; fails when there is none.
    async next(pattern) {
      await settle();
      const at = requests.findIndex((r) => pattern.test(r.url));
      assert.ok(at >= 0, `no request ${pattern} among ${JSON.stringify(requests.map((r) => r.url))}`);
      return requests.splice(at, 1)[0];
    },
    async none(pattern) {
      await settle();
      assert.deepEqual(requests.filter((r) => pattern.test(r.url)).map((r) => r.url), []);
    },
    async advance(ms) {
      await settle();
      const until = clock + ms;
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        clock = due[1].at;
        due[1].f();
        await settle();
      }
      clock = until;
      await settle();
    },
    kinds: () => posts.map((p) => p.kind),
  };
}

async function joined(h) {
  h.session.handle({ cmd: 'join', api: 'http://s', cid: 'c', nick: 'Ann', hubTimeout: HUB_TIMEOUT });
  (await h.next(/^http:\/\/s\/live\/c\/join\/Ann$/)).answer(200, 'joined');
}

test('a poll waits for the page, acknowledges what it took, and passes over what it had', async () => {
  const h = harness();
  await joined(h);
  (await h.next(/\/live\/c\/poll\?ack=0&wait=20000$/)).answer(200, 'live|2\n1|4||Found a hub.\n2|2|Bob|hi\n');
  await settle();
  assert.deepEqual(h.posts.at(-1).events.map((e) => e.number), [1, 2]);
  await h.none(/poll/);
  h.session.handle({ cmd: 'taken', upTo: 2 });
  // The reply to this one is lost on its way: the same acknowledgement again.
  (await h.next(/poll\?ack=2&/)).fail();
  await settle();
  assert.equal(h.posts.at(-1).kind, 'trouble');
  await h.advance(250);
  (await h.next(/poll\?ack=2&/)).answer(200, 'live|3\n2|2|Bob|hi\n3|2|Bob|again\n');
  await settle();
  assert.deepEqual(h.kinds().slice(-2), ['recovered', 'poll']);
  assert.deepEqual(h.posts.at(-1).events, [{ number: 3, type: 2, first: 'Bob', second: 'again' }]);
  h.session.handle({ cmd: 'taken', upTo: 3 });
  (await h.next(/poll\?ack=3&/)).answer(200, 'live|3\n-1||\n');
  await settle();
  assert.equal(h.posts.at(-1).closed, true);
  h.session.handle({ cmd: 'taken', upTo: 3 });
  await h.none(/poll/);
});

test('sends go one at a time under their numbers and are repeated under them', async () => {
  const h = harness();
  await joined(h);
  await h.next(/poll/); // held
  h.session.handle({ cmd: 'say', id: 7, number: 1, text: 'a/b' });
  h.session.handle({ cmd: 'pm', id: 8, number: 2, nick: 'Bob', text: 'x' });
  h.session.handle({ cmd: 'pass', number: 3, password: 'secret' });
  const first = await h.next(/\/live\/c\/say\/1\/a%2Fb$/);
  await h.none(/\/pm\//);
  first.fail();
  await h.advance(250);
  (await h.next(/\/say\/1\/a%2Fb$/)).answer(200, 'done|1\n');
  // Anything but its own number's answer is no answer.
  (await h.next(/\/live\/c\/pm\/2\/Bob\/x$/)).answer(200, 'sent|9\n');
  await h.advance(250);
  (await h.next(/\/pm\/2\/Bob\/x$/)).answer(200, 'sent|2\n');
  (await h.next(/\/live\/c\/pass\/3\/secret$/)).answer(200, 'refused|3\n');
  await settle();
  const reports = h.posts.filter((p) => p.kind === 'sent' || p.kind === 'notSent');
  assert.deepEqual(reports.map(({ kind, id, what }) => [kind, id, what]),
    [['sent', 7, 'say'], ['sent', 8, 'pm'], ['notSent', undefined, 'pass']]);
  assert.equal(reports[2].reason, 'the service refused it');
  assert.equal(JSON.stringify(h.posts).includes('secret'), false);
});

test('an unknown CID, a refused acknowledgement, a hung request, a service long out of reach', async () => {
  const h = harness();
  h.session.handle({ cmd: 'resume', api: 'http://s', cid: 'c', ack: 5, hubTimeout: HUB_TIMEOUT });
  // A copy kept before the last acknowledgement: the service's number is taken.
  (await h.next(/poll\?ack=5&/)).answer(400, 'bad|ack below the last ack, 7\n');
  (await h.next(/poll\?ack=7&/)).answer(404, 'unknown\n');
  await settle();
  assert.deepEqual(h.kinds(), ['ackReset', 'unknown']);
  assert.equal(h.posts[0].ack, 7);
  h.session.handle({ cmd: 'say', id: 1, number: 1, text: 'late' });
  await h.none(/./);
  assert.equal(h.posts.at(-1).kind, 'notSent');

  const g = harness();
  g.session.handle({ cmd: 'resume', api: 'http://s', cid: 'd', ack: 0, hubTimeout: HUB_TIMEOUT });
  await g.next(/poll/); // never answered
  await g.advance(20000 + 5000);
  assert.deepEqual(g.posts.map(({ kind, what }) => [kind, what]), [['gaveUp', 'poll'], ['trouble', undefined]]);
  // From here every try fails at once; past the hub time-out the web user is lost.
  for (let i = 0; i < 40 && g.posts.at(-1).kind !== 'lost'; i++) {
    await g.advance(8000);
    (await g.next(/poll/)).fail();
    await settle();
  }
  assert.equal(g.posts.at(-1).kind, 'lost');
  await g.none(/./);
});
