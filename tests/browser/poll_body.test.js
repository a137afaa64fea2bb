// The page's reading of the poll body and its request paths, without a
// browser: the escapes undone in one pass, the field split at the first two
// "|", malformed lines skipped and counted, the closed tail, and texts that
// survive the trip through a URL path element.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { isDotSegment, nickProblem, passUrl, passwordProblem, pmUrl, sayUrl } from '../../web/api.js';
import { parsePollBody, unescapeSecond } from '../../web/pollBody.js';

test('event lines, escapes and the closed tail', () => {
  const body = '0||\n2|Bob|hi | there\n3|Ann|a\\\\nb\\nc\\rd\\\\\n4||\n5|Cat|\n-1||\n';
  assert.deepEqual(parsePollBody(body), {
    events: [
      { type: 2, first: 'Bob', second: 'hi | there' },
      { type: 3, first: 'Ann', second: 'a\\nb\nc\rd\\' },
      { type: 4, first: '', second: '' },
      { type: 5, first: 'Cat', second: '' },
    ],
    malformed: 0,
    closed: true,
    headOk: true,
  });
  assert.deepEqual(parsePollBody('0||\n'), { events: [], malformed: 0, closed: false, headOk: true });
});

test('malformed lines are skipped and counted', () => {
  const cases = [
    ['0||\n9|x|y\n2|ok|fine\n', 1],          // no such type
    ['0||\n1|TRACE|x\n2|ok|fine\n', 1],      // traces never come
    ['0||\n2Bob|hi\n2|ok|fine\n', 1],        // no "|" after the type
    ['0||\n2|Bob\n2|ok|fine\n', 1],          // no second "|"
    ['0||\n\n2|ok|fine\n', 1],               // empty line
    ['0||\n2|ok|fine\n2|cut|of', 1],         // no line end: cut off
    ['0||\r\n2|ok|fine\r\n', 2],             // not this API's line ends: no head
  ];
  for (const [body, malformed] of cases) {
    const poll = parsePollBody(body);
    assert.equal(poll.malformed, malformed, JSON.stringify(body));
    assert.equal(poll.headOk, !body.startsWith('0||\r'), JSON.stringify(body));
    if (poll.headOk) assert.deepEqual(poll.events, [{ type: 2, first: 'ok', second: 'fine' }]);
  }
  assert.equal(parsePollBody('<html>').headOk, false);
});

test('unknown escapes and a lone backslash stay as they are', () => {
  assert.equal(unescapeSecond('a\\tb\\'), 'a\\tb\\');
  assert.equal(unescapeSecond('\\\\\\n'), '\\\n');
});

test('request paths carry any text as one element', () => {
  const api = 'http://h:1';
  assert.equal(sayUrl(api, 'c', 'a/b?c#d%e|f'), 'http://h:1/c/say/a%2Fb%3Fc%23d%25e%7Cf');
  assert.equal(pmUrl(api, 'c', 'Bob', 'x y'), 'http://h:1/c/pm/Bob/x%20y');
  assert.equal(passUrl(api, 'c', 'p/w%41 é'), 'http://h:1/c/pass/p%2Fw%2541%20%C3%A9');
  // Half of a surrogate pair has no UTF-8 form: it goes as U+FFFD.
  assert.equal(sayUrl(api, 'c', 'a\uD83D'), 'http://h:1/c/say/a%EF%BF%BD');
  // The URL parser removes "." and ".." elements; the page does not send them.
  assert.equal(new URL(sayUrl(api, 'c', '..')).pathname, '/c/');
  assert.equal(isDotSegment('..'), true);
  assert.equal(new URL(sayUrl(api, 'c', '%2e%2e')).pathname, '/c/say/%252e%252e');
  assert.equal(isDotSegment('...'), false);
  for (const nick of ['a|b', 'a$b', 'a b', '', '.']) assert.notEqual(nickProblem(nick), '', nick);
  assert.equal(nickProblem('Zoë'), '');
  for (const password of ['', 'a|b', '.', '..']) assert.notEqual(passwordProblem(password), '', password);
  assert.equal(passwordProblem('. $x y'), '');
});
