// The page's own texts in the visitor's language: English as written in the
// code and the markup, another language from its catalogue file,
// lang/CODE.json, which maps each English text to its translation ("{0}",
// "{1}" for what the code fills in). The language is the one chosen here
// before (kept in localStorage), else the first of the browser's languages
// that has a file. An operator adds a language by adding its file; those
// shipped are listed in LANGUAGES for the chooser. Texts from the hub are
// never translated. Made once by the page, before it shows its state.
//
// English texts as the keys (rather than names of texts, the alternative):
// the code reads as it did, a text without a translation shows in English,
// and a translator works from the page as it is.
export const LANGUAGES = { en: 'English', ru: 'Русский' };
const KEY = 'tolvane.language';

export class Texts {
  // storage: localStorage or null; fetchJson(url) gives a file's object or
  // null; languages: the browser's, most wanted first.
  constructor({ storage, fetchJson, languages }) {
    Object.assign(this, { storage, fetchJson, languages });
    this.code = 'en';
    this.catalogue = null;
    // t`Logged in as ${nick}.`: the text in the page's language.
    this.t = (strings, ...values) => this.fill(strings.raw.reduce((key, part, i) => `${key}{${i - 1}}${part}`), values);
  }

  // The language chosen before, or the browser's first that has a file.
  async load() {
    let chosen = null;
    try {
      chosen = this.storage?.getItem(KEY) ?? null;
    } catch {
      // No storage: the browser's languages decide.
    }
    const wanted = chosen ? [chosen] : this.languages;
    for (const language of wanted) {
      const code = String(language).toLowerCase().split('-')[0];
      if (!/^[a-z]{2,3}$/.test(code)) continue;
      if (code === 'en') return;
      const catalogue = await this.fetchJson(`lang/${code}.json`);
      if (catalogue && typeof catalogue === 'object') {
        Object.assign(this, { code, catalogue });
        return;
      }
    }
  }

  choose(code) {
    try {
      this.storage?.setItem(KEY, code);
    } catch {
      // Not kept: this load only.
    }
  }

  // `key` with {0}, {1}... for `values`.
  fill(key, values) {
    const found = this.catalogue?.[key];
    const text = typeof found === 'string' ? found : key;
    return text.replace(/\{(\d+)\}/g, (whole, i) => (i < values.length ? String(values[i]) : whole));
  }

  // The markup's texts: each element marked data-t has its text (and the
  // attributes data-t names, as "placeholder title") translated.
  translate(root) {
    if (!this.catalogue) return;
    root.documentElement.lang = this.code;
    for (const element of root.querySelectorAll('[data-t]')) {
      for (const what of element.dataset.t.split(' ')) {
        if (what === 'text') element.textContent = this.fill(element.textContent, []);
        else if (element.hasAttribute(what)) element.setAttribute(what, this.fill(element.getAttribute(what), []));
      }
    }
  }
}
