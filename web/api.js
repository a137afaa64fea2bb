// The web API's requests as URLs (the creating request of the old routes and
// the live routes the page talks over), and the checks a nick or text must
// pass before it can travel in one. Pure; the polling session builds every
// request through these.

// A path element: encodeURIComponent encodes "/", "?", "#", "%" and "|", so
// that the service, which percent-decodes each element once after splitting
// at "/", gets the text back byte for byte (as UTF-8). A lone surrogate (a
// pasted half of an emoji) has no UTF-8 form and would make it throw; it
// goes as U+FFFD instead of stopping the session that builds the request.
// (String.prototype.toWellFormed does the same, but not in every browser yet.)
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
const element = (text) => encodeURIComponent(text.replace(LONE_SURROGATE, '\uFFFD'));

// The live routes: the creating request, answered on a kept connection so
// the first poll can follow on it; a poll that acknowledges every event up to `ack` and may
// be held for `waitMs`, sends under the client's number `n`, and the leave.
const live = (api, cid) => `${api}/live/${cid}`;
export const joinUrl = (api, cid, nick) => `${live(api, cid)}/join/${element(nick)}`;
export const livePollUrl = (api, cid, ack, waitMs) => `${live(api, cid)}/poll?ack=${ack}&wait=${waitMs}`;
export const liveSayUrl = (api, cid, n, text) => `${live(api, cid)}/say/${n}/${element(text)}`;
export const livePmUrl = (api, cid, n, nick, text) =>
  `${live(api, cid)}/pm/${n}/${element(nick)}/${element(text)}`;
export const livePassUrl = (api, cid, n, password) => `${live(api, cid)}/pass/${n}/${element(password)}`;
export const liveLeaveUrl = (api, cid) => `${live(api, cid)}/leave`;

// The browser's URL parser removes path segments that are "." or "..", and
// treats "%2e" as a dot there too, so such a text would reach the service as
// another request; no escape gets it through. (A typed "%2e" is safe: its "%"
// is encoded.)
export function isDotSegment(text) {
  return text === '.' || text === '..';
}

// Why a nick cannot be used, or "" when it can. "|" and "$" are refused by
// the service itself (it sends no reply at all), blanks by every hub.
export function nickProblem(nick) {
  if (nick === '') return 'Type a nick first.';
  if (/[|$]/.test(nick)) return 'A nick may not hold "|" or "$".';
  if (/\s/.test(nick)) return 'A nick may not hold blanks.';
  if (isDotSegment(nick)) return 'A nick may not be only dots.';
  return '';
}

// Why a password cannot be sent, or "" when it can. The service refuses "|"
// (it would end the hub command early) and sends nothing for it.
export function passwordProblem(password) {
  if (password === '') return 'Type the password first.';
  if (password.includes('|')) return 'The service cannot send a password that holds "|".';
  if (isDotSegment(password)) return 'A password of only one or two dots cannot be sent.';
  return '';
}

// A fresh client identifier for every join: 16 random bytes as hex, so that
// no two visitors (and no rejoin of the same visitor) share a web user.
export function newCid(cryptoSource = globalThis.crypto) {
  const bytes = new Uint8Array(16);
  cryptoSource.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}
