// One web user's conversation with the service: the join request, the polls
// and the texts to send, one request at a time so that the events of the
// replies arrive in the order the service handed them out. It runs inside the
// polling worker (see pollWorker.js), or on the page itself where workers are
// unavailable; it talks to its owner only through `post` and `handle`.
import { joinUrl, passUrl, pmUrl, pollUrl, sayUrl } from './api.js';
import { parsePollBody } from './pollBody.js';

// Often enough to feel live.
export const ACTIVE_POLL_MS = 500;
// A hidden page needs nothing fast; the hub time-out bounds it further.
export const HIDDEN_POLL_MS = 2000;
const FIRST_RETRY_MS = 500;
const MAX_RETRY_MS = 8000;

// The waits of a session for a hub time-out of `hubTimeoutMs`. The service
// drops a web user that has not asked for longer than the time-out, so no
// wait may come near it: a third of it leaves room for two requests that
// fail or take long.
export function pollTimings(hubTimeoutMs) {
  const third = Math.max(100, Math.floor(hubTimeoutMs / 3));
  return {
    active: Math.min(ACTIVE_POLL_MS, third),
    hidden: Math.min(HIDDEN_POLL_MS, third),
    maxRetry: Math.min(MAX_RETRY_MS, third),
    // A request the service has not answered by then is given up and retried.
    requestTimeout: Math.max(10000, third),
  };
}

export class Session {
  // post(message) reports to the owner; the clock, timers and fetch are
  // passed in so that the same code runs in a worker, a page or a test.
  constructor(post, { fetchFn = globalThis.fetch.bind(globalThis), now = () => Date.now(),
    setTimer = (f, ms) => setTimeout(f, ms), clearTimer = (t) => clearTimeout(t) } = {}) {
    // Every report names its web user, so that the owner can tell a late
    // report of an earlier join from one of the current join.
    this.post = (message) => post({ cid: this.cid, ...message });
    this.fetchFn = fetchFn;
    this.now = now;
    this.setTimer = setTimer;
    this.clearTimer = clearTimer;
    this.active = false;
  }

  handle(message) {
    switch (message.cmd) {
      case 'join': this.join(message); break;
      case 'say': this.enqueue({ what: 'say', text: message.text, id: message.id }); break;
      case 'pm': this.enqueue({ what: 'pm', nick: message.nick, text: message.text, id: message.id }); break;
      case 'pass': this.enqueue({ what: 'pass', password: message.password }); break;
      case 'hidden': this.setHidden(message.hidden); break;
      case 'leave': this.stop(); break;
      default: break;
    }
  }

  async join({ api, cid, nick, hubTimeout, hidden = false }) {
    this.stop();
    Object.assign(this, { api, cid, hidden, timings: pollTimings(hubTimeout), hubTimeout });
    this.active = true;
    this.outbox = [];
    this.inFlight = false;
    this.timer = null;
    this.troubleSince = null;
    this.retryMs = FIRST_RETRY_MS;
    const generation = (this.generation = (this.generation ?? 0) + 1);
    let body;
    try {
      body = await this.request(joinUrl(api, cid, nick));
    } catch (error) {
      // The service answers a join it refuses (a nick holding "|" or "$")
      // with no reply at all, which looks the same as a service that is down.
      if (generation === this.generation) {
        this.active = false;
        this.post({ kind: 'joinFailed', detail: String(error?.message ?? error) });
      }
      return;
    }
    if (generation !== this.generation) return;
    if (!body.startsWith('0||')) {
      this.active = false;
      this.post({ kind: 'joinFailed', detail: 'The service gave an answer that is not from the chat API.' });
      return;
    }
    this.post({ kind: 'joined', cid });
    this.schedule(this.timings.active);
  }

  // Coming back to the page polls at once, so that what piled up shows now.
  setHidden(hidden) {
    const wasHidden = this.hidden;
    this.hidden = hidden;
    if (wasHidden && !hidden && this.active && !this.inFlight && this.troubleSince === null) {
      this.schedule(0);
    }
  }

  // Texts still waiting when the session ends are reported, never dropped
  // silently.
  dropOutbox(reason) {
    for (const item of this.outbox ?? []) this.reportNotSent(item, reason);
    this.outbox = [];
  }

