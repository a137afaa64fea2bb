// The page's own settings, from its address: `api` is where the service's
// web API answers (default: the origin the page came from), `timeout` the
// hub time-out the service is configured with, in milliseconds (default
// 60000, as in the example settings), which bounds how long a poll is held
// and how long the service may be out of reach before the web user is lost;
// `rejoinpause`, `rejoinlongest` and `rejoinfor` (milliseconds) the first
// and the longest pause between tries of joining again by itself and how
// long it goes on trying (default: REJOIN_PAUSES of webUser.js), shorter for
// a test or a hub that comes back quickly.

export const DEFAULT_HUB_TIMEOUT_MS = 60000;

// { api, hubTimeout, problem }: problem is "" or why the page cannot work.
export function readSettings(location) {
  const query = new URLSearchParams(location.search);
  let api = query.get('api') ?? location.origin;
  let problem = '';
  try {
    const url = new URL(api);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') throw new Error('scheme');
    // The API's paths start right after the address: no trailing "/".
    api = `${url.origin}${url.pathname}`.replace(/\/+$/, '');
  } catch {
    problem = 'The page does not know where the chat service is: open it with ?api=http://host:port.';
    api = '';
  }
  const timeout = Number.parseInt(query.get('timeout') ?? '', 10);
  const hubTimeout = Number.isFinite(timeout) && timeout >= 1000 ? timeout : DEFAULT_HUB_TIMEOUT_MS;
  const rejoinPauses = {};
  for (const [key, name] of [['firstMs', 'rejoinpause'], ['longestMs', 'rejoinlongest'], ['forMs', 'rejoinfor']]) {
    const value = Number.parseInt(query.get(name) ?? '', 10);
    if (Number.isFinite(value) && value >= 10) rejoinPauses[key] = value;
  }
  return { api, hubTimeout, problem,
    rejoinPauses: Object.keys(rejoinPauses).length === 0 ? undefined : rejoinPauses };
}
