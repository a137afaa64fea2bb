// Why a hub connection ended, read from the notices the service passed on
// before the close, whether the page joins again by itself after it, and
// the words of the end view when it does not. Pure.
//
// A hub that closes the connection (it stopped or restarted, a network
// fault, a kick) and one that cannot be reached are joined again with a few
// tries. A hub that refused the login or sent the visitor elsewhere, and a
// bound of the service, would only say the same again: those wait for the
// visitor. Rejoining after every ending (the alternative) logs in again and
// again where the hub has said no, which hubs ban for.

export const NICK_IN_USE = 'This nick is already in use!';
export const WRONG_PASSWORD = 'Wrong password.';
// "The hub redirects to ADDRESS." or, without an address, "The hub redirects
// without naming an address."
const REDIRECT = /^The hub redirects /;
// The service's own bounds, each the last notice before it closes.
const BOUNDS = [
  'Too many hub events were waiting',
  'The hub stopped taking what',
  'Too much was said before the hub could be reached',
  'The hub announced more user',
  'The hub sent a line longer than',
  'Couldn\'t connect to the hub: too many web users are waiting',
];

// What a notice says of the end to come: 'refused' (the nick or its
// password), 'redirected', 'bound', or '' for nothing.
export function noticeEnding(text) {
  if (text === NICK_IN_USE || text === WRONG_PASSWORD) return 'refused';
  if (REDIRECT.test(text)) return 'redirected';
  if (BOUNDS.some((start) => text.startsWith(start))) return 'bound';
  return '';
}

// Whether the page joins again by itself after a close of this ending.
export function rejoinsByItself(ending) {
  return ending === '';
}

// The end view's status and message, and whether it shows the hub's last
// words: `ending` from noticeEnding, `notice` the notice that said so.
export function closedWords(ending, notice, nick) {
  const lastWords = { showLastWords: true };
  if (notice === WRONG_PASSWORD) {
    return [`The hub refused the password of ${nick}.`,
      `The hub says: "${WRONG_PASSWORD}" Join again to try once more, or choose another nick.`,
      lastWords];
  }
  if (ending === 'redirected') {
    return ['The hub closed the connection.',
      `${notice} This page stays with the hub its service is set up for; ` +
      'a Direct Connect client can follow the hub there. Join again when you like.', lastWords];
  }
  if (ending === 'bound') {
    return ['The service ended the hub connection.', `${notice} Join again when you like.`, lastWords];
  }
  return ['The hub closed the connection.', 'The hub ended the connection. Join again when you like.',
    lastWords];
}
