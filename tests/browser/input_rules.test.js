// The page's pure rules, without a browser: what a typed line asks for, where
// a link ends, a nick's colour, and the words of the title and the alerts.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { alertText, awayTitle, cut } from '../../web/attention.js';
import { parseCommand } from '../../web/commands.js';
import { byteLength, MAX_LINE_BYTES } from '../../web/messageInput.js';
import { nickHue } from '../../web/nickColour.js';
import { linkPieces } from '../../web/richText.js';

test('typed lines: chat, commands, and slashes sent as text', () => {
  const cases = [
    ['hello', { kind: 'say', text: 'hello' }],
    [' /not a command', { kind: 'say', text: ' /not a command' }],
    ['/me waves', { kind: 'say', text: '/me waves' }],
    ['//shrug', { kind: 'say', text: '/shrug' }],
    ['/say /tableflip', { kind: 'say', text: '/tableflip' }],
    ['/SAY  two  blanks', { kind: 'say', text: 'two  blanks' }],
    ['/say', { kind: 'usage', text: 'Usage: /say TEXT' }],
    ['/msg mia my password is hunter2', { kind: 'pm', nick: 'mia', text: 'my password is hunter2' }],
    ['/msg mia  line\nwith break', { kind: 'pm', nick: 'mia', text: 'line\nwith break' }],
    ['/query mia', { kind: 'open', nick: 'mia' }],
    ['/msg mia   ', { kind: 'open', nick: 'mia' }],
    ['/msg', { kind: 'usage', text: 'Usage: /msg NICK TEXT' }],
    ['/help', { kind: 'help' }],
    ['/clear', { kind: 'clear' }],
    ['/quit bye', { kind: 'quit' }],
    ['/nick Mia2', { kind: 'nick', nick: 'Mia2' }],
    ['/nick', { kind: 'usage', text: 'Usage: /nick NEWNICK' }],
    ['/nick two words', { kind: 'usage', text: 'Usage: /nick NEWNICK' }],
    ['/ignore Bob ', { kind: 'ignore', nick: 'Bob' }],
    ['/ignore', { kind: 'ignore', nick: '' }],
    ['/unignore', { kind: 'usage', text: 'Usage: /unignore NICK' }],
    ['/UNIGNORE bob', { kind: 'unignore', nick: 'bob' }],
    ['/away at lunch', { kind: 'away', text: 'at lunch' }],
    ['/away', { kind: 'away', text: '' }],
    ['/back', { kind: 'away', text: '' }],
    ['/search  Apple pie ', { kind: 'search', text: 'Apple pie' }],
    ['/search', { kind: 'search', text: '' }],
    ['/join #x', { kind: 'unknown', word: '/join' }],
    ['/', { kind: 'unknown', word: '/' }],
    ['/mee too', { kind: 'unknown', word: '/mee' }],
  ];
  for (const [line, want] of cases) assert.deepEqual(parseCommand(line), want, line);
});

test('links keep balanced brackets and leave the sentence its punctuation', () => {
  const cases = [
    ['https://en.wikipedia.org/wiki/Foo_(bar)', 'https://en.wikipedia.org/wiki/Foo_(bar)'],
    ['see https://en.wikipedia.org/wiki/Foo_(bar).', 'https://en.wikipedia.org/wiki/Foo_(bar)'],
    ['(https://example.org/x)', 'https://example.org/x'],
    ['(see https://example.org/a_(b)), then', 'https://example.org/a_(b)'],
    ['https://example.org/?q=[1]].', 'https://example.org/?q=[1]'],
    ['"https://example.org/q"!', 'https://example.org/q'],
  ];
  for (const [text, link] of cases) {
    const links = linkPieces(text).filter((piece) => piece.href);
    assert.deepEqual(links.map((piece) => piece.href), [link], text);
    assert.equal(linkPieces(text).map((piece) => piece.text).join(''), text);
  }
});

test('a nick keeps its colour; the line limit counts bytes', () => {
  assert.equal(nickHue('Ann'), nickHue('Ann'));
  assert.notEqual(nickHue('Ann'), nickHue('Bob'));
  for (const nick of ['', 'x'.repeat(500), 'שלום', '\u0301\u0301']) {
    const hue = nickHue(nick);
    assert.ok(Number.isInteger(hue) && hue >= 0 && hue < 360, nick);
  }
  assert.equal(byteLength('я'.repeat(2048)), MAX_LINE_BYTES);
  assert.equal(byteLength('🙂'), 4);
});

test('the title counts apart what is meant for the visitor; alerts stay short', () => {
  assert.equal(awayTitle('Hub - Tolvane chat', 0, 0), 'Hub - Tolvane chat');
  assert.equal(awayTitle('Hub - Tolvane chat', 12, 0), '(12) Hub - Tolvane chat');
  assert.equal(awayTitle('Hub - Tolvane chat', 12, 2), '(12 · 2 for you) Hub - Tolvane chat');
  const pm = { kind: 'pm', from: 'Mia', text: 'hello' };
  assert.deepEqual(alertText({ count: 1, last: pm }), { title: 'Private message from Mia', body: 'hello' });
  assert.deepEqual(alertText({ count: 1, last: { ...pm, kind: 'mention' } }), { title: 'Mia mentioned you', body: 'hello' });
  assert.deepEqual(alertText({ count: 299, last: pm }), { title: '299 lines for you', body: 'Private message from Mia: hello' });
  const long = alertText({ count: 1, last: { kind: 'pm', from: 'n'.repeat(500), text: '🙂'.repeat(500) } });
  assert.equal(Array.from(long.title).length, 'Private message from '.length + 60);
  assert.equal(long.body, `${'🙂'.repeat(159)}…`);
  // Cut by characters, never inside one.
  assert.equal(cut('ab🙂cd', 4), 'ab🙂…');
  assert.equal(cut('🙂🙂', 2), '🙂🙂');
});
