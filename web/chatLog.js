// One scrolling list of lines: the main chat, a private conversation or the
// hub log. Keeps to the newest lines while the reader is at the bottom and
// stays put while they have scrolled up to read. Owned by the page for as
// long as the conversation's tab exists.
import { appendRichText } from './richText.js';

const MAX_LINES = 1000;
// Closer to the bottom than this counts as "at the bottom".
const BOTTOM_SLACK_PX = 24;

function clock(date) {
  return date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

export class ChatLog {
  constructor(element) {
    this.element = element;
    // Whether new lines scroll into view. Updated only by scrolling a visible
    // list: a hidden one has no size and would always look "at the bottom".
    this.following = true;
    element.addEventListener('scroll', () => {
      if (element.clientHeight > 0) this.following = this.atBottom();
    });
  }

  atBottom() {
    const e = this.element;
    return e.scrollHeight - e.scrollTop - e.clientHeight <= BOTTOM_SLACK_PX;
  }

  // Called when the list becomes visible again (its tab was chosen).
  shown() {
    if (this.following) this.scrollToEnd();
  }

  scrollToEnd() {
    this.element.scrollTop = this.element.scrollHeight;
  }

  // Adds one line. `kind` is chat, action, notice or info; `nick` may be
  // empty; flags: own (our own line), mention (names our nick).
  add({ kind, nick = '', text, own = false, mention = false, when = new Date() }) {
    const doc = this.element.ownerDocument;
    const li = doc.createElement('li');
    li.className = `line ${kind}`;
    if (own) li.classList.add('own');
    if (mention) li.classList.add('mention');
    const time = doc.createElement('time');
    time.dateTime = when.toISOString();
    time.textContent = clock(when);
    li.append(time, ' ');
    if (nick !== '') {
      const who = doc.createElement('span');
      who.className = 'nick';
      who.textContent = kind === 'action' ? `* ${nick}` : `<${nick}>`;
      li.append(who, ' ');
    }
    const body = doc.createElement('span');
    body.className = 'text';
    appendRichText(body, text);
    li.append(body);
    this.element.append(li);
    while (this.element.childElementCount > MAX_LINES) this.element.firstElementChild.remove();
    if (this.following) this.scrollToEnd();
    return li;
  }
}
