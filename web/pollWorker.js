// The dedicated worker that polls the service. Browsers throttle the timers
// of a hidden tab, after some minutes to about one wake-up a minute, which
// would let the service drop a visitor who merely switched tabs; the timers
// of a dedicated worker are not throttled that way. The page sends commands,
// the worker answers with the session's reports (see session.js).
import { Session } from './session.js';

const session = new Session((message) => self.postMessage(message));
self.onmessage = (event) => session.handle(event.data);
