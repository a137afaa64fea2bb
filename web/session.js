// One web user's conversation with the service over the live routes: the
// creating request, then one held poll at a time that acknowledges what the
// page has taken, and each send in a request of its own under its number,
// repeated until the service says it acted on it (or refused it). Runs inside
// the polling worker (see pollWorker.js), or on the page itself where workers
// are unavailable; it talks to its owner only through `post` and `handle`.
// One run per join or resume, ended by the next one, a leave, a closed hub
// connection or a service that no longer knows the CID.
//
// The page, not the session, says what is acknowledged: a poll goes out
// only once the page has taken the events of the last reply ("taken"), so
// that the number the page keeps across a reload is never behind what the
// service has forgotten. Acknowledging on arrival in the worker (the
// alternative) would lose the events of a reply that reached the worker just
// as the page went away.
//
// With streams on (the worker), the events come down one open stream instead
// (liveStream.js), each reported as it arrives; the page's "taken" is then
// told to the service by a small acknowledgement, at most one every
// ACK_EVERY_MS, and by the number the next stream starts after. A stream
// whose body does not begin within FIRST_BYTE_MS (a proxy that holds it
// back) gives way to held polls for as long as the session lasts.
import { joinUrl, liveLeaveUrl, livePassUrl, livePmUrl, livePollUrl, liveSayUrl } from './api.js';
import { liveAckUrl, liveStreamUrl, readStream } from './liveStream.js';
import { parseLiveBody } from './pollBody.js';

// A held poll waits at most this long for an event: one request per idle
// visitor every 45 s at most, below the 60 s idle time-out that common
// proxies and load balancers default to. A shorter wait (25 s was tried)
// costs a gateway more than it saves: each request that wakes an idle proxy
// costs it several times a busy one's.
const MAX_WAIT_MS = 45000;
// A held poll that has not been answered this long after its wait, and any
// other request after this long, is given up as hung and tried again.
const MARGIN_MS = 5000;
const REQUEST_MS = 5000;
const FIRST_RETRY_MS = 250;
const MAX_RETRY_MS = 8000;
// An empty answer much sooner than the wait means another poll of the same
// CID took its place (the page open twice under one CID): poll again only
// after a pause, rather than chase each other at full speed.
const QUICK_EMPTY_MS = 1000;
const LEAVE_TRIES = 2;
// The service writes its stream's first bytes with the head: a stream whose
// body has not begun this long after it was asked for is held back on its
// way, and the session polls instead.
const FIRST_BYTE_MS = 3000;
// A stream that brings nothing, not even the service's keep-alive comment
// (every 25 s), for this long has lost its link: it is opened again.
const STREAM_SILENCE_MS = 60000;
// What the page took goes to the service at most this often while a
// stream is open: one small request per visitor every 2 s on a busy hub,
// where acknowledging each event would cost a request per line.
const ACK_EVERY_MS = 2000;
// Why a request was abandoned to be made again at once (see retryNow).
const RETRY = 'retry';

// The waits of a session for a hub time-out of `hubTimeoutMs`. The service
// drops a web user that has not asked for longer than the time-out and holds
// a poll for at most a third of it; a third leaves room for a request that
// fails and its retry.
export function liveTimings(hubTimeoutMs) {
  const third = Math.max(100, Math.floor(hubTimeoutMs / 3));
  const wait = Math.min(MAX_WAIT_MS, third);
  return { wait, pollTimeout: wait + MARGIN_MS, requestTimeout: REQUEST_MS,
    maxRetry: Math.min(MAX_RETRY_MS, third) };
}

// The service's answer to a send of number `n`: sent, done (acted on
// before), refused, unknown (no such web user), bad (not a request of the
// family) or failed (no answer worth the name: try again).
function sendAnswer(result, n) {
  if (result.failed) return 'failed';
  if (result.status === 404 && result.body === 'unknown\n') return 'unknown';
  if (result.status === 400 && result.body.startsWith('bad|')) return 'bad';
  if (result.status !== 200) return 'failed';
  const match = /^(sent|done|refused)\|(\d+)\n$/.exec(result.body);
  return match && Number(match[2]) === n ? match[1] : 'failed';
}

const detailOf = (error) => String(error?.message ?? error);

