// The dedicated worker that polls the service. Browsers throttle the timers
// of a hidden tab, after some minutes to about one wake-up a minute; the
// session's polls follow one another, and its retries wait, on timers, which
// in a hidden page would leave the visitor behind (or dropped by the
// service) for minutes. The timers of a dedicated worker are not throttled
// that way. The page sends commands,
// the worker answers with the session's reports (see session.js). The worker
// reads its events from a stream where one gets through (see liveStream.js).
import { Session } from './session.js';

const session = new Session((message) => self.postMessage(message), { streams: true });
self.onmessage = (event) => session.handle(event.data);
