// The hub's users as this web user's hub connection learns them: added by
// join events, removed by quit events, refreshed by update events. Shown as a
// sorted, filterable list of buttons (a click or Enter opens a private
// conversation) with a count. Lives for one join; a new join starts it empty.
//
// Big hubs hold 10 000 users, and their login brings every one of them in
// one poll reply. So the list is windowed: only the rows in view (and a few
// around them) are in the DOM, placed in a box as tall as the whole list; a
// join or a quit changes the sorted array and, when it is in view, one row.
// The DOM is touched once per animation frame, whatever arrived meanwhile. A
// rebuild of every entry on each change (the alternative) costs a second of
// main thread on such a hub and loses the keyboard focus in the list.

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
export const byName = (a, b) => collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);

// Rows kept beyond each edge of the view, so that a short scroll shows rows
// that are already there.
const OVERSCAN = 8;
// Changes up to this many are put in place one by one; more are merged in
// one pass (a login burst).
const FEW_CHANGES = 64;
const FALLBACK_ROW_PX = 30;

// The index at which `nick` is or would be in the sorted `array`.
function place(array, nick) {
  let low = 0;
  let high = array.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (byName(array[mid], nick) < 0) low = mid + 1;
    else high = mid;
  }
  return low;
}

export class UserList {
  // elements: list (the <ul> the rows go in), scroller (the box that scrolls
  // it), count (the number of users), shown (how many the filter lets
  // through), filter (the filter's input). onOpen(nick) is called when a
  // user's entry is chosen.
  constructor({ list, scroller, count, shown, filter }, onOpen,
    { requestFrame = (f) => requestAnimationFrame(f) } = {}) {
    Object.assign(this, { list, scroller, count, shown, filter, onOpen, requestFrame });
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
    this.viewStale = true;
    this.ownNick = ownNick;
    this.activeNick = '';
    this.schedule();
  }

  // True when the nick was not known before.
  join(nick) {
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
    this.schedule();
    return true;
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

  // Puts the changes since the last merge into the sorted array.
  merge() {
    const changes = this.added.size + this.removed.size;
    if (changes === 0) return;
    let sorted = this.sortedNicks;
    if (changes <= FEW_CHANGES) {
      for (const nick of this.removed) {
        const at = place(sorted, nick);
        if (sorted[at] === nick) sorted.splice(at, 1);
      }
      for (const nick of this.added) sorted.splice(place(sorted, nick), 0, nick);
      if (!this.viewStale && this.query !== '') {
        for (const nick of this.removed) {
          const at = place(this.view, nick);
          if (this.view[at] === nick) this.view.splice(at, 1);
        }
        for (const nick of this.added) if (this.matches(nick)) this.view.splice(place(this.view, nick), 0, nick);
      }
    } else {
      const kept = this.removed.size === 0 ? sorted : sorted.filter((nick) => !this.removed.has(nick));
      const fresh = [...this.added].sort(byName);
      sorted = new Array(kept.length + fresh.length);
      let i = 0;
      let j = 0;
      let k = 0;
      while (i < kept.length && j < fresh.length) sorted[k++] = byName(kept[i], fresh[j]) <= 0 ? kept[i++] : fresh[j++];
      while (i < kept.length) sorted[k++] = kept[i++];
      while (j < fresh.length) sorted[k++] = fresh[j++];
      this.sortedNicks = sorted;
      this.viewStale = true;
    }
    this.added.clear();
    this.removed.clear();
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
      const at = place(view, focused);
      if (view[at] === focused) wanted.set(focused, at);
    }
    // A focused user who left hands the focus to the row now in its place.
    let refocus = -1;
    if (focused !== undefined && !this.nicks.has(focused) && this.rows.has(focused)) {
      refocus = Math.min(place(view, focused), view.length - 1);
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
      button.title = `${nick} (you)`;
      button.setAttribute('aria-disabled', 'true');
    } else {
      button.title = `Private message to ${nick}`;
    }
    li.index = -1;
    li.setSize = -1;
    li.append(button);
    return li;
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
    const view = this.view;
    const at = place(view, nick);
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
