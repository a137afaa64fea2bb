// The visitor's own lines on their way: shown at once as pending, held while
// the hub has not let the nick in (after a rejoin, say), handed to the
// polling session once it has, then confirmed (a main-chat line by the hub's
// echo of it, a private message by the service taking it, as hubs do not
// echo those) or marked "not sent" with the reason. Made once by the page;
// what it tracks lives until the line is confirmed or given up, or the hub
// connection ends. A reload keeps it (snapshot, restore).
//
// Showing the line only when the echo comes (the alternative) keeps the
// hub's order exactly, but leaves the visitor looking at nothing for the
// length of a round trip to the hub.
import { MAIN } from './conversations.js';

// A chat line not echoed by then gets a note (it still counts when the echo
// comes later).
const ECHO_WAIT_MS = 20000;
// Lines kept waiting; past it the oldest is given up.
const MAX_WAITING = 100;

// An entry's state: held (not handed to the session yet), sending (handed,
// under its number, not yet taken by the service), sent (taken; a chat line
// waits for its echo).
export class Outgoing {
  // dispatch(entry) hands a line to the polling session, giving it its send
  // number (entry.number) the first time.
  constructor(conversations, dispatch, { setTimer = (f, ms) => setTimeout(f, ms),
    clearTimer = (t) => clearTimeout(t) } = {}) {
    Object.assign(this, { conversations, dispatch, setTimer, clearTimer });
    this.serial = 0;
    this.open = false;
    this.byId = new Map(); // id -> { id, what, peer, text, record, timer, state, number }
  }

  // `line` is the chat line as the page shows it (see chatLine.js).
  say(line, text) {
    this.post({ what: 'say', peer: MAIN, text, state: 'held', number: 0 }, line);
  }

  pm(peer, line, text) {
    this.post({ what: 'pm', peer, text, state: 'held', number: 0 }, line);
  }

  post(fields, line) {
    const entry = { id: fields.id ?? ++this.serial, ...fields, timer: null,
      record: this.conversations.add(fields.peer, { ...line, mention: false, pending: true }) };
    this.byId.set(entry.id, entry);
    if (this.byId.size > MAX_WAITING) {
      const oldest = this.byId.values().next().value;
      // It may still go out; the page only stops following it.
      this.update(oldest, { pending: false, note: 'not followed: too many lines were waiting' });
      this.forget(oldest);
    }
    if (entry.state === 'sent') this.awaitEcho(entry);
    else if (this.open || entry.state === 'sending') this.hand(entry);
  }

  hand(entry) {
    entry.state = 'sending';
    this.dispatch(entry);
  }

  awaitEcho(entry) {
    if (entry.what !== 'say' || entry.timer !== null) return;
    entry.timer = this.setTimer(() => {
      entry.timer = null;
      this.update(entry, { note: 'no echo from the hub yet' });
    }, ECHO_WAIT_MS);
  }

  // Whether the hub takes chat now: lines held until then go, in order.
  setOpen(open) {
    this.open = open;
    if (!open) return;
    for (const entry of this.byId.values()) if (entry.state === 'held') this.hand(entry);
  }

  // The hub echoed a line of ours: true when it was one we were waiting
  // for (it is then confirmed in place rather than shown again).
  echoed(text) {
    for (const entry of this.byId.values()) {
      if (entry.what !== 'say' || entry.text !== text || entry.state === 'held') continue;
      this.update(entry, { pending: false, note: '' });
      this.forget(entry);
      this.rewaitEchoes();
      return true;
    }
    return false;
  }

  // The service lets a web user's lines out at the hub's chat rate: a paste
  // of twenty takes some forty seconds. While echoes keep coming the lines
  // behind them are on their way, and their wait starts again.
  rewaitEchoes() {
    for (const entry of this.byId.values()) {
      if (entry.state !== 'sent' || entry.timer === null) continue;
      this.clearTimer(entry.timer);
      entry.timer = null;
      this.awaitEcho(entry);
    }
  }

  // The session's reports: `sent` when the service took a text, `notSent`
  // when it did not. False when the report is not about one of ours.
  sent(id) {
    const entry = this.byId.get(id);
    if (!entry) return false;
    entry.state = 'sent';
    if (entry.what === 'pm') {
      this.update(entry, { pending: false });
      this.forget(entry);
    } else {
      this.awaitEcho(entry);
    }
    return true;
  }

  notSent(id, reason) {
    const entry = this.byId.get(id);
    if (!entry) return false;
    this.update(entry, { pending: false, note: `not sent: ${reason}` });
    this.forget(entry);
    return true;
  }

  // The web user is gone and another one comes (a rejoin): what its session
  // had not sent goes again, under the new one's numbers, once the hub has
  // let the nick in; a chat line the hub took never gets its echo now.
  requeue(reason) {
    this.open = false;
    for (const entry of [...this.byId.values()]) {
      if (entry.state === 'sent') {
        this.update(entry, { pending: false, note: `not confirmed: ${reason}` });
        this.forget(entry);
      } else {
        entry.state = 'held';
        entry.number = 0;
      }
    }
  }

  // The hub connection is over: nothing still waiting goes or gets an echo.
  ended(reason) {
    this.open = false;
    for (const entry of [...this.byId.values()]) {
      this.update(entry, entry.state === 'sent' ? { pending: false, note: `not confirmed: ${reason}` }
        : { pending: false, note: `not sent: ${reason}` });
      this.forget(entry);
    }
  }

  // What a reload must know to go on: the lines in order, with their states
  // and numbers (a line "sending" is sent again under its number, which the
  // service acts on once).
  snapshot() {
    return [...this.byId.values()].map(({ id, what, peer, text, state, number }) =>
      ({ id, what, peer, text, state, number }));
  }

  // After a reload: `entries` from snapshot(), `lineOf(entry)` the chat line
  // to show for one.
  restore(entries, lineOf) {
    for (const entry of entries) {
      this.serial = Math.max(this.serial, entry.id);
      this.post({ ...entry }, lineOf(entry));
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
