// The visitor's own lines on their way: shown at once as pending, then
// confirmed (a main-chat line by the hub's echo of it, a private message by
// the service taking it, as hubs do not echo those) or marked "not sent"
// with the reason. Made once by the page; what it tracks lives until the
// line is confirmed or given up, or the visitor joins again.
//
// Showing the line only when the echo comes (the alternative) keeps the
// hub's order exactly, but leaves the visitor looking at nothing for the
// length of a poll and a round trip to the hub.
import { MAIN } from './conversations.js';

// A chat line not echoed by then gets a note (it still counts when the echo
// comes later).
const ECHO_WAIT_MS = 20000;
// Lines kept waiting for their echo; past it the oldest is given up.
const MAX_WAITING = 100;

export class Outgoing {
  // send(message) hands a command to the polling session.
  constructor(conversations, send, { setTimer = (f, ms) => setTimeout(f, ms),
    clearTimer = (t) => clearTimeout(t) } = {}) {
    Object.assign(this, { conversations, send, setTimer, clearTimer });
    this.serial = 0;
    this.byId = new Map(); // id -> { id, what, peer, text, record, timer }
  }

  // `line` is the chat line as the page shows it (see chatLine.js).
  say(line, text) {
    this.post('say', MAIN, line, text, { cmd: 'say', text });
  }

  pm(peer, line, text) {
    this.post('pm', peer, line, text, { cmd: 'pm', nick: peer, text });
  }

  post(what, peer, line, text, command) {
    const id = ++this.serial;
    const record = this.conversations.add(peer, { ...line, mention: false, pending: true });
    const entry = { id, what, peer, text, record, timer: null };
    if (what === 'say') {
      entry.timer = this.setTimer(() => {
        entry.timer = null;
        this.update(entry, { note: 'no echo from the hub yet' });
      }, ECHO_WAIT_MS);
    }
    this.byId.set(id, entry);
    if (this.byId.size > MAX_WAITING) this.forget(this.byId.values().next().value);
    this.send({ ...command, id });
  }

  // The hub echoed a line of ours: true when it was one we were waiting
  // for (it is then confirmed in place rather than shown again).
  echoed(text) {
    for (const entry of this.byId.values()) {
      if (entry.what !== 'say' || entry.text !== text || entry.failed) continue;
      this.update(entry, { pending: false, note: '' });
      this.forget(entry);
      return true;
    }
    return false;
  }

  // The session's reports: `sent` when the service took a text, `notSent`
  // when it did not. False when the report is not about one of ours.
  sent(id) {
    const entry = this.byId.get(id);
    if (!entry) return false;
    if (entry.what === 'pm') {
      this.update(entry, { pending: false });
      this.forget(entry);
    }
    return true;
  }

  notSent(id, reason) {
    const entry = this.byId.get(id);
    if (!entry) return false;
    entry.failed = true;
    this.update(entry, { pending: false, note: `not sent: ${reason}` });
    this.forget(entry);
    return true;
  }

  // The hub connection is over: what still waits for an echo never gets one.
  ended(reason) {
    for (const entry of [...this.byId.values()]) {
      if (entry.what === 'say') this.update(entry, { pending: false, note: `not confirmed: ${reason}` });
      this.forget(entry);
    }
  }

  update(entry, change) {
    this.conversations.get(entry.peer)?.log.update(entry.record, change);
  }

  forget(entry) {
    if (entry.timer !== null) this.clearTimer(entry.timer);
    this.byId.delete(entry.id);
  }
}
