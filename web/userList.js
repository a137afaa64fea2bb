// The hub's users as this web user's hub connection learns them: added by
// join events, removed by quit events, refreshed by update events, with the
// hub's operators and each user's share and description. Shown as a sorted,
// filterable list of buttons (a click or Enter opens a private conversation)
// with a count, the operators marked and first, as in Direct Connect and IRC
// clients; a row's tooltip and the details line under the list tell a user's
// details. Lives for one join; a new join starts it empty.
//
// Big hubs hold 10 000 users, and their login brings every one of them in
// one poll reply. So the list is windowed: only the rows in view (and a few
// around them) are in the DOM, placed in a box as tall as the whole list; a
// join or a quit changes the sorted array and, when it is in view, one row.
// The DOM is touched once per animation frame, whatever arrived meanwhile. A
// rebuild of every entry on each change (the alternative) costs a second of
// main thread on such a hub and loses the keyboard focus in the list. A
// user's details are kept as the hub sent them and read only for the rows
// drawn and the user shown in the details line.
import { DetailsLine, detailsSummary, parseDetails } from './userDetails.js';

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
export const byName = (a, b) => collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);

// Rows kept beyond each edge of the view, so that a short scroll shows rows
// that are already there.
const OVERSCAN = 8;
// Changes up to this many are put in place one by one; more are merged in
// one pass (a login burst).
const FEW_CHANGES = 64;
const FALLBACK_ROW_PX = 30;

// The index at which `nick` is or would be in `array`, sorted by `compare`.
function place(array, nick, compare) {
  let low = 0;
  let high = array.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (compare(array[mid], nick) < 0) low = mid + 1;
    else high = mid;
  }
  return low;
}

// The two sorted arrays as one, sorted by `compare`.
function mergeSorted(a, b, compare) {
  const out = new Array(a.length + b.length);
  let i = 0;
  let j = 0;
  let k = 0;
  while (i < a.length && j < b.length) out[k++] = compare(a[i], b[j]) <= 0 ? a[i++] : b[j++];
  while (i < a.length) out[k++] = a[i++];
  while (j < b.length) out[k++] = b[j++];
  return out;
}

export class UserList {
  // elements: list (the <ul> the rows go in), scroller (the box that scrolls
  // it), count (the number of users), shown (how many the filter lets
  // through), filter (the filter's input), details (the details line).
  // onOpen(nick) is called when a user's entry is chosen.
  constructor({ list, scroller, count, shown, filter, details }, onOpen,
    { requestFrame = (f) => requestAnimationFrame(f) } = {}) {
    Object.assign(this, { list, scroller, count, shown, filter, onOpen, requestFrame });
    this.detailsLine = new DetailsLine(details, list, (nick) => (this.nicks.has(nick) ? this.about(nick) : null));
    this.operators = new Set(); // the order of sortedNicks follows this set
    this.nextOperators = null; // the hub's latest list, not merged yet
    this.details = new Map(); // nick -> the hub's "SHARE DESCRIPTION"
    // Operators first, each part by name.
    this.compare = (a, b) => (this.operators.size === 0 ? 0
      : this.operators.has(b) - this.operators.has(a)) || byName(a, b);
    this.nicks = new Set();
    this.sortedNicks = [];
    this.added = new Set(); // in `nicks`, not yet in `sortedNicks`
    this.removed = new Set(); // in `sortedNicks`, no longer in `nicks`
    this.view = this.sortedNicks; // what the filter lets through, sorted
    this.viewStale = false;
    this.query = '';
    this.rows = new Map(); // nick -> <li> in the DOM
    this.ownNick = '';
    this.activeNick = ''; // the row that Tab reaches (roving tabindex)
    this.framePending = false;

    scroller.addEventListener('scroll', () => this.schedule());
    list.addEventListener('click', (event) => {
      const button = event.target.closest?.('button[data-nick]');
      if (!button || button.dataset.nick === this.ownNick) return;
      this.onOpen(button.dataset.nick);
    });
    list.addEventListener('focusin', (event) => {
      const nick = event.target.dataset?.nick;
      if (nick !== undefined) this.setActive(nick);
    });
    list.addEventListener('keydown', (event) => this.onKey(event));
    filter?.addEventListener('input', () => this.setFilter(filter.value));
  }

  reset(ownNick) {
    this.nicks.clear();
    this.sortedNicks = [];
    this.added.clear();
    this.removed.clear();
    this.operators = new Set();
    this.nextOperators = null;
    this.details.clear();
    this.detailsLine.show('');
    this.viewStale = true;
    this.ownNick = ownNick;
    this.activeNick = '';
    this.schedule();
  }

  // True when the nick was not known before. `second` is the share and
  // description a join or update carries ('' for none: what was known stays).
  join(nick, second = '') {
    if (second !== '' && this.details.get(nick) !== second) {
      this.details.set(nick, second);
      if (this.rows.has(nick)) this.schedule();
      this.detailsLine.changed(nick);
    }
    if (this.nicks.has(nick)) return false;
    this.nicks.add(nick);
    if (!this.removed.delete(nick)) this.added.add(nick);
    this.schedule();
    return true;
  }

