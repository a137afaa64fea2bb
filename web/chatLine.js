// A chat or private line as the page's logs show it, from the nick and text
// of a hub event: "/me" makes it an action, the visitor's own lines and
// those that name the visitor's nick are marked. Pure.

// Whether `text` names `nick` as a word of its own, in any letter case.
export function mentions(nick, text) {
  if (nick === '') return false;
  const escaped = nick.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return new RegExp(`(^|[^\\p{L}\\p{N}_])${escaped}(?=$|[^\\p{L}\\p{N}_])`, 'iu').test(text);
}

// The line of `nick` saying `text`, as seen by the visitor `ownNick`.
export function chatLine(ownNick, nick, text) {
  const own = nick === ownNick;
  const action = /^\/me(\s|$)/.test(text);
  return {
    kind: action ? 'action' : 'chat',
    nick,
    text: action ? text.replace(/^\/me\s?/, '') : text,
    own,
    mention: !own && mentions(ownNick, text),
  };
}
