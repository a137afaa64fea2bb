// The page's reading of the live routes' poll body and its request paths,
// without a browser: the numbers of the head and of each event, the escapes
// undone in one pass, the field split at the first two "|", malformed lines
// skipped and counted, the closed tail, and texts that survive the trip
// through a URL path element.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { isDotSegment, livePassUrl, livePmUrl, livePollUrl, liveSayUrl, nickProblem, passwordProblem }
  from '../../web/api.js';
import { parseLiveBody, unescapeSecond } from '../../web/pollBody.js';

test('numbered event lines, escapes and the closed tail', () => {
  const body = 'live|12\n8|2|Bob|hi | there\n9|3|Ann|a\\\\nb\\nc\\rd\\\\\n10|4||\n12|5|Cat|\n-1||\n';
  assert.deepEqual(parseLiveBody(body), {
    headOk: true,
    highest: 12,
    events: [
      { number: 8, type: 2, first: 'Bob', second: 'hi | there' },
      { number: 9, type: 3, first: 'Ann', second: 'a\\nb\nc\rd\\' },
      { number: 10, type: 4, first: '', second: '' },
      { number: 12, type: 5, first: 'Cat', second: '' },
    ],
    malformed: 0,
    closed: true,
  });
  // What only the live routes carry: the operators, the topic, a join's share
  // and description, the place in line to log in, the end's code, the hub's name.
  assert.deepEqual(parseLiveBody('live|18\n13|9||Op1 Op2\n14|10||Topic | with bars\n15|5|Ann|1024 desc <DC++>\n16|11|3|20\n17|12||kicked\n18|13||Big Hub\n').events, [
    { number: 13, type: 9, first: '', second: 'Op1 Op2' },
    { number: 14, type: 10, first: '', second: 'Topic | with bars' },
    { number: 15, type: 5, first: 'Ann', second: '1024 desc <DC++>' },
    { number: 16, type: 11, first: '3', second: '20' },
    { number: 17, type: 12, first: '', second: 'kicked' },
    { number: 18, type: 13, first: '', second: 'Big Hub' },
  ]);
  // A held poll ended by a newer one, or by its wait: the head alone.
  assert.deepEqual(parseLiveBody('live|7\n'), { headOk: true, highest: 7, events: [], malformed: 0, closed: false });
});

test('malformed lines are skipped and counted', () => {
  const cases = [
    ['live|3\n1|14|x|y\n2|2|ok|fine\n', 1],     // no such type
    ['live|3\n1|02|x|y\n2|2|ok|fine\n', 1],     // not how the service writes a type
    ['live|3\n1|1|TRACE|x\n2|2|ok|fine\n', 1],  // traces never come
    ['live|3\n2|ok|fine\n2|2|ok|fine\n', 1],     // no number: an old route's line
    ['live|3\nx|2|a|b\n2|2|ok|fine\n', 1],       // a number that is not one
    ['live|3\n1|2Bob|hi\n2|2|ok|fine\n', 1],     // no "|" after the type
    ['live|3\n1|2|Bob\n2|2|ok|fine\n', 1],       // no second "|"
    ['live|3\n\n2|2|ok|fine\n', 1],              // empty line
    ['live|3\n2|2|ok|fine\n3|2|cut|of', 1],      // no line end: cut off
  ];
  for (const [body, malformed] of cases) {
    const poll = parseLiveBody(body);
    assert.equal(poll.malformed, malformed, JSON.stringify(body));
    assert.equal(poll.headOk, true, JSON.stringify(body));
    assert.deepEqual(poll.events, [{ number: 2, type: 2, first: 'ok', second: 'fine' }], JSON.stringify(body));
  }
  // Not a poll reply of the live routes: nothing of it is trusted.
  for (const body of ['0||\n2|ok|fine\n', 'live|\n', 'live|x\n', 'live|3\r\n2|2|ok|fine\r\n', '<html>', 'unknown\n']) {
    const poll = parseLiveBody(body);
    assert.equal(poll.headOk, false, JSON.stringify(body));
    assert.deepEqual(poll.events, [], JSON.stringify(body));
  }
});

test('unknown escapes and a lone backslash stay as they are', () => {
  assert.equal(unescapeSecond('a\\tb\\'), 'a\\tb\\');
  assert.equal(unescapeSecond('\\\\\\n'), '\\\n');
});

test('request paths carry any text as one element', () => {
  const api = 'http://h:1';
  assert.equal(livePollUrl(api, 'c', 41, 20000), 'http://h:1/live/c/poll?ack=41&wait=20000');
  assert.equal(liveSayUrl(api, 'c', 3, 'a/b?c#d%e|f'), 'http://h:1/live/c/say/3/a%2Fb%3Fc%23d%25e%7Cf');
  assert.equal(livePmUrl(api, 'c', 4, 'Bob', 'x y'), 'http://h:1/live/c/pm/4/Bob/x%20y');
  assert.equal(livePassUrl(api, 'c', 5, 'p/w%41 é'), 'http://h:1/live/c/pass/5/p%2Fw%2541%20%C3%A9');
  // Half of a surrogate pair has no UTF-8 form: it goes as U+FFFD.
  assert.equal(liveSayUrl(api, 'c', 1, 'a\uD83D'), 'http://h:1/live/c/say/1/a%EF%BF%BD');
  // The URL parser removes "." and ".." elements; the page does not send them.
  assert.equal(new URL(liveSayUrl(api, 'c', 1, '..')).pathname, '/live/c/say/');
  assert.equal(isDotSegment('..'), true);
  assert.equal(new URL(liveSayUrl(api, 'c', 1, '%2e%2e')).pathname, '/live/c/say/1/%252e%252e');
  assert.equal(isDotSegment('...'), false);
  for (const nick of ['a|b', 'a$b', 'a b', '', '.']) assert.notEqual(nickProblem(nick), '', nick);
  assert.equal(nickProblem('Zoë'), '');
  for (const password of ['', 'a|b', '.', '..']) assert.notEqual(passwordProblem(password), '', password);
  assert.equal(passwordProblem('. $x y'), '');
});
