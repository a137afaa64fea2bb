// What calls the visitor back while the page is out of sight (its tab hidden
// or its window elsewhere): the counts in the title, a desktop notification
// and an optional short sound for a line meant for the visitor (a mention or
// a private message). Owns the two toggles in the header and what they
// remember; made once by the page and kept for as long as it is open.
//
// The browser's permission for notifications is asked for only when the
// visitor presses the toggle: asked on load (the alternative), browsers
// hide the question or count it against the site, and visitors refuse what
// they did not ask for. Alerts are spaced out (one at most per
// ALERT_GAP_MS; what comes meanwhile is summed up in the next), so that a
// burst after an outage or a bot with three hundred private messages makes
// one notification and one sound, not hundreds.

const NOTIFY_KEY = 'tolvane.notify';
const SOUND_KEY = 'tolvane.sound';
export const ALERT_GAP_MS = 4000;
const MAX_BODY = 160;
const MAX_NICK = 60;

// `text` cut to at most `max` characters (code points), with an ellipsis
// when it was longer.
export function cut(text, max) {
  if (text.length <= max) return text;
  const points = Array.from(text);
  return points.length <= max ? text : `${points.slice(0, max - 1).join('')}…`;
}

// "(12 · 2 for you) Hub": the new lines, then how many of them are meant for
// the visitor; "(12) Hub" when none is.
export function awayTitle(base, unread, forYou) {
  if (unread === 0 && forYou === 0) return base;
  return `(${unread}${forYou > 0 ? ` · ${forYou} for you` : ''}) ${base}`;
}

// The text of one alert, or of the summary of several.
export function alertText(waiting) {
  const { count, last } = waiting;
  const from = cut(last.from, MAX_NICK);
  const title = last.kind === 'pm' ? `Private message from ${from}` : `${from} mentioned you`;
  const body = cut(last.text, MAX_BODY);
  if (count === 1) return { title, body };
  return { title: `${count} lines for you`, body: `${title}: ${body}` };
}

// A short two-note chime, made on the spot: no sound file to fetch.
export function playChime(context) {
  const start = context.currentTime + 0.01;
  const gain = context.createGain();
  gain.gain.setValueAtTime(0.0001, start);
  gain.gain.exponentialRampToValueAtTime(0.15, start + 0.015);
  gain.gain.exponentialRampToValueAtTime(0.0001, start + 0.3);
  gain.connect(context.destination);
  const tone = context.createOscillator();
  tone.type = 'sine';
  tone.frequency.setValueAtTime(880, start);
  tone.frequency.setValueAtTime(1320, start + 0.1);
  tone.connect(gain);
  tone.start(start);
  tone.stop(start + 0.32);
}

export class Attention {
  // buttons: notify and sound (toggles with aria-pressed). onOpen(peer) when
  // the visitor clicks a notification (MAIN's '' for a mention), onInfo(text)
  // for what the page should tell, onAway(away) when the page goes out of
  // sight or comes back.
  constructor({ notify, sound }, { onOpen, onInfo, onAway = () => {}, win = window,
    now = () => Date.now(), setTimer = (f, ms) => setTimeout(f, ms) } = {}) {
    Object.assign(this, { notifyButton: notify, soundButton: sound, onOpen, onInfo, onAway, win,
      now, setTimer });
    this.doc = win.document;
    this.baseTitle = this.doc.title;
    this.unread = 0;
    this.forYou = 0;
    this.tag = 'tolvane';
    this.lastAlert = -Infinity;
    this.waiting = null; // { count, last } not alerted yet
    this.timer = null;
    this.shown = null; // the notification on screen
    this.audio = null;
    this.prefs = new Map();
    this.away = this.isAway();
    notify.addEventListener('click', () => this.toggleNotify());
    sound.addEventListener('click', () => this.toggleSound());
    const check = () => this.checkAway();
    this.doc.addEventListener('visibilitychange', check);
    win.addEventListener('focus', check);
    win.addEventListener('blur', check);
    // Browsers let a page's sound start only after the visitor has done
    // something on it: the first key or tap after a reload wakes it.
    const wake = () => {
      if (this.soundOn) this.audioContext();
    };
    win.addEventListener('pointerdown', wake, { once: true });
    win.addEventListener('keydown', wake, { once: true });
    this.showToggles();
  }

  isAway() {
    return this.doc.hidden || !this.doc.hasFocus();
  }

  checkAway() {
    const away = this.isAway();
    if (away === this.away) return;
    this.away = away;
    if (!away) {
      this.unread = 0;
      this.forYou = 0;
      this.shown?.close();
      this.shown = null;
    }
    this.updateTitle();
    this.onAway(away);
  }

  setBaseTitle(title) {
    this.baseTitle = title;
    this.updateTitle();
  }

