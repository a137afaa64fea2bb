// One stream of the live routes read as it comes: a fetch whose body is
// read piece by piece, each server-sent event taken apart into the numbered
// event it carries ("id: N", "data: " and the event's live line), the end
// event ("end", the hub connection closed) and comment lines (keep-alives)
// passed over. Pure but for the fetch and the timers it is handed, so that it
// runs in the polling worker, on the page and in tests alike. The session
// (session.js) opens one at a time and says what to do when it ends.
import { parseEventLine } from './pollBody.js';

const NUMBERED = /^(\d{1,18})\|/;

export const liveStreamUrl = (api, cid, after) => `${api}/live/${cid}/stream?ack=${after}`;
export const liveAckUrl = (api, cid, upTo) => `${api}/live/${cid}/ack?ack=${upTo}`;

// Takes the frames out of what arrived; `state` keeps the piece after the
// last blank line for the next call. Each frame gives either an event
// { number, type, first, second }, the end, or nothing (a comment).
export function takeFrames(state, text) {
  state.rest += text;
  const frames = state.rest.split('\n\n');
  state.rest = frames.pop();
  const out = { events: [], ended: false, malformed: 0 };
  for (const frame of frames) {
    let id = null;
    let data = null;
    let kind = 'message';
    for (const line of frame.split('\n')) {
      if (line.startsWith(':') || line === '') continue;
      const colon = line.indexOf(':');
      const name = colon < 0 ? line : line.slice(0, colon);
      const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
      if (name === 'id') id = value;
      else if (name === 'data') data = data === null ? value : `${data}\n${value}`;
      else if (name === 'event') kind = value;
    }
    if (kind === 'end') {
      out.ended = true;
      continue;
    }
    if (data === null) continue;
    const number = NUMBERED.exec(data);
    const event = number ? parseEventLine(data.slice(number[0].length)) : null;
    if (event && id === number[1]) out.events.push({ number: Number(number[1]), ...event });
    else out.malformed++;
  }
  return out;
}

// Reads the stream at `url` until it ends. onFrames(taken) for each piece
// that arrived, whatever it brought (a keep-alive brings nothing). Resolves to { kind, ... }:
// - 'noFirstByte': nothing of the body came within `firstByteMs` (a proxy
//   that holds the body back: the caller falls back to polls);
// - 'ended' with `sawEnd` and `lastedMs`: the service closed the stream;
// - 'answer' with { status, body }: the service answered with a reply, not
//   a stream (unknown, a refused number, stopping);
// - 'failed' with `detail` (and `retry` for an abort asked for from outside).
export async function readStream({ fetchFn, url, abort, firstByteMs, silenceMs, now,
  setTimer, clearTimer, onFrames }) {
  const started = now();
  let why = null;
  let timer = null;
  const arm = (ms, reason) => {
    if (timer !== null) clearTimer(timer);
    timer = setTimer(() => {
      why = reason;
      abort.abort(reason);
    }, ms);
  };
  arm(firstByteMs, 'noFirstByte');
  let sawByte = false;
  let sawEnd = false;
  try {
    const response = await fetchFn(url, { cache: 'no-store', signal: abort.signal });
    const type = response.headers.get('Content-Type') ?? '';
    if (response.status !== 200 || !type.startsWith('text/event-stream') || !response.body) {
      return { kind: 'answer', status: response.status, body: await response.text() };
    }
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    const state = { rest: '' };
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      if (value.length === 0) continue;
      sawByte = true;
      // A stream that says nothing for longer than its keep-alives allow
      // hangs on a link that is gone: it is given up and opened again.
      arm(silenceMs, 'silent');
      const taken = takeFrames(state, decoder.decode(value, { stream: true }));
      if (taken.ended) sawEnd = true;
      onFrames(taken);
    }
    return { kind: 'ended', sawEnd, lastedMs: now() - started };
  } catch (error) {
    if (why === 'noFirstByte' && !sawByte) return { kind: 'noFirstByte' };
    if (sawEnd) return { kind: 'ended', sawEnd, lastedMs: now() - started };
    const reason = abort.signal.reason;
    return { kind: 'failed', retry: typeof reason === 'string' && reason === 'retry',
      detail: why === 'silent' ? 'the stream fell silent' : String(error?.message ?? error) };
  } finally {
    if (timer !== null) clearTimer(timer);
  }
}