export class Session {
  // post(message) reports to the owner; the clock, timers and fetch are
  // passed in so that the same code runs in a worker, a page or a test.
  constructor(post, { fetchFn = globalThis.fetch.bind(globalThis), now = () => Date.now(),
    setTimer = (f, ms) => setTimeout(f, ms), clearTimer = (t) => clearTimeout(t),
    streams = false } = {}) {
    this.post = post;
    this.fetchFn = fetchFn;
    this.now = now;
    this.setTimer = setTimer;
    this.clearTimer = clearTimer;
    // Streams where the runtime reads a body as it comes; off once one was
    // held back on its way.
    this.streams = streams && typeof ReadableStream === 'function'
      && typeof TextDecoder === 'function';
    this.run = null;
    // The leave of the last run, which a join under the same nick waits for.
    this.leaving = null;
  }

  handle(message) {
    switch (message.cmd) {
      case 'join': this.start(message, true); break;
      case 'resume': this.start(message, false); break;
      case 'taken': this.taken(message.upTo); break;
      case 'say': case 'pm': case 'pass': this.enqueue(message); break;
      case 'network': this.retryNow(this.run); break;
      case 'leave': this.leave(); break;
      case 'leaveEarlier': this.leaveEarlier(message); break;
      default: break;
    }
  }

  // Every report names its web user, so that the owner can tell a late
  // report of an earlier run from one of the current run.
  report(run, message) {
    this.post({ cid: run.cid, ...message });
  }

  async start({ api, cid, nick, ack = 0, hubTimeout }, creating) {
    this.end(this.run);
    const run = {
      api, cid, hubTimeout, timings: liveTimings(hubTimeout), ack, started: false, ended: false,
      requests: new Set(), pollBusy: false, waitingForPage: false, pollTimer: null,
      pollRetryMs: FIRST_RETRY_MS, troubleSince: null, sends: [], sendBusy: false, sendTimer: null,
      closed: false, mode: null, delivered: ack, ackSent: ack, ackBusy: false, ackTimer: null,
      lastAckAt: null,
    };
    this.run = run;
    this.lastCid = cid;
    // The hub must see the last connection under this nick end before the
    // next one logs in; the leave is bounded by its own time-outs.
    if (this.leaving) await this.leaving;
    if (run !== this.run) return;
    if (creating) {
      const result = await this.request(run, 'join', joinUrl(api, cid, nick), REQUEST_MS);
      if (run !== this.run) return;
      // A join the service refuses is answered 400 or 429 with its reason.
      if (result.failed || !result.body.startsWith('joined')) {
        this.end(run);
        this.report(run, { kind: 'joinFailed', detail: result.failed ? result.detail
          : 'The service gave an answer that is not from the chat API.' });
        return;
      }
      this.report(run, { kind: 'joined' });
    }
    run.started = true;
    this.listen(run);
    this.sendNext(run);
  }

  // The run's requests are abandoned and its timers cleared; what it still
  // had to send is the owner's to send again or report.
  end(run) {
    if (!run || run.ended) return;
    run.ended = true;
    for (const abort of run.requests) abort.abort();
    run.requests.clear();
    if (run.pollTimer !== null) this.clearTimer(run.pollTimer);
    if (run.sendTimer !== null) this.clearTimer(run.sendTimer);
    if (run.ackTimer !== null) this.clearTimer(run.ackTimer);
    run.pollTimer = run.sendTimer = run.ackTimer = null;
    if (this.run === run) this.run = null;
  }

  leave() {
    const run = this.run;
    if (!run) return;
    this.end(run);
    this.leaveAt(liveLeaveUrl(run.api, run.cid));
  }

  // The web user `cid` of a tab of this browser that closed without its
  // leave: it ends, and the next join waits for that as for the last run's.
  leaveEarlier({ api, cid }) {
    this.leaveAt(liveLeaveUrl(api, cid));
  }

  leaveAt(url) {
    const before = this.leaving;
    const leaving = (async () => {
      if (before) await before;
      for (let i = 0; i < LEAVE_TRIES; i++) {
        const result = await this.request(null, 'leave', url, REQUEST_MS);
        if (!result.failed) return;
      }
    })();
    this.leaving = leaving;
    leaving.finally(() => {
      if (this.leaving === leaving) this.leaving = null;
    });
  }

  // --- Polls ----------------------------------------------------------------

