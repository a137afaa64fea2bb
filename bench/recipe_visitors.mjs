// Idle visitors of the chat page as the recipe's nginx sees them, for
// bench/recipe_idle.sh: each visitor a browser of its own (an HTTP/2
// connection over TLS from a loopback address of its own), which joins once
// and then either polls the old way, every 500 ms, or keeps a live poll out,
// as the page does now. They never say anything. Ten times a second the
// counters go to the status file (written whole, then renamed), which the
// script reads around each measurement window.
//
// Usage: node recipe_visitors.mjs --origin URL --ca FILE --kind poll|live
//          --visitors N --address A.B --prefix P --status FILE [--wait MS]
import fs from 'node:fs';
import http2 from 'node:http2';

const options = { wait: '45000', period: '500' };
for (let i = 2; i + 1 < process.argv.length; i += 2) {
  options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
}
for (const name of ['origin', 'ca', 'kind', 'visitors', 'address', 'prefix', 'status']) {
  if (options[name] === undefined) {
    console.error(`recipe_visitors: --${name} is missing`);
    process.exit(2);
  }
}
const ca = fs.readFileSync(options.ca);
const visitors = Number(options.visitors);
const waitMs = Number(options.wait);
const periodMs = Number(options.period);
const live = options.kind === 'live';
// Joins under way at once: a crowd arriving, not all in one instant.
const joinsAtOnce = 50;

const counters = { joined: 0, answered: 0, requests: 0, failures: 0, events: 0, firstFailure: '' };
let lastEventAt = Date.now();

function noteFailure(what) {
  counters.failures += 1;
  if (!counters.firstFailure) counters.firstFailure = what.replace(/\s+/g, ' ').slice(0, 120);
}

function writeStatus() {
  const lines = Object.entries(counters).map(([key, value]) => `${key} ${value}`);
  lines.push(`quiet_ms ${Date.now() - lastEventAt}`);
  lines.push(`at_ms ${Date.now()}`);
  fs.writeFileSync(`${options.status}.new`, `${lines.join('\n')}\n`);
  fs.renameSync(`${options.status}.new`, options.status);
}
setInterval(writeStatus, 100);

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// One visitor's browser: its HTTP/2 connection, made again when it breaks.
class Browser {
  constructor(index) {
    this.address = `${options.address}.${Math.floor(index / 250)}.${(index % 250) + 1}`;
    this.session = null;
  }

  connect() {
    if (this.session && !this.session.closed && !this.session.destroyed) return this.session;
    this.session = http2.connect(options.origin, { ca, localAddress: this.address });
    this.session.on('error', () => {});
    return this.session;
  }

  // The status and body of GET path; a status of 0 when the request failed.
  get(path) {
    counters.requests += 1;
    return new Promise((resolve) => {
      let request;
      try {
        request = this.connect().request({ ':path': path });
      } catch (error) {
        resolve({ status: 0, body: String(error) });
        return;
      }
      let status = 0;
      let body = '';
      request.setEncoding('utf8');
      request.on('response', (headers) => {
        status = headers[':status'];
      });
      request.on('data', (chunk) => {
        body += chunk;
      });
      request.on('end', () => resolve({ status, body }));
      request.on('error', (error) => resolve({ status: 0, body: String(error) }));
    });
  }
}

// Event lines of a reply: every line but the first ("0||" or "live|N").
function eventCount(body) {
  const lines = body.split('\n').filter((line) => line.length > 0);
  return Math.max(0, lines.length - 1);
}

function noteEvents(count) {
  if (count === 0) return;
  counters.events += count;
  lastEventAt = Date.now();
}

async function join(browser, cid, nick) {
  for (;;) {
    const reply = await browser.get(`/${cid}/join/${nick}`);
    if (reply.status === 200 && reply.body.startsWith('0||')) return;
    noteFailure(`join ${reply.status} ${reply.body}`);
    await sleep(1000);
  }
}

// The old page: a poll every 500 ms.
async function pollEvery(browser, cid) {
  let answered = false;
  for (;;) {
    const started = Date.now();
    const reply = await browser.get(`/${cid}`);
    if (reply.status === 200 && reply.body.startsWith('0||')) {
      noteEvents(eventCount(reply.body));
      if (!answered) {
        answered = true;
        counters.answered += 1;
      }
    } else {
      noteFailure(`poll ${reply.status} ${reply.body}`);
    }
    await sleep(Math.max(0, periodMs - (Date.now() - started)));
  }
}

// The live page: one poll out at a time, acknowledging what came. Until a
// poll runs to its wait, each asks a wait drawn at random, so that the
// visitors' polls end spread over the wait, as for pages opened at
// different times.
async function holdPolls(browser, cid) {
  let ack = 0;
  let spreading = true;
  let answered = false;
  for (;;) {
    const wait = spreading ? 1 + Math.floor(Math.random() * waitMs) : waitMs;
    const reply = await browser.get(`/live/${cid}/poll?ack=${ack}&wait=${wait}`);
    const head = /^live\|(\d+)\n/.exec(reply.body);
    if (reply.status !== 200 || !head) {
      noteFailure(`live poll ${reply.status} ${reply.body}`);
      await sleep(1000);
      continue;
    }
    // The number of the last event received, never L itself.
    const lines = reply.body.split('\n');
    for (let i = lines.length - 1; i > 0; --i) {
      const number = /^(\d+)\|/.exec(lines[i]);
      if (number) {
        ack = Number(number[1]);
        break;
      }
    }
    const events = eventCount(reply.body);
    noteEvents(events);
    if (events === 0) spreading = false;
    if (!answered) {
      answered = true;
      counters.answered += 1;
    }
  }
}

// Joins, then keeps polling in the background.
async function visit(index) {
  const browser = new Browser(index);
  const cid = `${options.prefix}${index}x${Math.floor(Math.random() * 1e9)}`;
  await join(browser, cid, `${options.prefix}${index}`);
  counters.joined += 1;
  if (live) {
    holdPolls(browser, cid);
  } else {
    pollEvery(browser, cid);
  }
}

let next = 0;
async function joiner() {
  while (next < visitors) await visit(next++);
}
for (let i = 0; i < joinsAtOnce; ++i) joiner();
