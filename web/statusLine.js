// The status line in the page's header: what the page is doing, with a tone
// for its colour, and connection trouble shown over it until a request gets
// through again, when what it said before comes back. Made once by the page.
export class StatusLine {
  constructor(element) {
    this.element = element;
    this.beforeTrouble = null;
  }

  get text() {
    return this.element.textContent;
  }

  // Whatever the page says now replaces what trouble covered.
  set(text, tone = '') {
    this.beforeTrouble = null;
    this.show(text, tone);
  }

  show(text, tone) {
    this.element.textContent = text;
    // A narrow header may cut the status short; its tooltip holds it whole.
    this.element.title = text;
    this.element.dataset.tone = tone;
  }

  trouble(retryInMs) {
    this.beforeTrouble ??= { text: this.element.textContent, tone: this.element.dataset.tone };
    this.show(`Connection trouble; trying again in ${Math.ceil(retryInMs / 1000)} s.`, 'trouble');
  }

  recovered() {
    const before = this.beforeTrouble;
    this.beforeTrouble = null;
    if (before) this.show(before.text, before.tone);
  }
}