  // The next wait for events: a stream where they get through, else a poll.
  listen(run) {
    run.mode = this.streams ? 'stream' : 'poll';
    if (run.mode === 'stream') this.stream(run);
    else this.poll(run);
  }

  async poll(run) {
    if (run !== this.run || !run.started || run.pollBusy || run.waitingForPage || run.closed
      || run.pollTimer !== null) return;
    run.pollBusy = true;
    const sentAt = this.now();
    const { wait, pollTimeout } = run.timings;
    const result = await this.request(run, 'poll', livePollUrl(run.api, run.cid, run.ack, wait),
      pollTimeout);
    run.pollBusy = false;
    if (run !== this.run) return;
    if (result.retry) {
      this.poll(run);
      return;
    }
    if (!result.failed && result.status === 404 && result.body === 'unknown\n') {
      this.unknown(run);
      return;
    }
    if (!result.failed && result.status === 400) {
      this.ackRefused(run, result.body);
      return;
    }
    const poll = !result.failed && result.status === 200 ? parseLiveBody(result.body) : null;
    if (!poll?.headOk) {
      this.troubled(run, result.failed ? result.detail
        : result.status !== 200 ? `HTTP status ${result.status}`
          : 'The service gave an answer that is not a poll reply.');
      return;
    }
    this.recovered(run);
    // An event of a number already taken is a repeat of a reply that was
    // lost on its way, or of one the page had taken just before a reload.
    const events = poll.events.filter((event) => event.number > run.ack);
    run.quickEmpty = events.length === 0 && !poll.closed && this.now() - sentAt < QUICK_EMPTY_MS;
    run.closed = poll.closed;
    run.waitingForPage = true;
    this.report(run, { kind: 'poll', at: this.now(), events, malformed: poll.malformed,
      closed: poll.closed, highest: poll.highest });
  }

  // The page has taken every event up to `upTo`: the next poll says so.
  taken(upTo) {
    const run = this.run;
    if (run?.mode === 'stream') {
      if (Number.isSafeInteger(upTo) && upTo > run.ack) run.ack = upTo;
      this.sendAck(run);
      return;
    }
    if (!run || !run.waitingForPage) return;
    run.waitingForPage = false;
    if (Number.isSafeInteger(upTo) && upTo > run.ack) run.ack = upTo;
    // At once: a line that comes before the next poll is held waits at the
    // service until it is (a timer of 0 ms costs 4 ms once timers nest).
    if (run.quickEmpty) this.schedulePoll(run, QUICK_EMPTY_MS);
    else this.poll(run);
  }

  schedulePoll(run, ms) {
    if (run.pollTimer !== null) this.clearTimer(run.pollTimer);
    run.pollTimer = this.setTimer(() => {
      run.pollTimer = null;
      this.listen(run);
    }, ms);
  }

  // "bad|ack below the last ack, N" or "... ahead of the last event given,
  // N": the number the page kept is not the service's (a reload from a copy
  // saved before the last acknowledgement). The service's number is taken,
  // and the page told, so that it counts on from there.
  ackRefused(run, body) {
    const match = /^bad\|ack .*, (\d+)\n$/.exec(body);
    if (!match) {
      this.troubled(run, `the service refused the poll (${body.trim()})`);
      return;
    }
    run.ack = Number(match[1]);
    run.delivered = run.ackSent = run.ack;
    this.report(run, { kind: 'ackReset', ack: run.ack });
    this.listen(run);
  }

  unknown(run) {
    this.end(run);
    this.report(run, { kind: 'unknown' });
  }

  // A failed request: wait longer each time, up to the limit the time-out
  // allows. Once the service has not been reached for longer than the hub
  // time-out it has surely dropped this web user: polling on cannot help.
  troubled(run, detail) {
    const now = this.now();
    if (run.troubleSince === null) run.troubleSince = now;
    if (now - run.troubleSince > run.hubTimeout) {
      this.end(run);
      this.report(run, { kind: 'lost', detail });
      return;
    }
    const wait = run.pollRetryMs;
    run.pollRetryMs = Math.min(run.pollRetryMs * 2, run.timings.maxRetry);
    this.report(run, { kind: 'trouble', detail, retryInMs: wait });
    this.schedulePoll(run, wait);
  }

