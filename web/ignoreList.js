// The nicks the visitor ignores: their main chat lines and private messages
// are not shown (nor count, nor notify), those already in the logs are
// hidden, and the list is kept in the browser (localStorage) for every tab
// and visit of the page. Nicks compare without letter case, as hubs do.
// Made once by the page.
//
// Hidden by a style rule rather than taken out of the logs (the
// alternative): lines restored by a reload are hidden as they are drawn,
// and an /unignore shows them again.
const KEY = 'tolvane.ignored';
// A list this long is a mistake, or a script's; it stops growing.
const MAX_IGNORED = 500;

export class IgnoreList {
  // `doc` is the page's document: its rule is a style sheet of its own,
  // built in script (the page's policy allows no inline <style>).
  constructor(doc, storage) {
    this.storage = storage;
    this.sheet = null;
    if ('adoptedStyleSheets' in doc && typeof CSSStyleSheet.prototype.replaceSync === 'function') {
      this.sheet = new CSSStyleSheet();
      doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, this.sheet];
    }
    this.nicks = new Map(); // lower case -> as typed
    let kept = [];
    try {
      kept = JSON.parse(storage?.getItem(KEY) ?? '[]');
    } catch {
      // Unreadable or no storage: nobody ignored.
    }
    if (Array.isArray(kept)) {
      for (const nick of kept) if (typeof nick === 'string' && nick !== '') this.nicks.set(nick.toLowerCase(), nick);
    }
    this.apply();
  }

  has(nick) {
    return this.nicks.has(nick.toLowerCase());
  }

  get list() {
    return [...this.nicks.values()];
  }

  // False when it was ignored already, or the list is full.
  add(nick) {
    if (this.has(nick) || this.nicks.size >= MAX_IGNORED) return false;
    this.nicks.set(nick.toLowerCase(), nick);
    this.save();
    return true;
  }

  remove(nick) {
    if (!this.nicks.delete(nick.toLowerCase())) return false;
    this.save();
    return true;
  }

  save() {
    try {
      this.storage?.setItem(KEY, JSON.stringify(this.list));
    } catch {
      // Storage full or off: ignored for this page only.
    }
    this.apply();
  }

  // One rule for all: each nick as a quoted attribute value, escaped, so a
  // nick can never be read as style. A browser without such sheets still
  // leaves out what comes from now on.
  apply() {
    const selectors = [...this.nicks.keys()].map((nick) => `.line[data-nick="${CSS.escape(nick)}" i]`);
    this.sheet?.replaceSync(selectors.length === 0 ? '' : `${selectors.join(',\n')} { display: none; }`);
  }
}
