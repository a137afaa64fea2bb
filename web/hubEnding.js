// Why a hub connection ended, by the code the service sends with the end
// (the live end event, type 12: its names are the service's own, as its
// metrics count them), whether the page joins again by itself after it,
// and the words of the end view. Pure.
//
// The page joins again by itself only after an end of the hub as a whole:
// the hub closed every web user of the service at once (it stopped or
// restarted, a network fault), it cannot be reached, or the service stopped.
// An end that concerns this visitor alone (the hub closed this connection
// while others stayed, a kick or a ban, a refused nick or password, a
// redirect, a bound of the service) would only meet the same again: those
// wait for the visitor. Rejoining after every ending (the alternative) logs
// in again and again where the hub has said no, which hubs ban for; reading
// the ending from the notices' wording (the way before) breaks whenever a
// text is reworded, and cannot tell a kick from a restart.

// The hub's and the service's words the end view quotes; never matched.
export const WRONG_PASSWORD = 'Wrong password.';

const FOR_EVERYONE = new Set(['hub_closed_all', 'lookup_failed', 'connect_failed', 'connect_timeout',
  'no_greeting', 'stopped']);
const BOUNDS = new Set(['no_free_connections', 'line_too_long', 'too_many_events', 'hub_not_taking',
  'unsent_too_large', 'roster_too_large', 'login_queue_full']);

// Whether the page joins again by itself after an end of this code; '' is
// a close that came without one (a service from before the codes), joined
// again as such a service's page did.
export function rejoinsByItself(code) {
  return code === '' || FOR_EVERYONE.has(code);
}

// Whether a try of a rejoin that ended so is a failed try, planned again
// after its pause: besides the hub's own ends, a close before the login
// (a hub that is still starting, or not yet rid of the last connection).
export function retriesAfter(code) {
  return rejoinsByItself(code) || code === 'refused';
}

// A tag that fills a text in as written: the page's texts.t in its place.
const asWritten = (strings, ...values) => String.raw({ raw: strings.raw }, ...values);

// The end view's status and message, and whether it shows the hub's last
// words: `notice` is the last notice before the close, quoted as it is; `t`
// puts a text of the page's own into the visitor's language.
export function closedWords(code, notice, nick, t = asWritten) {
  const lastWords = { showLastWords: true };
  if (code === 'nick_taken' || code === 'nick_in_use') {
    return [t`The hub refused the nick ${nick}.`, `The hub says: "${notice}" Choose another nick.`, {}];
  }
  if (code === 'wrong_password') {
    return [`The hub refused the password of ${nick}.`,
      `The hub says: "${notice}" Join again to try once more, or choose another nick.`,
      lastWords];
  }
  if (code === 'redirected') {
    return ['The hub closed the connection.',
      `${notice} This page stays with the hub its service is set up for; ` +
      'a Direct Connect client can follow the hub there. Join again when you like.', lastWords];
  }
  if (BOUNDS.has(code)) {
    return ['The service ended the hub connection.', `${notice} Join again when you like.`, lastWords];
  }
  if (code === 'kicked') {
    return ['An operator of the hub removed you.',
      `${notice} The page does not join again by itself. Join again when the hub lets you.`,
      lastWords];
  }
  if (code === 'banned') {
    return ['The service refused you.',
      `${notice} The page does not join again by itself.`, lastWords];
  }
  if (code === 'hub_closed') {
    return ['The hub closed the connection.',
      'The hub ended this connection while it kept the others, so the page does not join again ' +
      'by itself. Join again when you like.', lastWords];
  }
  return ['The hub closed the connection.', 'The hub ended the connection. Join again when you like.',
    lastWords];
}