  // A send failed while the polls may be fine: the owner hears of it once
  // (its status), and of the recovery with the next answer of any kind.
  sendTroubled(run, detail, retryInMs) {
    if (run.troubleSince !== null) return;
    run.troubleSince = this.now();
    this.report(run, { kind: 'trouble', detail, retryInMs });
  }

  recovered(run) {
    if (run.troubleSince !== null) this.report(run, { kind: 'recovered' });
    run.troubleSince = null;
    run.pollRetryMs = FIRST_RETRY_MS;
  }

  // The browser went on- or offline: a request under way may hang on a link
  // that is gone, and a pause may wait for a link that is back. Both are
  // started again at once.
  retryNow(run) {
    if (!run || !run.started) return;
    for (const abort of run.requests) abort.abort(RETRY);
    run.pollRetryMs = FIRST_RETRY_MS;
    if (run.sends[0]) run.sends[0].retryMs = FIRST_RETRY_MS;
    if (run.sendTimer !== null) {
      this.clearTimer(run.sendTimer);
      run.sendTimer = null;
      this.sendNext(run);
    }
    if (run.pollTimer !== null) {
      this.clearTimer(run.pollTimer);
      run.pollTimer = null;
      this.listen(run);
    }
  }

  // --- Streams --------------------------------------------------------------

  async stream(run) {
    if (run !== this.run || !run.started || run.pollBusy || run.closed
      || run.pollTimer !== null) return;
    run.pollBusy = true;
    const abort = new AbortController();
    run.requests.add(abort);
    const outcome = await readStream({ fetchFn: this.fetchFn,
      url: liveStreamUrl(run.api, run.cid, run.ack), abort, firstByteMs: FIRST_BYTE_MS,
      silenceMs: STREAM_SILENCE_MS, now: this.now, setTimer: this.setTimer,
      clearTimer: this.clearTimer, onFrames: (taken) => this.streamed(run, taken) });
    run.requests.delete(abort);
    run.pollBusy = false;
    if (run !== this.run) return;
    if (outcome.kind === 'noFirstByte') {
      this.streams = false;
      this.report(run, { kind: 'streamHeldBack' });
      this.listen(run);
    } else if (outcome.kind === 'answer') {
      if (outcome.status === 404 && outcome.body === 'unknown\n') this.unknown(run);
      else if (outcome.status === 400) this.ackRefused(run, outcome.body);
      else this.troubled(run, `HTTP status ${outcome.status}`);
    } else if (outcome.kind === 'ended') {
      // Without its end: a newer stream or poll of this CID took its place
      // (a pause first when that came at once: the page open twice), or
      // the service cut it. Whatever it wrote and the page did not take
      // comes again on the next, which starts after what the page took.
      if (outcome.sawEnd) return;
      if (outcome.lastedMs < QUICK_EMPTY_MS) this.schedulePoll(run, QUICK_EMPTY_MS);
      else this.listen(run);
    } else if (outcome.retry) {
      this.listen(run);
    } else {
      this.troubled(run, outcome.detail);
    }
  }

  // Events as they come, each once: those a stream repeats (written before
  // a reconnect, not yet taken by the page) are passed over.
  streamed(run, taken) {
    if (run !== this.run) return;
    this.recovered(run);
    const events = taken.events.filter((event) => event.number > run.delivered);
    if (events.length > 0) run.delivered = events.at(-1).number;
    if (taken.ended) run.closed = true;
    if (events.length === 0 && !taken.ended && taken.malformed === 0) return;
    this.report(run, { kind: 'poll', at: this.now(), events, malformed: taken.malformed,
      closed: taken.ended, highest: run.delivered });
  }

  // One acknowledgement at a time, at most one every ACK_EVERY_MS; one that
  // fails is carried by the next, or by the next stream's number.
  async sendAck(run) {
    if (run !== this.run || run.ackBusy || run.ackTimer !== null || run.ack <= run.ackSent
      || run.closed) return;
    const since = run.lastAckAt === null ? ACK_EVERY_MS : this.now() - run.lastAckAt;
    if (since < ACK_EVERY_MS) {
      run.ackTimer = this.setTimer(() => {
        run.ackTimer = null;
        this.sendAck(run);
      }, ACK_EVERY_MS - since);
      return;
    }
    run.ackBusy = true;
    run.lastAckAt = this.now();
    const upTo = run.ack;
    const result = await this.request(run, 'ack', liveAckUrl(run.api, run.cid, upTo), REQUEST_MS);
    run.ackBusy = false;
    if (run !== this.run) return;
    if (!result.failed && result.status === 200) run.ackSent = Math.max(run.ackSent, upTo);
    this.sendAck(run);
  }

