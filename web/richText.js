// Hub text turned into DOM nodes: plain text nodes, with http, https and
// magnet links made clickable. Every piece of hub text goes in through a text
// node or textContent, never as HTML, so whatever the hub sends shows as the
// characters it is.

// A link runs to the next blank or to a character that cannot stand in one
// unescaped. Closing punctuation at its end belongs to the sentence, except
// a closing bracket that closes one opened inside the link
// ("https://en.wikipedia.org/wiki/Foo_(bar)").
const LINK = /\b(?:https?:\/\/|magnet:\?)[^\s<>"]+/gi;
const TRAILING = '.,;:!?\'")]}';
const OPENING = { ')': '(', ']': '[', '}': '{' };

const count = (text, c) => text.split(c).length - 1;

export function trimLink(link) {
  let end = link.length;
  while (end > 0 && TRAILING.includes(link[end - 1])) {
    const c = link[end - 1];
    const body = link.slice(0, end);
    if (OPENING[c] && count(body, OPENING[c]) >= count(body, c)) break;
    end--;
  }
  return link.slice(0, end);
}

// Splits a text into pieces { text, href }: href is set for links only.
export function linkPieces(text) {
  const pieces = [];
  let last = 0;
  for (const match of text.matchAll(LINK)) {
    const link = trimLink(match[0]);
    // "https://" alone, or a magnet without parameters, is no link.
    if (/^(?:https?:\/\/|magnet:\?)$/i.test(link)) continue;
    if (match.index > last) pieces.push({ text: text.slice(last, match.index) });
    pieces.push({ text: link, href: link });
    last = match.index + link.length;
  }
  if (last < text.length) pieces.push({ text: text.slice(last) });
  return pieces;
}

// Appends the text to `parent`, links as <a> elements that open apart from
// the chat. The href only ever holds one of the three schemes matched above.
export function appendRichText(parent, text) {
  const doc = parent.ownerDocument;
  for (const piece of linkPieces(text)) {
    if (!piece.href) {
      parent.append(doc.createTextNode(piece.text));
      continue;
    }
    const a = doc.createElement('a');
    a.href = piece.href;
    a.textContent = piece.text;
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
    parent.append(a);
  }
}
