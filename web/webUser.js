// The page's one web user at the service, and its life: joined under a
// fresh CID, resumed after a reload from what the tab kept, joined again
// under a fresh CID and the same nick when the service no longer knows it
// (it restarted, or was out of reach for longer than it keeps a web user)
// or the hub closed its connection, and left. It owns the CID, the number
// of the last event the page has taken and the last send number; the
// polling session (session.js, behind transport.js) makes the requests.
// Made once by the page, for as long as the page is open.
import { newCid } from './api.js';
import { TabClaims, browserUsersNamed, clearSession, forgetBrowserUser, loadSession, rememberBrowserUser,
  saveSession } from './sessionStore.js';
import { openTransport } from './transport.js';

// The first rejoin goes at once, the next ones after pauses that double from
// the first up to the longest, for as long as a visitor would wait for a hub
// to come back (the settings may shorten all three); then the visitor is
// offered a button. A hub that cannot be reached costs it nothing to be
// asked again; one that answers and refuses does, since hubs refuse (or ban)
// clients that log in again and again: those tries stay few.
export const REJOIN_PAUSES = Object.freeze({ firstMs: 2000, longestMs: 60000, forMs: 3600000 });
export const MAX_REFUSED_TRIES = 5;

// The pause before try `attempt` + 1.
export function rejoinPause(attempt, pauses = REJOIN_PAUSES) {
  return Math.min(pauses.firstMs * 2 ** Math.min(attempt - 1, 30), pauses.longestMs);
}
// A rejoin that comes this soon after the last one got in goes on counting
// its tries: a hub that lets the nick in and closes again at once (a ban
// that kicks on each login) meets the few tries, not a loop of logins.
const SETTLED_MS = 60000;
// The tab's copy of the web user is brought up to date this long after a
// change at most, and at once when the page goes out of sight or away.
const SAVE_DELAY_MS = 1000;
const MAX_POLL_TIMES = 200;
const MAX_GIVEN_UP = 50;

export class WebUser {
  // settings: the page's { api, hubTimeout, rejoinPauses }. page: what the page does with
  // what happens (see app.js): connected(), joinFailed(detail),
  // events(events, report), trouble(retryInMs), recovered(), sent(id),
  // notSent(report), ackReset(), rejoining(why, detail) (why: unknown, lost,
  // closed or online), rejoinTry(attempt), rejoinWait(inMs, detail),
  // rejoinGaveUp(detail), snapshot().
  // diagnostics: what tests read.
  constructor(settings, page, diagnostics, win = window) {
    Object.assign(this, { settings, page, diagnostics });
    diagnostics.pollTimes = [];
    diagnostics.givenUp = [];
    this.transport = openTransport((report) => this.onReport(report), diagnostics);
    this.claims = new TabClaims(win);
    this.cid = '';
    this.nick = '';
    this.ack = 0;
    this.sendSerial = 0;
    this.rejoin = null; // { attempt, timer } while joining again by itself
    this.gaveUp = false; // the last rejoin's tries ran out
    this.lastSettled = null; // { at, attempt } of the last rejoin that got in
    // Whether a refused nick is a try that failed: after the service lost
    // the web user the hub may still hold its connection for a while; after
    // the hub closed it, the nick is somebody else's.
    this.ghostPossible = false;
    this.saveTimer = null;
    this.joinSerial = 0; // a join waiting for earlier web users to end
    win.addEventListener('online', () => this.network(true));
    win.addEventListener('offline', () => this.network(false));
    win.addEventListener('pagehide', () => this.saveNow());
    win.document.addEventListener('visibilitychange', () => {
      if (win.document.hidden) this.saveNow();
      else this.visible();
    });
    win.document.addEventListener('freeze', () => this.saveNow());
  }

  get active() {
    return this.cid !== '';
  }

  get rejoining() {
    return this.rejoin !== null;
  }

  // A web user that a closed tab of this browser held under the same nick
  // (and no open tab claims) is ended first, so the hub lets the nick in at
  // once rather than refuse it until the service drops the forsaken one.
  join(nick) {
    this.cancelRejoin();
    this.gaveUp = false;
    this.lastSettled = null;
    const earlier = browserUsersNamed(this.settings.api, nick).filter((cid) => cid !== this.cid);
    if (earlier.length === 0) {
      this.start(nick);
      return;
    }
    const serial = ++this.joinSerial;
    (async () => {
      for (const cid of earlier) {
        if (await this.claims.heldElsewhere(cid)) continue;
        this.transport.send({ cmd: 'leaveEarlier', api: this.settings.api, cid });
        forgetBrowserUser(cid);
      }
      if (serial === this.joinSerial) this.start(nick);
    })();
  }

