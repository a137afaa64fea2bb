// The message input's own behaviour: the history of sent lines on Arrow Up
// and Down, the length counter and its limit, and a paste of several lines,
// which asks whether to send them as several lines. Made once by the page
// and kept for as long as the page is open; the page decides what a line
// does (onLines).

// A line's limit, in bytes of UTF-8 (a hub encoding of one byte a letter
// needs no more). The service reads request heads of up to 64 KiB, and a
// line travels percent-encoded in the request's path: 4096 bytes make at
// most 12 288 characters there, which leaves ample room for the rest of the
// path and the browser's headers. Hubs bound their lines too (the demo hub at
// 64 KiB, public hubs often far lower, and some end the session of a user
// who goes past it), so the page refuses a longer line rather than send it.
export const MAX_LINE_BYTES = 4096;
// The counter shows from here on.
const COUNT_FROM_BYTES = 3072;
const MAX_HISTORY = 100;
// A paste of more lines than this is refused: it is a file, not a message.
export const MAX_PASTED_LINES = 25;

const DRAFT_KEY = 'tolvane.draft';

const encoder = new TextEncoder();
export const byteLength = (text) => encoder.encode(text).length;

export class MessageInput {
  // elements: input, count (the counter), ask (the paste question's box),
  // askText, sendLines, oneLine, cancel (its buttons). onLines(lines) sends
  // the lines in order; it gives back false when the first was refused.
  // `storage` (the tab's sessionStorage) keeps what is typed across a
  // reload; null keeps nothing.
  constructor({ input, count, ask, askText, sendLines, oneLine, cancel }, onLines, storage = null) {
    Object.assign(this, { input, count, ask, askText, onLines, storage });
    this.history = [];
    this.at = -1; // where in the history Arrow Up has gone; -1: the draft
    this.draft = '';
    this.pasted = null;
    input.addEventListener('input', () => {
      this.showCount();
      this.keepDraft();
    });
    input.addEventListener('paste', (event) => this.onPaste(event));
    input.addEventListener('keydown', (event) => this.onKey(event));
    sendLines.addEventListener('click', () => this.answer('lines'));
    oneLine.addEventListener('click', () => this.answer('one'));
    cancel.addEventListener('click', () => this.answer('cancel'));
    ask.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') this.answer('cancel');
    });
  }

  // A line that went out joins the history.
  remember(line) {
    if (line !== '' && this.history.at(-1) !== line) this.history.push(line);
    if (this.history.length > MAX_HISTORY) this.history.shift();
    this.at = -1;
  }

  clear() {
    this.input.value = '';
    this.at = -1;
    this.showCount();
    this.keepDraft();
  }

  // Per tab, as the web user is: another tab's draft is not this one's.
  keepDraft() {
    try {
      if (this.input.value === '') this.storage?.removeItem(DRAFT_KEY);
      else this.storage?.setItem(DRAFT_KEY, this.input.value);
    } catch {
      // Storage full or off: the draft is simply not kept.
    }
  }

  // What was typed before the reload, back in the input.
  restoreDraft() {
    let draft = null;
    try {
      draft = this.storage?.getItem(DRAFT_KEY) ?? null;
    } catch {
      // No storage: nothing kept.
    }
    if (draft === null || this.input.value !== '') return;
    this.input.value = draft;
    this.showCount();
  }

  showCount() {
    const bytes = byteLength(this.input.value);
    const over = bytes > MAX_LINE_BYTES;
    this.count.hidden = bytes < COUNT_FROM_BYTES;
    this.count.textContent = over ? `${bytes - MAX_LINE_BYTES} bytes too long`
      : `${MAX_LINE_BYTES - bytes} bytes left`;
    this.count.classList.toggle('over', over);
    this.input.setAttribute('aria-invalid', String(over));
  }

  onKey(event) {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
    if (this.history.length === 0) return;
    event.preventDefault();
    if (this.at === -1) this.draft = this.input.value;
    if (event.key === 'ArrowUp') {
      this.at = this.at === -1 ? this.history.length - 1 : Math.max(0, this.at - 1);
    } else if (this.at !== -1) {
      this.at = this.at + 1 >= this.history.length ? -1 : this.at + 1;
    }
    this.input.value = this.at === -1 ? this.draft : this.history[this.at];
    const end = this.input.value.length;
    this.input.setSelectionRange(end, end);
    this.showCount();
  }

  onPaste(event) {
    const text = event.clipboardData?.getData('text/plain') ?? '';
    const lines = text.split(/\r\n|\r|\n/).filter((line) => line.trim() !== '');
    if (lines.length < 2) return;
    event.preventDefault();
    this.pasted = { lines, text };
    this.askText.textContent = lines.length > MAX_PASTED_LINES
      ? `The paste holds ${lines.length} lines; at most ${MAX_PASTED_LINES} go as separate lines.`
      : `The paste holds ${lines.length} lines. Send them as ${lines.length} lines?`;
    const sendLines = this.ask.querySelector('[data-answer="lines"]');
    sendLines.textContent = `Send ${lines.length} lines`;
    sendLines.hidden = lines.length > MAX_PASTED_LINES;
    this.ask.hidden = false;
    (sendLines.hidden ? this.ask.querySelector('[data-answer="one"]') : sendLines).focus();
  }

  answer(choice) {
    const pasted = this.pasted;
    this.pasted = null;
    this.ask.hidden = true;
    this.input.focus();
    if (!pasted) return;
    if (choice === 'lines') {
      this.onLines(pasted.lines);
    } else if (choice === 'one') {
      const joined = pasted.lines.join(' ');
      const { selectionStart: from, selectionEnd: to, value } = this.input;
      this.input.value = value.slice(0, from) + joined + value.slice(to);
      this.input.setSelectionRange(from + joined.length, from + joined.length);
      this.showCount();
    }
  }
}
