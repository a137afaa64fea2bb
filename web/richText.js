// Hub text turned into DOM nodes: plain text nodes, with http, https and
// magnet links made clickable. Every piece of hub text goes in through a text
// node or textContent, never as HTML, so whatever the hub sends shows as the
// characters it is.

// A link runs to the next blank or to a character that cannot stand in one
// unescaped. Closing punctuation at its end belongs to the sentence.
const LINK = /\b(?:https?:\/\/|magnet:\?)[^\s<>"]+/gi;
const TRAILING = /[.,;:!?'")\]}]+$/;

// Splits a text into pieces { text, href }: href is set for links only.
export function linkPieces(text) {
  const pieces = [];
  let last = 0;
  for (const match of text.matchAll(LINK)) {
    let link = match[0];
    const trail = link.match(TRAILING);
    if (trail) link = link.slice(0, -trail[0].length);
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