  start(nick) {
    Object.assign(this, { cid: newCid(), nick, ack: 0, sendSerial: 0 });
    this.claims.hold(this.cid);
    rememberBrowserUser(this.settings.api, this.cid, nick);
    // Kept before the join goes: a reload while it is on its way finds the
    // web user it may have made.
    this.saveNow();
    this.transport.send({ cmd: 'join', api: this.settings.api, cid: this.cid, nick,
      hubTimeout: this.settings.hubTimeout });
  }

  hasKept() {
    return loadSession()?.api === this.settings.api;
  }

  // The web user this tab kept, unless it is not for this service or another
  // tab (a duplicate of this one) polls for it: null then.
  async resumable() {
    const record = loadSession();
    if (!record || record.api !== this.settings.api) return null;
    if (await this.claims.heldElsewhere(record.cid)) {
      clearSession();
      return null;
    }
    return record;
  }

  resume(record) {
    Object.assign(this, { cid: record.cid, nick: record.nick, ack: record.ack,
      sendSerial: Number.isSafeInteger(record.sendSerial) ? record.sendSerial : 0 });
    this.claims.hold(this.cid);
    rememberBrowserUser(this.settings.api, this.cid, this.nick);
    this.transport.send({ cmd: 'resume', api: this.settings.api, cid: this.cid, ack: this.ack,
      hubTimeout: this.settings.hubTimeout });
  }

  // A kept web user whose chat the tab could not keep whole: it leaves at
  // once (its nick is free then) and a new one joins under the same nick.
  replace(record) {
    this.resume(record);
    this.leaveCurrent();
    this.join(record.nick);
  }

  // `entry` from outgoing.js: numbered the first time it goes.
  send(entry) {
    if (!entry.number) entry.number = ++this.sendSerial;
    this.transport.send({ cmd: entry.what, id: entry.id, number: entry.number, text: entry.text,
      nick: entry.peer });
    this.scheduleSave();
  }

  sendPassword(password) {
    this.transport.send({ cmd: 'pass', number: ++this.sendSerial, password });
  }

  // The web user ends: the service ends its hub connection at once and
  // forgets it, and the tab forgets it too.
  end() {
    this.cancelRejoin();
    ++this.joinSerial;
    if (this.active) this.leaveCurrent();
    this.cid = '';
    this.claims.hold('');
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    clearSession();
  }

  onReport(report) {
    if (report.cid !== this.cid || !this.active) return;
    const page = this.page;
    switch (report.kind) {
      case 'joined': page.connected(); break;
      case 'joinFailed':
        if (!this.rejoinFailed(report.detail)) page.joinFailed(report.detail);
        break;
      case 'poll': this.onPoll(report); break;
      case 'trouble': page.trouble(report.retryInMs); break;
      case 'recovered': page.recovered(); break;
      case 'sent': page.sent(report.id); break;
      case 'notSent': page.notSent(report); break;
      case 'ackReset':
        this.ack = report.ack;
        page.ackReset();
        break;
      case 'unknown':
      case 'lost':
        this.lostWebUser(report.kind, report.detail ?? 'the service no longer knew this web user');
        break;
      case 'gaveUp':
        this.diagnostics.givenUp.push({ what: report.what, afterMs: report.afterMs });
        if (this.diagnostics.givenUp.length > MAX_GIVEN_UP) this.diagnostics.givenUp.shift();
        break;
      default: break;
    }
  }

  // Each event is taken once, by its number: a reply that repeats events
  // (one lost on its way, or sent again after a reload) adds nothing. The
  // next poll acknowledges what was taken, even when the page failed on it,
  // so that one bad event cannot stop the chat.
  onPoll(report) {
    const times = this.diagnostics.pollTimes;
    times.push(report.at);
    if (times.length > MAX_POLL_TIMES) times.shift();
    const cid = this.cid;
    const events = report.events.filter((event) => event.number > this.ack);
    if (events.length > 0) this.ack = events.at(-1).number;
    try {
      this.page.events(events, report);
    } finally {
      if (this.cid === cid) {
        this.transport.send({ cmd: 'taken', upTo: this.ack });
        this.scheduleSave();
      }
    }
  }

  // --- Joining again by itself -------------------------------------------------

  lostWebUser(why, detail) {
    if (this.rejoinFailed(detail)) return;
    this.ghostPossible = true;
    this.beginRejoin(why, detail);
  }

