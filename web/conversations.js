// The conversations of the page: the main chat and one private conversation
// per peer, each a tab with its own log and unread count. Tabs of peers live
// until the visitor closes them; they outlast a rejoin.
import { ChatLog } from './chatLog.js';

export const MAIN = '';

export class Conversations {
  constructor(tabsElement, panelsElement, onSelect) {
    this.tabsElement = tabsElement;
    this.panelsElement = panelsElement;
    this.onSelect = onSelect;
    this.byPeer = new Map(); // peer nick ('' for the main chat) -> conversation
    this.current = MAIN;
    this.open(MAIN);
    this.select(MAIN, false);
  }

  get(peer) {
    return this.byPeer.get(peer);
  }

  // The conversation with `peer`, made when there is none; not selected.
  open(peer) {
    const existing = this.byPeer.get(peer);
    if (existing) return existing;
    const doc = this.tabsElement.ownerDocument;
    const id = `conversation-${this.byPeer.size}-${Date.now().toString(36)}`;
    const tab = doc.createElement('div');
    tab.className = 'tab';
    const button = doc.createElement('button');
    button.type = 'button';
    button.id = `${id}-tab`;
    button.setAttribute('role', 'tab');
    button.setAttribute('aria-controls', id);
    button.dataset.peer = peer;
    const label = doc.createElement('span');
    label.textContent = peer === MAIN ? 'Main chat' : peer;
    const badge = doc.createElement('span');
    badge.className = 'badge';
    badge.hidden = true;
    button.append(label, badge);
    button.addEventListener('click', () => this.select(peer));
    tab.append(button);
    if (peer !== MAIN) {
      const close = doc.createElement('button');
      close.type = 'button';
      close.className = 'close';
      close.textContent = '×';
      close.setAttribute('aria-label', `Close the conversation with ${peer}`);
      close.addEventListener('click', () => this.close(peer));
      tab.append(close);
    }
    const panel = doc.createElement('ol');
    panel.id = id;
    panel.className = 'log chat-log';
    panel.setAttribute('role', 'log');
    panel.setAttribute('aria-labelledby', button.id);
    panel.tabIndex = 0;
    panel.hidden = true;
    this.tabsElement.append(tab);
    this.panelsElement.append(panel);
    const conversation = { peer, tab, button, badge, panel, log: new ChatLog(panel), unread: 0 };
    this.byPeer.set(peer, conversation);
    return conversation;
  }

  // onSelect is told unless `notify` is false (the first selection, made
  // while the owner is still being built).
  select(peer, notify = true) {
    if (!this.byPeer.has(peer)) return;
    this.current = peer;
    for (const c of this.byPeer.values()) {
      const chosen = c.peer === peer;
      c.button.setAttribute('aria-selected', String(chosen));
      c.button.tabIndex = 0;
      c.panel.hidden = !chosen;
      if (chosen) {
        c.unread = 0;
        this.showUnread(c);
        c.log.shown();
      }
    }
    if (notify) this.onSelect(peer);
  }

  close(peer) {
    const c = this.byPeer.get(peer);
    if (!c || peer === MAIN) return;
    c.tab.remove();
    c.panel.remove();
    this.byPeer.delete(peer);
    if (this.current === peer) this.select(MAIN);
  }

  // Adds a line to a conversation; lines of a conversation not in view count
  // as unread on its tab.
  add(peer, line) {
    const c = this.open(peer);
    const element = c.log.add(line);
    if (peer !== this.current) {
      c.unread++;
      this.showUnread(c);
    }
    return element;
  }

  showUnread(c) {
    c.badge.hidden = c.unread === 0;
    c.badge.textContent = c.unread === 0 ? '' : String(c.unread);
    c.button.setAttribute('aria-label', c.unread === 0 ? c.button.firstChild.textContent
      : `${c.button.firstChild.textContent}, ${c.unread} unread`);
  }
}
