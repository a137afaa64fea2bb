// The poll body of the live routes taken apart: the head line "live|H" (H the
// highest event number the service has handed out), one line per hub event
// ("number|type|first|second", the second text escaped) and, when the hub
// connection has ended, the tail line "-1||". Pure and stateless, so that it
// runs in the polling worker and in tests alike.

// The event types a poll may carry; 0 and 1 never leave the service. The
// operators (their nicks apart by blanks), the topic, the place in line to
// log in (first: the place, 0 when the login starts; second: about how many
// seconds, or empty), the end of the hub connection (its code, see
// hubEnding.js) and the hub's name come on the live routes only, as does the
// share and description in a join's or update's second text.
export const EventType = Object.freeze({
  chat: 2,
  privateMessage: 3,
  notice: 4,
  join: 5,
  quit: 6,
  update: 7,
  passwordRequest: 8,
  operators: 9,
  topic: 10,
  loginQueue: 11,
  end: 12,
  hubName: 13,
});

const HEAD = /^live\|(\d{1,18})$/;
const NUMBERED = /^(\d{1,18})\|/;
const CLOSED_LINE = '-1||';

// Undoes the service's escapes of a second text: "\\" is a backslash, "\n" a
// line feed, "\r" a carriage return. Read left to right in one pass, so that
// an escaped backslash followed by "n" stays a backslash and the letter. A
// backslash before anything else is not an escape the service makes; it is
// kept as it stands rather than losing a byte.
export function unescapeSecond(text) {
  if (!text.includes('\\')) return text;
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c !== '\\' || i + 1 >= text.length) {
      out += c;
      continue;
    }
    const next = text[i + 1];
    if (next === '\\') out += '\\';
    else if (next === 'n') out += '\n';
    else if (next === 'r') out += '\r';
    else {
      out += c;
      continue;
    }
    i++;
  }
  return out;
}

// One event line, or null when it is not one. The type is in decimal, 2 to
// 12; the first text runs up to the next "|", the second text is the rest of
// the line, "|" included (the service does not escape it there).
const TYPED = /^(\d{1,2})\|/;

export function parseEventLine(line) {
  const typed = TYPED.exec(line);
  if (!typed) return null;
  const type = Number(typed[1]);
  if (type < EventType.chat || type > EventType.hubName || typed[1][0] === '0') return null;
  const from = typed[0].length;
  const bar = line.indexOf('|', from);
  if (bar < 0) return null;
  return { type, first: line.slice(from, bar), second: unescapeSecond(line.slice(bar + 1)) };
}

// The whole body: { headOk, highest, events, malformed, closed }, each event
// { number, type, first, second }. Every line ends with "\n"; a piece after
// the last line end (a cut-off reply) counts as malformed, as does any line
// that is neither a numbered event nor the tail. A body without the head
// line is not a poll reply at all: nothing of it is trusted.
export function parseLiveBody(body) {
  const result = { headOk: false, highest: 0, events: [], malformed: 0, closed: false };
  const lines = body.split('\n');
  const rest = lines.pop(); // "" when the body ends with a line end
  if (rest !== '') result.malformed++;
  const head = lines.length > 0 ? HEAD.exec(lines[0]) : null;
  if (!head) {
    result.malformed += lines.length;
    return result;
  }
  result.headOk = true;
  result.highest = Number(head[1]);
  for (let i = 1; i < lines.length; i++) {
    const line = lines[i];
    if (line === CLOSED_LINE) {
      result.closed = true;
      continue;
    }
    const number = NUMBERED.exec(line);
    const event = number ? parseEventLine(line.slice(number[0].length)) : null;
    if (event) result.events.push({ number: Number(number[1]), ...event });
    else result.malformed++;
  }
  return result;
}