  // The hub closed the connection of a web user that was in: the service
  // is told to forget it, and a new one joins.
  hubClosed(detail) {
    this.leaveCurrent();
    this.cid = '';
    this.ghostPossible = false;
    this.beginRejoin('closed', detail);
  }

  beginRejoin(why, detail) {
    const carried = this.lastSettled && Date.now() - this.lastSettled.at < SETTLED_MS
      ? this.lastSettled.attempt : 0;
    this.lastSettled = null;
    this.rejoin = { attempt: carried, timer: null, since: Date.now(), refused: 0, triedAt: 0 };
    this.page.rejoining(why, detail);
    if (carried === 0) this.tryRejoin();
    else this.planRejoin(detail);
  }

  // A refused nick during the try under way: true when it is a failed try
  // (planned again or given up), false when it ends the rejoin.
  nickRefused(detail) {
    return this.ghostPossible && this.rejoinFailed(detail, true);
  }

  tryRejoin() {
    this.rejoin.timer = null;
    this.rejoin.attempt++;
    this.rejoin.triedAt = Date.now();
    this.page.rejoinTry(this.rejoin.attempt);
    this.start(this.nick);
  }

  // The attempt under way did not get the nick in (the join failed, the hub
  // was not reached, refused the nick or closed before the login; `refused`
  // when the hub answered): the next one is planned, or the tries are over.
  // False when no rejoin is under way.
  rejoinFailed(detail, refused = false) {
    const rejoin = this.rejoin;
    if (!rejoin) return false;
    if (refused) rejoin.refused++;
    // The try's web user goes, and what it still reports is not heard.
    this.leaveCurrent();
    this.cid = '';
    this.planRejoin(detail);
    return true;
  }

  // The next try after its pause, or none when the tries are over.
  planRejoin(detail) {
    const rejoin = this.rejoin;
    const pauses = { ...REJOIN_PAUSES, ...this.settings.rejoinPauses };
    const wait = rejoinPause(rejoin.attempt, pauses);
    if (rejoin.refused >= MAX_REFUSED_TRIES || Date.now() + wait - rejoin.since > pauses.forMs) {
      this.rejoin = null;
      this.gaveUp = true;
      this.end();
      this.page.rejoinGaveUp(rejoin.attempt, Date.now() - rejoin.since, detail);
      return;
    }
    this.page.rejoinWait(wait, detail);
    rejoin.timer = setTimeout(() => this.tryRejoin(), wait);
  }

  // The hub has let the nick in (or asks for its password, which the
  // visitor answers): true when that ended a rejoin.
  settled() {
    if (!this.rejoin) return false;
    this.lastSettled = { at: Date.now(), attempt: this.rejoin.attempt };
    this.cancelRejoin();
    return true;
  }

  // A tab in the background may have its timers held back by the browser:
  // once it is seen again, a try that waits goes at once, unless one went
  // less than the first pause ago.
  visible() {
    const rejoin = this.rejoin;
    const pauses = { ...REJOIN_PAUSES, ...this.settings.rejoinPauses };
    if (!rejoin?.timer || Date.now() - rejoin.triedAt < pauses.firstMs) return;
    clearTimeout(rejoin.timer);
    this.tryRejoin();
  }

  cancelRejoin() {
    if (this.rejoin?.timer) clearTimeout(this.rejoin.timer);
    this.rejoin = null;
  }

  // The browser went on- or offline: the session's requests are made again
  // at once (one under way may hang on a link that is gone), and a rejoin
  // that waits goes now that the browser is online.
  network(online) {
    this.transport.send({ cmd: 'network' });
    if (!online) return;
    if (this.rejoin?.timer) {
      clearTimeout(this.rejoin.timer);
      this.tryRejoin();
    } else if (this.gaveUp && !this.active) {
      this.gaveUp = false;
      this.rejoin = { attempt: 0, timer: null, since: Date.now(), refused: 0, triedAt: 0 };
      this.page.rejoining('online', 'the browser is online again');
      this.tryRejoin();
    }
  }

  leaveCurrent() {
    this.transport.send({ cmd: 'leave' });
    forgetBrowserUser(this.cid);
  }

  // --- The tab's copy ------------------------------------------------------------

  saveNow() {
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = null;
    if (!this.active) return;
    saveSession({ api: this.settings.api, cid: this.cid, nick: this.nick, ack: this.ack,
      sendSerial: this.sendSerial, savedAt: Date.now(), ...this.page.snapshot() });
  }

  scheduleSave() {
    if (this.saveTimer === null) this.saveTimer = setTimeout(() => this.saveNow(), SAVE_DELAY_MS);
  }
}