  // A password is reported as not sent without the password itself: the
  // page has no use for it, and a report may end up wherever the page puts
  // what it was told.
  // `reason` says why, in words for the visitor.
  reportNotSent(item, reason) {
    this.post({ kind: 'notSent', ...(item.what === 'pass' ? { what: 'pass' } : item), reason });
  }

  stop() {
    this.active = false;
    this.generation = (this.generation ?? 0) + 1;
    if (this.timer !== null && this.timer !== undefined) this.clearTimer(this.timer);
    this.timer = null;
  }

  enqueue(item) {
    if (!this.active) {
      this.reportNotSent(item, 'the connection to the hub has ended');
      return;
    }
    this.outbox.push(item);
    // A text goes out now rather than at the next poll; its reply is a poll.
    if (!this.inFlight && this.troubleSince === null) this.schedule(0);
  }

  schedule(ms) {
    if (this.timer !== null) this.clearTimer(this.timer);
    const generation = this.generation;
    this.timer = this.setTimer(() => {
      this.timer = null;
      if (generation === this.generation) this.step();
    }, ms);
  }

  async step() {
    if (!this.active || this.inFlight) return;
    const item = this.troubleSince === null ? this.outbox.shift() : undefined;
    let url = pollUrl(this.api, this.cid);
    if (item?.what === 'say') url = sayUrl(this.api, this.cid, item.text);
    if (item?.what === 'pm') url = pmUrl(this.api, this.cid, item.nick, item.text);
    if (item?.what === 'pass') url = passUrl(this.api, this.cid, item.password);
    const generation = this.generation;
    this.inFlight = true;
    let body;
    try {
      body = await this.request(url);
    } catch (error) {
      this.inFlight = false;
      if (generation !== this.generation) return;
      // Not sent again: the service may have acted on it before the reply
      // was lost, and a chat line posted twice is worse than one reported.
      if (item) this.reportNotSent(item, `the request failed (${String(error?.message ?? error)})`);
      this.troubled(String(error?.message ?? error));
      return;
    }
    this.inFlight = false;
    if (generation !== this.generation) return;
    const poll = parsePollBody(body);
    if (!poll.headOk) {
      this.troubled('The service gave an answer that is not a poll reply.');
      return;
    }
    if (this.troubleSince !== null) this.post({ kind: 'recovered' });
    this.troubleSince = null;
    this.retryMs = FIRST_RETRY_MS;
    // The service took the text: a private message is on its way (hubs do
    // not echo those), a chat line waits for the hub's echo.
    if (item && item.what !== 'pass') this.post({ kind: 'sent', what: item.what, id: item.id });
    this.post({ kind: 'poll', at: this.now(), events: poll.events, malformed: poll.malformed,
      closed: poll.closed });
    if (poll.closed) {
      // The hub connection is over and stays so; the service forgets the
      // web user once the polls stop.
      this.stop();
      this.dropOutbox('the hub closed the connection');
      return;
    }
    if (this.outbox.length > 0) this.schedule(0);
    else this.schedule(this.hidden ? this.timings.hidden : this.timings.active);
  }

  // A failed request: wait longer each time, up to the limit the time-out
  // allows. Once the service has not been reached for longer than the hub
  // time-out it has dropped this web user, and polling on cannot help.
  troubled(detail) {
    const now = this.now();
    if (this.troubleSince === null) this.troubleSince = now;
    if (now - this.troubleSince > this.hubTimeout) {
      this.stop();
      this.post({ kind: 'lost', detail });
      this.dropOutbox('the service could not be reached');
      return;
    }
    const wait = this.retryMs;
    this.retryMs = Math.min(this.retryMs * 2, this.timings.maxRetry);
    this.post({ kind: 'trouble', detail, retryInMs: wait });
    this.schedule(wait);
  }

  async request(url) {
    const abort = new AbortController();
    const timer = this.setTimer(() => abort.abort(), this.timings.requestTimeout);
    try {
      const response = await this.fetchFn(url, { cache: 'no-store', signal: abort.signal });
      if (!response.ok) throw new Error(`HTTP status ${response.status}`);
      return await response.text();
    } finally {
      this.clearTimer(timer);
    }
  }
}