  // Notifications of one nick replace each other; two pages under two
  // nicks keep theirs apart.
  setNick(nick) {
    this.tag = `tolvane ${nick}`;
  }

  updateTitle() {
    this.doc.title = this.away ? awayTitle(this.baseTitle, this.unread, this.forYou) : this.baseTitle;
  }

  // A line arrived from somebody else. `forYou`: { kind: 'mention' or 'pm',
  // from, text, peer } for a line meant for the visitor, else null.
  arrived(forYou = null) {
    this.checkAway();
    if (!this.away) return;
    this.unread++;
    if (forYou) this.forYou++;
    this.updateTitle();
    if (forYou) this.alert(forYou);
  }

  // --- Alerts ----------------------------------------------------------------

  get permission() {
    return this.win.Notification ? this.win.Notification.permission : 'unsupported';
  }

  get notifyOn() {
    return this.permission === 'granted' && this.read(NOTIFY_KEY) !== 'off';
  }

  get soundOn() {
    return this.read(SOUND_KEY) === 'on';
  }

  alert(line) {
    if (!this.notifyOn && !this.soundOn) return;
    this.waiting = { count: (this.waiting?.count ?? 0) + 1, last: line };
    const wait = this.lastAlert + ALERT_GAP_MS - this.now();
    if (wait <= 0) {
      this.flushAlert();
    } else if (this.timer === null) {
      this.timer = this.setTimer(() => {
        this.timer = null;
        this.flushAlert();
      }, wait);
    }
  }

  flushAlert() {
    const waiting = this.waiting;
    this.waiting = null;
    // Back in sight meanwhile: the page itself shows it all.
    if (!waiting || !this.away) return;
    this.lastAlert = this.now();
    if (this.notifyOn) this.showNotification(waiting);
    if (this.soundOn) this.chime();
  }

  showNotification(waiting) {
    const { title, body } = alertText(waiting);
    const peer = waiting.last.peer;
    try {
      const note = new this.win.Notification(title, { body, tag: this.tag, renotify: true, silent: this.soundOn });
      note.onclick = () => {
        this.win.focus();
        this.onOpen(peer);
        note.close();
      };
      this.shown = note;
    } catch {
      // Chrome on Android shows notifications only from a service worker:
      // the page's own (serviceWorker.js) shows it, and a tap on it brings
      // the page back with the conversation.
      this.win.navigator.serviceWorker?.ready.then((registration) => registration.showNotification(title,
        { body, tag: this.tag, renotify: true, silent: this.soundOn, data: { peer } })).catch(() => {});
    }
  }

  audioContext() {
    const Context = this.win.AudioContext ?? this.win.webkitAudioContext;
    if (!Context) return null;
    this.audio ??= new Context();
    if (this.audio.state === 'suspended') this.audio.resume().catch(() => {});
    return this.audio;
  }

  chime() {
    const context = this.audioContext();
    if (context) playChime(context);
  }

  // --- The toggles -----------------------------------------------------------

  async toggleNotify() {
    const permission = this.permission;
    if (permission === 'unsupported') {
      this.onInfo('This browser shows no desktop notifications.');
    } else if (permission === 'denied') {
      this.onInfo('Notifications are blocked for this page; the browser\'s site settings can allow them.');
    } else if (permission === 'granted') {
      this.write(NOTIFY_KEY, this.notifyOn ? 'off' : 'on');
      this.onInfo(this.notifyOn ? 'Mentions and private messages will show as notifications while the page is out of sight.'
        : 'No more notifications.');
    } else {
      let answer = 'default';
      try {
        answer = await this.win.Notification.requestPermission();
      } catch {
        // An old browser without the promise form: treated as no answer.
      }
      if (answer === 'granted') {
        this.write(NOTIFY_KEY, 'on');
        this.onInfo('Mentions and private messages will show as notifications while the page is out of sight.');
      } else {
        this.onInfo('Notifications were not allowed.');
      }
    }
    this.showToggles();
  }

  toggleSound() {
    const on = !this.soundOn;
    this.write(SOUND_KEY, on ? 'on' : 'off');
    // The sound it will make, at once: the click lets the page play it.
    if (on) this.chime();
    this.showToggles();
  }

  showToggles() {
    this.notifyButton.setAttribute('aria-pressed', String(this.notifyOn));
    this.soundButton.setAttribute('aria-pressed', String(this.soundOn));
  }

  read(key) {
    if (this.prefs.has(key)) return this.prefs.get(key);
    let value = null;
    try {
      value = this.win.localStorage.getItem(key);
    } catch {
      // No storage: nothing remembered.
    }
    this.prefs.set(key, value);
    return value;
  }

  // Remembered in the browser where it can be, for this page at least.
  write(key, value) {
    this.prefs.set(key, value);
    try {
      this.win.localStorage.setItem(key, value);
    } catch {
      // No storage: the choice lasts as long as the page.
    }
  }
}