  // --- Sends ----------------------------------------------------------------

  // A password is reported as not sent without the password itself: the
  // page has no use for it, and a report may end up wherever the page puts
  // what it was told. `reason` says why, in words for the visitor.
  reportNotSent(run, item, reason) {
    const { cmd, id, nick, text } = item;
    this.post({ cid: run?.cid ?? this.lastCid, kind: 'notSent', what: cmd, id, reason,
      ...(cmd === 'pass' ? {} : { nick, text }) });
  }

  enqueue(message) {
    const run = this.run;
    if (!run) {
      this.reportNotSent(null, message, 'the connection to the hub has ended');
      return;
    }
    run.sends.push({ ...message, firstTry: null, retryMs: FIRST_RETRY_MS });
    this.sendNext(run);
  }

  sendUrl(run, item) {
    if (item.cmd === 'say') return liveSayUrl(run.api, run.cid, item.number, item.text);
    if (item.cmd === 'pm') return livePmUrl(run.api, run.cid, item.number, item.nick, item.text);
    return livePassUrl(run.api, run.cid, item.number, item.password);
  }

  // One send at a time, in the order of their numbers: the service refuses a
  // number below one it has seen, so a later send must not pass an earlier
  // one that is being repeated.
  async sendNext(run) {
    if (run !== this.run || !run.started || run.sendBusy || run.sendTimer !== null) return;
    const item = run.sends[0];
    if (!item) return;
    if (item.firstTry === null) item.firstTry = this.now();
    run.sendBusy = true;
    const result = await this.request(run, item.cmd, this.sendUrl(run, item), REQUEST_MS);
    run.sendBusy = false;
    if (run !== this.run) return;
    if (result.retry) {
      this.sendNext(run);
      return;
    }
    const answer = sendAnswer(result, item.number);
    if (answer === 'unknown') {
      this.unknown(run);
      return;
    }
    if (answer === 'failed') {
      // Repeated under its number until the service answers. A service out
      // of reach ends the run first (lost, after the hub time-out), and the
      // owner sends the text again under its next web user; one that answers
      // polls but never this send has it given up after twice that.
      if (this.now() - item.firstTry > 2 * run.hubTimeout) {
        run.sends.shift();
        this.reportNotSent(run, item, 'the service did not answer');
      } else {
        const wait = item.retryMs;
        item.retryMs = Math.min(item.retryMs * 2, run.timings.maxRetry);
        this.sendTroubled(run, result.detail ?? `HTTP status ${result.status}`, wait);
        run.sendTimer = this.setTimer(() => {
          run.sendTimer = null;
          this.sendNext(run);
        }, wait);
        return;
      }
    } else {
      run.sends.shift();
      this.recovered(run);
      if (answer === 'sent' || answer === 'done') this.report(run, { kind: 'sent', what: item.cmd, id: item.id });
      else if (answer === 'refused') this.reportNotSent(run, item, 'the service refused it');
      else this.reportNotSent(run, item, `the service could not read it (${result.body.slice(4).trim()})`);
    }
    this.sendNext(run);
  }

  // --- Requests -------------------------------------------------------------

  // { status, body } or { failed: true, detail }. A request not answered
  // within `timeoutMs` is given up; `run` (null for a leave) owns it, so
  // that ending the run abandons it.
  async request(run, what, url, timeoutMs) {
    const abort = new AbortController();
    const started = this.now();
    let hung = false;
    const timer = this.setTimer(() => {
      hung = true;
      abort.abort();
    }, timeoutMs);
    run?.requests.add(abort);
    try {
      const response = await this.fetchFn(url, { cache: 'no-store', signal: abort.signal });
      return { status: response.status, body: await response.text() };
    } catch (error) {
      if (abort.signal.reason === RETRY) return { failed: true, retry: true };
      if (hung && run) this.report(run, { kind: 'gaveUp', what, afterMs: this.now() - started });
      return { failed: true, detail: hung ? `no answer within ${Math.round(timeoutMs / 1000)} s` : detailOf(error) };
    } finally {
      this.clearTimer(timer);
      run?.requests.delete(abort);
    }
  }
}