  // True when the nick was known.
  quit(nick) {
    if (!this.nicks.delete(nick)) return false;
    if (!this.added.delete(nick)) this.removed.add(nick);
    this.details.delete(nick);
    this.detailsLine.changed(nick);
    this.schedule();
    return true;
  }

  // The hub's operators: each list replaces the one before.
  setOperators(nicks) {
    this.nextOperators = new Set(nicks);
    this.detailsLine.changed(this.detailsLine.nick);
    this.schedule();
  }

  isOperator(nick) {
    return (this.nextOperators ?? this.operators).has(nick);
  }

  // What the page keeps over a reload: the operators and the details.
  operatorList() {
    return [...(this.nextOperators ?? this.operators)];
  }

  detailEntries() {
    return this.details.entries();
  }

  about(nick) {
    return { own: nick === this.ownNick, operator: this.isOperator(nick),
      details: parseDetails(this.details.get(nick)) };
  }

  has(nick) {
    return this.nicks.has(nick);
  }

  get size() {
    return this.nicks.size;
  }

  // Every nick, sorted; the array is the list's own and must not be changed.
  sorted() {
    this.merge();
    return this.sortedNicks;
  }

  setFilter(text) {
    const query = text.trim().toLowerCase();
    if (query === this.query) return;
    this.query = query;
    this.viewStale = true;
    this.scroller.scrollTop = 0;
    this.schedule();
  }

  matches(nick) {
    return this.query === '' || nick.toLowerCase().includes(this.query);
  }

  // Puts the changes since the last merge into the sorted array, then the
  // operators of the hub's latest list in front.
  merge() {
    const changes = this.added.size + this.removed.size;
    const compare = this.compare;
    const sorted = this.sortedNicks;
    if (changes > 0 && changes <= FEW_CHANGES) {
      for (const nick of this.removed) {
        const at = place(sorted, nick, compare);
        if (sorted[at] === nick) sorted.splice(at, 1);
      }
      for (const nick of this.added) sorted.splice(place(sorted, nick, compare), 0, nick);
      if (!this.viewStale && this.query !== '') {
        for (const nick of this.removed) {
          const at = place(this.view, nick, compare);
          if (this.view[at] === nick) this.view.splice(at, 1);
        }
        for (const nick of this.added) if (this.matches(nick)) this.view.splice(place(this.view, nick, compare), 0, nick);
      }
    } else if (changes > 0) {
      const kept = this.removed.size === 0 ? sorted : sorted.filter((nick) => !this.removed.has(nick));
      this.sortedNicks = mergeSorted(kept, [...this.added].sort(compare), compare);
      this.viewStale = true;
    }
    this.added.clear();
    this.removed.clear();
    if (this.nextOperators) this.regroup();
  }

  // The list in the order of the latest operators, without a sort: its two
  // parts (operators, the others) are each by name already, so they are
  // merged by name and parted again.
  regroup() {
    const was = this.operators;
    const now = this.nextOperators;
    this.nextOperators = null;
    const sorted = this.sortedNicks;
    let split = 0;
    while (split < sorted.length && was.has(sorted[split])) split++;
    const byNameOnly = mergeSorted(sorted.slice(0, split), sorted.slice(split), byName);
    this.operators = now;
    this.sortedNicks = [...byNameOnly.filter((nick) => now.has(nick)),
      ...byNameOnly.filter((nick) => !now.has(nick))];
    this.viewStale = true;
  }

  schedule() {
    if (this.framePending) return;
    this.framePending = true;
    this.requestFrame(() => {
      this.framePending = false;
      this.render();
    });
  }

  rowHeight() {
    const px = Number.parseFloat(getComputedStyle(this.list).getPropertyValue('--row-height'));
    return Number.isFinite(px) && px > 0 ? px : FALLBACK_ROW_PX;
  }

