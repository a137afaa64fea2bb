// One scrolling list of lines: the main chat, a private conversation, the
// hub notices or the hub log. Keeps to the newest lines while the reader is
// at the bottom and stays put while they have scrolled up to read. Owned by
// the page for as long as the conversation's tab exists.
//
// Lines are added as data and drawn once per animation frame, a bounded
// number per frame, with one scroll at the end of it. A poll reply after an
// outage or from a hidden tab may carry thousands of lines; drawing and
// scrolling after each one (the alternative) forces a layout per line and
// freezes the page for seconds. Lines that the length bound would drop at
// once are never drawn at all.
import { appendRichText } from './richText.js';
import { nickHue } from './nickColour.js';

const MAX_LINES = 1000;
// Lines drawn per frame: a few milliseconds of work (the layout and paint
// that follow cost about as much again), so that a key pressed during a
// burst shows at the next frame. At least a few lines each frame, so that a
// slow machine still gets through a burst.
const FRAME_BUDGET_MS = 6;
const MIN_LINES_PER_FRAME = 20;
const MAX_LINES_PER_FRAME = 250;
const TRIM_STEP = 100;
// Closer to the bottom than this counts as "at the bottom".
const BOTTOM_SLACK_PX = 24;

const dayKey = (date) => `${date.getFullYear()}-${date.getMonth()}-${date.getDate()}`;
// Made once: a formatter made per call (toLocaleTimeString) costs a quarter
// of a millisecond, more than drawing the rest of the line.
const clockFormat = new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit' });
const dayFormat = new Intl.DateTimeFormat([], { year: 'numeric', month: 'short', day: 'numeric' });
const fullFormat = new Intl.DateTimeFormat([], { dateStyle: 'full', timeStyle: 'medium' });
const clock = (date) => clockFormat.format(date);
const day = (date) => dayFormat.format(date);
const fullTime = (date) => fullFormat.format(date);

export class ChatLog {
  // `element` holds the lines (an <ol>), `scroller` is the box that scrolls
  // them (the element itself by default). maxLines bounds what is kept.
  // onFollow(following) is told when scrolling starts or stops following.
  constructor(element, { scroller = element, maxLines = MAX_LINES,
    requestFrame = (f) => requestAnimationFrame(f), onFollow = () => {} } = {}) {
    Object.assign(this, { element, scroller, maxLines, requestFrame, onFollow });
    this.pending = []; // line records not drawn yet, oldest first
    this.kept = []; // every line record the log holds, drawn or not, oldest first
    this.framePending = false;
    this.lastDay = '';
    this.markNext = false; // the next line drawn gets the "new messages" line before it
    this.query = ''; // while searching: the lower-case text the shown lines hold
    this.marker = null;
    // Whether new lines scroll into view. Updated only by scrolling a visible
    // list: a hidden one has no size and would always look "at the bottom".
    this.following = true;
    scroller.addEventListener('scroll', () => {
      if (scroller.clientHeight === 0) return;
      const following = this.atBottom();
      if (following !== this.following) {
        this.following = following;
        this.onFollow(following);
      }
    });
  }

  atBottom() {
    const e = this.scroller;
    return e.scrollHeight - e.scrollTop - e.clientHeight <= BOTTOM_SLACK_PX;
  }

  // Called when the list becomes visible again (its tab was chosen).
  shown() {
    if (this.following) this.scrollToEnd();
  }

  scrollToEnd() {
    this.scroller.scrollTop = this.scroller.scrollHeight;
  }

  // Adds one line and gives back its record, whose `element` is set once it
  // is drawn (it stays null for a line dropped before it was drawn). `kind`
  // is chat, action, notice or info; `nick` may be empty; flags: own (our
  // own line), mention (names our nick), pending (sent, not echoed yet).
  add({ kind, nick = '', text, own = false, mention = false, pending = false, when = new Date() }) {
    const record = { kind, nick, text, own, mention, pending, when, element: null, note: '' };
    this.pending.push(record);
    if (this.pending.length > this.maxLines) this.pending.splice(0, this.pending.length - this.maxLines);
    this.kept.push(record);
    // Trimmed in steps: one shift per line would move the whole array each time.
    if (this.kept.length > this.maxLines + TRIM_STEP) this.kept.splice(0, this.kept.length - this.maxLines);
    this.schedule();
    return record;
  }

  // The newest `limit` lines the log holds, oldest first (a reload shows
  // them again).
  records(limit = this.maxLines) {
    return this.kept.slice(-Math.min(limit, this.maxLines));
  }

  // Shows only the lines that hold `query` (any letter case, in the nick or
  // the text), those drawn later too; '' shows all again. Gives back how
  // many of the lines drawn now hold it. Hidden rather than taken out, so
  // ending the search puts the log back as it was.
  search(query) {
    this.query = query.toLowerCase();
    let found = 0;
    for (const li of this.element.children) {
      if (!li.classList.contains('line')) continue;
      if (this.matchSearch(li)) found++;
    }
    this.element.classList.toggle('searching', this.query !== '');
    if (this.query === '' && this.following) this.scrollToEnd();
    return found;
  }

