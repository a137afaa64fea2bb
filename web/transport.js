// The page's line to its polling session: a dedicated worker (pollWorker.js),
// or the same session on the page itself where no module worker can be
// started (it then polls with the page's own, throttled timers). Opened once
// by the page and kept for as long as the page is open.
import { Session } from './session.js';

// onReport(message) receives every report of the session; diagnostics.transport
// tells which of the two runs it ("worker" or "page").
export function openTransport(onReport, diagnostics) {
  let lastStart = null;
  let reported = false;
  let target = null;
  const report = (message) => {
    reported = true;
    onReport(message);
  };
  const inPage = () => {
    diagnostics.transport = 'page';
    const session = new Session(report);
    // Handed over after the caller's turn, as a worker's messages are: the
    // page answers a report from within its handling of it.
    target = { postMessage: (message) => queueMicrotask(() => session.handle(message)) };
  };
  try {
    const worker = new Worker(new URL('./pollWorker.js', import.meta.url), { type: 'module' });
    worker.onmessage = (event) => report(event.data);
    worker.onerror = () => {
      // A worker that failed to load has sent nothing yet: the page takes
      // over and repeats the join (or resume) that the worker never made.
      if (reported) return;
      worker.terminate();
      inPage();
      if (lastStart) target.postMessage(lastStart);
    };
    target = worker;
    diagnostics.transport = 'worker';
  } catch {
    inPage();
  }
  return {
    send(message) {
      if (message.cmd === 'join' || message.cmd === 'resume') lastStart = message;
      target.postMessage(message);
    },
  };
}
