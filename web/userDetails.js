// What the page says about one user of the hub: the share and description
// that a join or update of the live routes carries ("SHARE DESCRIPTION", the
// share in bytes), made readable (human units, control characters shown as
// their pictures) for a row's tooltip and for the details line under the
// user list. Pure but for DetailsLine, which owns that line for as long as
// the page is open.

// A description is shown up to this many characters: the tooltip and the
// line are a glance, not a reader.
const MAX_DESCRIPTION = 300;
const UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB'];

// The details of a join's or update's second text, or null when there are
// none (a user known by nick alone). A share that is not decimal digits
// counts as none.
export function parseDetails(second) {
  if (typeof second !== 'string' || second === '') return null;
  const blank = second.indexOf(' ');
  const share = blank < 0 ? second : second.slice(0, blank);
  return { share: /^\d{1,19}$/.test(share) ? Number(share) : 0,
    description: blank < 0 ? '' : second.slice(blank + 1) };
}

// 0 B, 512 B, 1.2 KiB, 34.5 GiB, 120 TiB: one decimal below 100.
export function formatBytes(bytes) {
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  if (unit === 0) return `${value} B`;
  const shown = value < 100 ? (Math.round(value * 10) / 10).toFixed(1) : String(Math.round(value));
  return `${shown} ${UNITS[unit]}`;
}

// Hub text shown so that it cannot disturb what is around it: control
// characters become their pictures (␀ … ␟, ␡; a line break too unless
// `keepBreaks`), C1 controls the replacement character, and the explicit
// direction marks and overrides go (a tooltip cannot isolate them, and an
// override would turn the words after it round). Cut to `max` characters.
export function visibleText(text, max = Infinity, { keepBreaks = false } = {}) {
  let out = '';
  let count = 0;
  for (const c of text) {
    if (count >= max) return `${out}…`;
    const code = c.codePointAt(0);
    if (keepBreaks && (c === '\n' || c === '\t')) out += c;
    else if (code < 0x20) out += String.fromCodePoint(0x2400 + code);
    else if (code === 0x7f) out += '\u2421';
    else if (code >= 0x80 && code < 0xa0) out += '\ufffd';
    else if ((code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069)) continue;
    else out += c;
    count++;
  }
  return out;
}

// "Operator · 1.2 GiB shared · the description", or '' with nothing to say.
export function detailsSummary({ operator = false, details = null } = {}) {
  const parts = [];
  if (operator) parts.push('Operator');
  if (details) {
    parts.push(`${formatBytes(details.share)} shared`);
    const description = visibleText(details.description.trim(), MAX_DESCRIPTION);
    parts.push(description === '' ? 'no description' : description);
  }
  return parts.join(' · ');
}

// The line under the user list that shows the user under the pointer, or
// else the one with the keyboard focus in the list: a tooltip alone never
// shows on focus. One element, filled for one user at a time, so that a
// list of thousands costs nothing more than the rows it draws.
export class DetailsLine {
  // `list` holds the rows (buttons with data-nick); about(nick) gives
  // { own, operator, details } of a user on the list, or null.
  constructor(element, list, about) {
    Object.assign(this, { element, list, about });
    this.nick = '';
    this.hovered = '';
    this.hint = element?.textContent ?? '';
    const nickOf = (target) => target?.closest?.('button[data-nick]')?.dataset.nick;
    list.addEventListener('focusin', (event) => {
      const nick = nickOf(event.target);
      if (nick !== undefined && this.hovered === '') this.show(nick);
    });
    list.addEventListener('focusout', (event) => {
      if (!list.contains(event.relatedTarget) && this.hovered === '') this.show('');
    });
    list.addEventListener('mouseover', (event) => {
      const nick = nickOf(event.target);
      if (nick === undefined || nick === this.hovered) return;
      this.hovered = nick;
      this.show(nick);
    });
    list.addEventListener('mouseleave', () => {
      this.hovered = '';
      const focused = list.ownerDocument.activeElement;
      this.show(list.contains(focused) ? nickOf(focused) ?? '' : '');
    });
  }

  // What is known of `nick` has changed (or it left).
  changed(nick) {
    if (nick !== '' && nick === this.nick) this.show(nick);
  }

  // The line shows `nick`, or the hint for '' and a user no longer listed.
  show(nick) {
    const element = this.element;
    if (!element) return;
    const about = nick === '' ? null : this.about(nick);
    this.nick = about ? nick : '';
    if (!about) {
      element.textContent = this.hint;
      element.classList.add('hint');
      return;
    }
    const doc = element.ownerDocument;
    const who = doc.createElement('bdi');
    who.className = 'details-nick';
    who.textContent = nick;
    const summary = detailsSummary(about);
    const rest = doc.createElement('bdi');
    rest.textContent = summary !== '' ? summary : 'no details from the hub';
    element.replaceChildren(who, about.own ? ' (you): ' : ': ', rest);
    element.classList.remove('hint');
  }
}
