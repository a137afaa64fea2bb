// The conversations of the page: the main chat and one private conversation
// per peer, each a tab with its own log and unread count. Tabs of peers live
// until the visitor closes them (or, past MAX_PRIVATE, until a newer one
// needs the room); they outlast a rejoin.
//
// The tabs sit in one row that scrolls sideways, so that any number of them
// keeps the message input in view, and the tab list holds tabs only: the
// buttons that close a conversation stand beside it (a close button inside
// each tab would be a control the tab pattern does not allow, and screen
// readers would not reach it). Arrow keys, Home and End move between tabs;
// Delete closes a private one.
import { ChatLog } from './chatLog.js';

export const MAIN = '';
// A hub (or a spam bot on it) may open conversations without end; each
// keeps up to a thousand lines.
export const MAX_PRIVATE = 100;

let serial = 0;

export class Conversations {
  // onSelect(peer) when the visitor chooses a conversation; onClosed(peer,
  // why) when one is closed to make room for a newer one.
  // `jump` is the "new messages" cue: shown while the reader has scrolled up
  // in the conversation in view and a line came, it takes them to the latest.
  constructor({ tabs, panels, close, closeAll, jump }, { onSelect, onClosed = () => {} }) {
    Object.assign(this, { tabsElement: tabs, panelsElement: panels, closeButton: close,
      closeAllButton: closeAll, jump, onSelect, onClosed });
    jump.addEventListener('click', () => {
      const c = this.byPeer.get(this.current);
      c.log.following = true;
      c.log.scrollToEnd();
      jump.hidden = true;
      c.panel.focus();
    });
    this.byPeer = new Map(); // peer nick ('' for the main chat) -> conversation, oldest first
    this.current = MAIN;
    this.looking = true; // whether the page is in view
    tabs.addEventListener('keydown', (event) => this.onKey(event));
    close.addEventListener('click', () => this.close(this.current));
    closeAll.addEventListener('click', () => this.closeAll());
    this.open(MAIN);
    this.select(MAIN, false);
  }

  get(peer) {
    return this.byPeer.get(peer);
  }

  get peers() {
    return [...this.byPeer.keys()];
  }

  // The conversation with `peer`, made when there is none; not selected.
  open(peer) {
    const existing = this.byPeer.get(peer);
    if (existing) return existing;
    if (peer !== MAIN && this.byPeer.size > MAX_PRIVATE) this.makeRoom();
    const doc = this.tabsElement.ownerDocument;
    const id = `conversation-${++serial}`;
    const button = doc.createElement('button');
    button.type = 'button';
    button.className = 'tab';
    button.id = `${id}-tab`;
    button.setAttribute('role', 'tab');
    button.setAttribute('aria-controls', id);
    button.dataset.peer = peer;
    const label = doc.createElement('bdi');
    label.className = 'tab-label';
    label.textContent = peer === MAIN ? 'Main chat' : peer;
    if (peer !== MAIN) button.title = `Private conversation with ${peer}`;
    const badge = doc.createElement('span');
    badge.className = 'badge';
    badge.hidden = true;
    button.append(label, badge);
    button.addEventListener('click', () => this.select(peer));
    const panel = doc.createElement('div');
    panel.id = id;
    panel.className = 'chat-log';
    panel.setAttribute('role', 'tabpanel');
    panel.setAttribute('aria-labelledby', button.id);
    panel.tabIndex = 0;
    panel.hidden = true;
    const live = doc.createElement('div');
    live.setAttribute('role', 'log');
    live.setAttribute('aria-labelledby', button.id);
    const list = doc.createElement('ol');
    list.className = 'log lines';
    live.append(list);
    panel.append(live);
    this.tabsElement.append(button);
    this.panelsElement.append(panel);
    const onFollow = (following) => {
      if (following && this.current === peer) this.jump.hidden = true;
    };
    const conversation = { peer, button, badge, panel, log: new ChatLog(list, { scroller: panel, onFollow }),
      unread: 0, lastActive: Date.now() };
    this.byPeer.set(peer, conversation);
    this.showButtons();
    return conversation;
  }