  // Brings the DOM up to date: the count, the height of the whole list and
  // the rows in view. Called once per frame after changes or a scroll.
  render() {
    // Measured for the check of big hubs (user_list_check.mjs).
    const started = performance.now();
    this.merge();
    if (this.viewStale) {
      this.view = this.query === '' ? this.sortedNicks : this.sortedNicks.filter((nick) => this.matches(nick));
      this.viewStale = false;
    }
    const view = this.view;
    this.count.textContent = String(this.nicks.size);
    if (this.shown) {
      this.shown.textContent = this.query === '' ? '' : `${view.length} of ${this.nicks.size} match`;
    }
    const height = this.rowHeight();
    this.list.style.height = `${view.length * height}px`;
    // A folded list has no height: it shows nothing, and is drawn when opened.
    const viewport = this.scroller.clientHeight;
    const top = this.scroller.scrollTop;
    const first = viewport === 0 ? 0 : Math.max(0, Math.floor(top / height) - OVERSCAN);
    const end = viewport === 0 ? 0 : Math.min(view.length, Math.ceil((top + viewport) / height) + OVERSCAN);
    const wanted = new Map();
    for (let i = first; i < end; i++) wanted.set(view[i], i);
    // The focused row stays, wherever it is, so that focus never falls to
    // the page's body because its row went out of view.
    const focused = this.list.ownerDocument.activeElement?.dataset?.nick;
    if (focused !== undefined && !wanted.has(focused) && this.nicks.has(focused)) {
      const at = place(view, focused, this.compare);
      if (view[at] === focused) wanted.set(focused, at);
    }
    // A focused user who left hands the focus to the row now in its place.
    let refocus = -1;
    if (focused !== undefined && !this.nicks.has(focused) && this.rows.has(focused)) {
      refocus = Math.min(place(view, focused, this.compare), view.length - 1);
    }
    if (!wanted.has(this.activeNick) && this.activeNick !== focused) this.activeNick = view[first] ?? '';
    for (const [nick, row] of this.rows) {
      if (!wanted.has(nick)) {
        row.remove();
        this.rows.delete(nick);
      }
    }
    for (const [nick, index] of wanted) {
      let row = this.rows.get(nick);
      if (!row) {
        row = this.makeRow(nick);
        this.rows.set(nick, row);
        this.list.append(row);
      }
      if (row.index !== index) {
        row.index = index;
        row.style.transform = `translateY(${index * height}px)`;
        row.setAttribute('aria-posinset', String(index + 1));
      }
      if (row.setSize !== view.length) {
        row.setSize = view.length;
        row.setAttribute('aria-setsize', String(view.length));
      }
      row.firstChild.tabIndex = nick === this.activeNick ? 0 : -1;
      this.describe(row, nick);
    }
    if (refocus >= 0) this.focusIndex(refocus);
    performance.measure('tolvane:user-list', { start: started, detail: { users: this.nicks.size } });
  }

  makeRow(nick) {
    const doc = this.list.ownerDocument;
    const li = doc.createElement('li');
    const button = doc.createElement('button');
    button.type = 'button';
    button.className = 'user';
    button.dir = 'auto';
    button.textContent = nick;
    button.dataset.nick = nick;
    if (nick === this.ownNick) {
      button.classList.add('own');
      button.setAttribute('aria-disabled', 'true');
    }
    li.index = -1;
    li.setSize = -1;
    li.operator = null;
    li.details = null;
    li.append(button);
    return li;
  }

  // A drawn row's operator mark and tooltip, brought up to date when what
  // they show has changed. The mark is drawn by the style sheet; its words
  // are in the button's name ("Ann, operator"), and the tooltip (the
  // button's description to a screen reader) holds the details.
  describe(row, nick) {
    const operator = this.operators.has(nick);
    const details = this.details.get(nick) ?? '';
    if (row.operator === operator && row.details === details) return;
    row.operator = operator;
    row.details = details;
    const button = row.firstChild;
    button.classList.toggle('op', operator);
    if (operator) button.setAttribute('aria-label', `${nick}, operator`);
    else button.removeAttribute('aria-label');
    const summary = detailsSummary({ details: parseDetails(details) });
    const head = nick === this.ownNick ? `${nick} (you)` : `Private message to ${nick}`;
    button.title = [head, operator ? 'Operator' : '', summary].filter((part) => part !== '').join('\n');
  }

  setActive(nick) {
    if (nick === this.activeNick) return;
    this.rows.get(this.activeNick)?.firstChild.setAttribute('tabindex', '-1');
    this.activeNick = nick;
    this.rows.get(nick)?.firstChild.setAttribute('tabindex', '0');
  }

  // Arrow keys, Page keys, Home and End move between users: with only the
  // rows in view in the DOM, Tab alone could not reach the others.
  onKey(event) {
    const nick = event.target.dataset?.nick;
    if (nick === undefined || event.altKey || event.ctrlKey || event.metaKey) return;
    // The view is brought up to date first: a change since the last frame
    // (the operators' order) would put the move off by some rows.
    if (this.framePending || this.viewStale) this.render();
    const view = this.view;
    const at = place(view, nick, this.compare);
    const page = Math.max(1, Math.floor(this.scroller.clientHeight / this.rowHeight()) - 1);
    const moves = { ArrowDown: at + 1, ArrowUp: at - 1, PageDown: at + page, PageUp: at - page,
      Home: 0, End: view.length - 1 };
    if (!(event.key in moves) || view.length === 0) return;
    event.preventDefault();
    this.focusIndex(Math.min(view.length - 1, Math.max(0, moves[event.key])));
  }

  focusIndex(index) {
    const height = this.rowHeight();
    const top = index * height;
    const viewport = this.scroller.clientHeight;
    if (top < this.scroller.scrollTop) this.scroller.scrollTop = top;
    else if (top + height > this.scroller.scrollTop + viewport) this.scroller.scrollTop = top + height - viewport;
    const nick = this.view[index];
    this.activeNick = nick;
    this.render();
    this.rows.get(nick)?.firstChild.focus();
  }
}
