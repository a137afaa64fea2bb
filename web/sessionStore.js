// The web user a tab had, kept in the tab's sessionStorage so that a reload
// (F5, a phone that discards a background tab, a laptop that wakes) resumes
// it: its CID, nick, the numbers of the live routes and what the page showed
// (see chatSnapshot.js). sessionStorage belongs to the tab and ends with it;
// localStorage (the alternative) is shared by every tab of the origin, and
// two tabs would take one web user for theirs. Written by the page while it
// is open, read once when it starts, cleared when the web user ends.
//
// A tab that the browser duplicates gets a copy of the storage, and with it
// the CID of a web user that the first tab still polls for: TabClaims asks
// the other tabs of the origin before a resume, and the copy starts afresh.

const KEY = 'tolvane.session';
const VERSION = 1;
const CHANNEL = 'tolvane.tabs';
// How long a starting page waits for another tab to say that a web user is
// its own: tabs of the origin answer within milliseconds.
const CLAIM_WAIT_MS = 150;

function storage() {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null; // storage refused (a sandboxed frame, a browser setting)
  }
}

// The kept record, or null when there is none or it is not one this page wrote.
export function loadSession() {
  try {
    const record = JSON.parse(storage()?.getItem(KEY) ?? 'null');
    if (record?.v !== VERSION || typeof record.cid !== 'string' || record.cid === ''
      || typeof record.nick !== 'string' || !Number.isSafeInteger(record.ack)) return null;
    return record;
  } catch {
    return null;
  }
}

// Keeps `record`. When the storage has no room for what the page showed,
// the web user is kept without it (`view` null): the page then joins afresh
// on a reload rather than show a chat and a user list that are not whole.
// False when nothing could be kept.
export function saveSession(record) {
  const store = storage();
  if (!store) return false;
  for (const attempt of [record, { ...record, view: null }]) {
    try {
      store.setItem(KEY, JSON.stringify({ v: VERSION, ...attempt }));
      return true;
    } catch {
      // over the quota: try the smaller record
    }
  }
  return false;
}

export function clearSession() {
  try {
    storage()?.removeItem(KEY);
  } catch {
    // nothing kept, nothing to clear
  }
}

// The web users of every tab of this browser, in localStorage (shared by
// the origin's tabs, and kept after a tab closes, unlike the record above):
// { api, cid, nick, at } each, newest last, so that a new tab joining under
// a nick can end the web user that a tab closed without Leave still holds at
// the service (and, through it, at the hub, until hubtimeout). Only a CID is
// kept, no chat. The tab that holds it is asked first (TabClaims).
const BROWSER_KEY = 'tolvane.webUsers';
const MAX_BROWSER_USERS = 16;
const BROWSER_USER_DAYS = 2;

function browserStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function loadBrowserUsers() {
  try {
    const list = JSON.parse(browserStorage()?.getItem(BROWSER_KEY) ?? '[]');
    const since = Date.now() - BROWSER_USER_DAYS * 86400000;
    return Array.isArray(list) ? list.filter((entry) => typeof entry?.cid === 'string'
      && typeof entry.nick === 'string' && typeof entry.api === 'string' && entry.at > since) : [];
  } catch {
    return [];
  }
}

function saveBrowserUsers(list) {
  try {
    browserStorage()?.setItem(BROWSER_KEY, JSON.stringify(list.slice(-MAX_BROWSER_USERS)));
  } catch {
    // nothing kept: a new tab then waits for the hub, as before
  }
}

export function rememberBrowserUser(api, cid, nick) {
  const list = loadBrowserUsers().filter((entry) => entry.cid !== cid);
  list.push({ api, cid, nick, at: Date.now() });
  saveBrowserUsers(list);
}

export function forgetBrowserUser(cid) {
  const list = loadBrowserUsers();
  const kept = list.filter((entry) => entry.cid !== cid);
  if (kept.length !== list.length) saveBrowserUsers(kept);
}

// The CIDs this browser's tabs held under `nick` (in any letter case, as
// hubs compare nicks) at the service `api`.
export function browserUsersNamed(api, nick) {
  const lower = nick.toLowerCase();
  return loadBrowserUsers().filter((entry) => entry.api === api && entry.nick.toLowerCase() === lower)
    .map((entry) => entry.cid);
}

// The other tabs of this origin are asked whether a CID is theirs, and this
// tab answers for its own.
export class TabClaims {
  constructor(win = globalThis) {
    this.cid = '';
    this.answering = true;
    this.channel = typeof win.BroadcastChannel === 'function' ? new win.BroadcastChannel(CHANNEL) : null;
    this.waiting = null;
    if (!this.channel) return;
    this.channel.onmessage = ({ data }) => {
      if (data?.ask && data.ask === this.cid && this.answering) this.channel.postMessage({ have: data.ask });
      if (data?.have && this.waiting?.cid === data.have) this.waiting.resolve(true);
    };
    // A page on its way out (a reload) no longer holds its web user: the
    // page that replaces it does.
    win.addEventListener?.('pagehide', () => { this.answering = false; });
    win.addEventListener?.('pageshow', () => { this.answering = true; });
  }

  hold(cid) {
    this.cid = cid;
  }

  // True when another open tab says the web user `cid` is its own.
  heldElsewhere(cid) {
    if (!this.channel) return Promise.resolve(false);
    return new Promise((resolve) => {
      const timer = setTimeout(() => finish(false), CLAIM_WAIT_MS);
      const finish = (held) => {
        clearTimeout(timer);
        this.waiting = null;
        resolve(held);
      };
      this.waiting = { cid, resolve: finish };
      this.channel.postMessage({ ask: cid });
    });
  }
}