  // The private conversation least recently active goes, never the one in view.
  makeRoom() {
    let oldest = null;
    for (const c of this.byPeer.values()) {
      if (c.peer === MAIN || c.peer === this.current) continue;
      if (!oldest || c.lastActive < oldest.lastActive) oldest = c;
    }
    if (!oldest) return;
    this.close(oldest.peer);
    this.onClosed(oldest.peer);
  }

  // onSelect is told unless `notify` is false (the first selection, made
  // while the owner is still being built).
  select(peer, notify = true) {
    if (!this.byPeer.has(peer)) return;
    const before = this.byPeer.get(this.current);
    if (before && this.current !== peer) before.log.dropMarker();
    this.current = peer;
    this.jump.hidden = true;
    for (const c of this.byPeer.values()) {
      const chosen = c.peer === peer;
      c.button.setAttribute('aria-selected', String(chosen));
      c.button.tabIndex = chosen ? 0 : -1;
      c.panel.hidden = !chosen;
      if (chosen) {
        c.unread = 0;
        this.showUnread(c);
        c.log.shown();
        c.button.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      }
    }
    this.showButtons();
    if (notify) this.onSelect(peer);
  }

  // The page went out of view or came back: lines that arrive while nobody
  // looks get the "new messages" line before them.
  setLooking(looking) {
    if (!looking) this.byPeer.get(this.current)?.log.dropMarker();
    this.looking = looking;
  }

  // By a step (-1, +1) from the current tab, wrapping round.
  selectBy(step) {
    const peers = this.peers;
    const at = peers.indexOf(this.current);
    this.select(peers[(at + step + peers.length) % peers.length]);
  }

  onKey(event) {
    const peer = event.target.dataset?.peer;
    if (peer === undefined || event.altKey || event.ctrlKey || event.metaKey) return;
    const peers = this.peers;
    const at = peers.indexOf(peer);
    const moves = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: peers.length - 1 };
    if (event.key === 'Delete' && peer !== MAIN) {
      event.preventDefault();
      this.close(peer);
      this.byPeer.get(this.current).button.focus();
      return;
    }
    if (!(event.key in moves)) return;
    event.preventDefault();
    const next = peers[(moves[event.key] + peers.length) % peers.length];
    this.select(next, false);
    this.byPeer.get(next).button.focus();
  }

  close(peer) {
    const c = this.byPeer.get(peer);
    if (!c || peer === MAIN) return;
    c.button.remove();
    c.panel.remove();
    this.byPeer.delete(peer);
    if (this.current === peer) this.select(MAIN);
    this.showButtons();
  }

  closeAll() {
    for (const peer of this.peers) if (peer !== MAIN) this.close(peer);
    this.select(MAIN);
  }

  showButtons() {
    this.closeButton.hidden = this.current === MAIN;
    if (this.current !== MAIN) this.closeButton.setAttribute('aria-label', `Close the conversation with ${this.current}`);
    this.closeAllButton.hidden = this.byPeer.size <= 1;
  }

  // Adds a line to a conversation; lines of a conversation not in view count
  // as unread on its tab. Gives back the line's record (see ChatLog.add).
  add(peer, line) {
    const c = this.open(peer);
    c.lastActive = Date.now();
    if (!line.own && (peer !== this.current || !this.looking)) c.log.noteUnseen();
    const record = c.log.add(line);
    // The visitor's own lines (a "/msg NICK ..." typed in the main chat) are
    // never news to them.
    if (peer !== this.current && !line.own) {
      c.unread++;
      this.showUnread(c);
    }
    if (peer === this.current && !line.own) this.cueIfBehind(c);
    return record;
  }

  // A line came to the conversation in view while its reader has scrolled
  // up: the cue says so rather than the log moving under their eyes.
  cueIfBehind(c) {
    if (!c.log.following) this.jump.hidden = false;
  }

  showUnread(c) {
    c.badge.hidden = c.unread === 0;
    c.badge.textContent = c.unread === 0 ? '' : String(c.unread);
    // The name starts with what the tab shows ("NICK 2"), as a spoken
    // command names it.
    const name = c.button.firstChild.textContent;
    if (c.unread === 0) c.button.removeAttribute('aria-label');
    else c.button.setAttribute('aria-label', `${name} ${c.unread} unread`);
  }
}