  matchSearch(li) {
    const holds = this.query === '' || li.textContent.toLowerCase().includes(this.query);
    li.classList.toggle('unmatched', !holds);
    return holds && this.query !== '';
  }

  // Every line goes, drawn or not.
  clear() {
    this.pending = [];
    this.kept = [];
    this.marker = null;
    this.markNext = false;
    this.lastDay = '';
    this.element.replaceChildren();
  }

  get lineCount() {
    return this.element.childElementCount + this.pending.length;
  }

  // Lines that arrive from now on are news to the reader: the first gets a
  // "new messages" line before it, unless one is already waiting to be read.
  noteUnseen() {
    if (!this.marker) this.markNext = true;
  }

  // The reader has seen the log: the next unseen line gets a new marker.
  dropMarker() {
    this.marker?.remove();
    this.marker = null;
    this.markNext = false;
  }

  schedule() {
    if (this.framePending) return;
    this.framePending = true;
    this.requestFrame(() => {
      this.framePending = false;
      this.flush();
    });
  }

  // Draws the waiting lines that fit in the frame's budget, drops as many
  // of the oldest beyond the bound and scrolls once.
  flush() {
    if (this.pending.length === 0) return;
    const doc = this.element.ownerDocument;
    const fragment = doc.createDocumentFragment();
    const started = performance.now();
    let drawn = 0;
    while (drawn < this.pending.length && drawn < MAX_LINES_PER_FRAME
      && (drawn < MIN_LINES_PER_FRAME || performance.now() - started < FRAME_BUDGET_MS)) {
      const record = this.pending[drawn++];
      if (this.markNext) {
        this.markNext = false;
        this.marker = doc.createElement('li');
        this.marker.className = 'new-marker';
        this.marker.textContent = 'New messages';
        fragment.append(this.marker);
      }
      record.element = this.draw(record);
      if (this.query !== '') this.matchSearch(record.element);
      fragment.append(record.element);
    }
    // As many old lines go as new ones come, in one range: one removal per
    // line costs far more in a big list. Removed before the new lines are
    // put in: after them, the removal costs several times as much.
    this.pending.splice(0, drawn);
    const excess = this.element.childElementCount + drawn - this.maxLines;
    if (excess > 0) {
      const range = doc.createRange();
      range.setStartBefore(this.element.firstElementChild);
      range.setEndAfter(this.element.children[Math.min(excess, this.element.childElementCount) - 1]);
      if (this.marker && range.intersectsNode(this.marker)) this.marker = null;
      range.deleteContents();
    }
    this.element.append(fragment);
    if (this.following && this.scroller.offsetParent !== null) this.scrollToEnd();
    if (this.pending.length > 0) this.schedule();
  }

  draw(record) {
    const doc = this.element.ownerDocument;
    const li = doc.createElement('li');
    li.className = `line ${record.kind}`;
    if (record.own) li.classList.add('own');
    if (record.mention) li.classList.add('mention');
    const time = doc.createElement('time');
    const when = record.when;
    time.dateTime = when.toISOString();
    time.title = fullTime(when);
    // The date shows on the first line of each day, the time on every line.
    const today = dayKey(when);
    time.textContent = today === this.lastDay ? clock(when) : `${day(when)} ${clock(when)}`;
    this.lastDay = today;
    li.append(time, ' ');
    if (record.nick !== '') {
      // For the ignore list's rule (ignoreList.js); the visitor's own never.
      if (!record.own) li.dataset.nick = record.nick;
      // The nick is isolated for direction: a right-to-left nick next to
      // left-to-right text (or the other way round) keeps its place.
      const who = doc.createElement('span');
      who.className = 'nick';
      if (!record.own) who.style.setProperty('--nick-hue', String(nickHue(record.nick)));
      const name = doc.createElement('bdi');
      name.textContent = record.nick;
      if (record.kind === 'action') who.append('* ', name);
      else who.append('<', name, '>');
      li.append(who, ' ');
    }
    const body = doc.createElement('span');
    body.className = 'text';
    body.dir = 'auto';
    appendRichText(body, record.text);
    li.append(body);
    if (record.pending || record.note) this.showState(record, li);
    return li;
  }

  // A line's state after it was added: `pending` cleared once the hub has
  // echoed it, or a note ("not sent: ...") put beside it.
  update(record, { pending = record.pending, note = record.note } = {}) {
    record.pending = pending;
    record.note = note;
    if (record.element) this.showState(record, record.element);
  }

  showState(record, li) {
    li.classList.toggle('pending', record.pending);
    li.classList.toggle('failed', record.note !== '');
    let note = li.querySelector('.state');
    const text = record.note !== '' ? record.note : record.pending ? 'sending' : '';
    if (text === '') {
      note?.remove();
      return;
    }
    if (!note) {
      note = li.ownerDocument.createElement('span');
      note.className = 'state';
      li.append(' ', note);
    }
    note.textContent = `(${text})`;
  }
}
