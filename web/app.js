// The chat page: joins the hub through the service under the visitor's nick,
// shows what the hub sends and sends what the visitor types. Network work
// runs in the polling worker (pollWorker.js), the web user's life (resumed
// after a reload, joined again when the service lost it or the hub closed
// it) in webUser.js, how a hub connection ended in hubEnding.js; this module
// owns the page's state for as long as the page is open and reacts to what
// they report.
import { nickProblem } from './api.js';
import { Attention } from './attention.js';
import { ChatLog } from './chatLog.js';
import { chatLine } from './chatLine.js';
import { restoreSnapshot, takeSnapshot } from './chatSnapshot.js';
import { Composer } from './composer.js';
import { Conversations, MAIN, MAX_PRIVATE } from './conversations.js';
import { WRONG_PASSWORD, closedWords, rejoinsByItself, retriesAfter } from './hubEnding.js';
import { HubHeader } from './hubHeader.js';
import { IgnoreList } from './ignoreList.js';
import { MessageInput } from './messageInput.js';
import { completeOnTab } from './nickCompletion.js';
import { Outgoing } from './outgoing.js';
import { PasswordPrompt } from './passwordPrompt.js';
import { EventType } from './pollBody.js';
import { readSettings } from './settings.js';
import { StatusLine } from './statusLine.js';
import { LANGUAGES, Texts } from './texts.js';
import { UserList } from './userList.js';
import { WebUser } from './webUser.js';

const $ = (id) => document.getElementById(id);
const NICK_KEY = 'tolvane.nick';
const UNKNOWN_COMMAND = 'The server sent an unknown command: ';
const LAST_WORDS = 6;
const MAX_NOTICES = 200;

const settings = readSettings(window.location);

// The page's own texts in the visitor's language (loaded at the start).
const texts = new Texts({ storage: localStorageOrNull(), languages: navigator.languages ?? [navigator.language],
  fetchJson: async (url) => {
    try {
      const reply = await fetch(url);
      return reply.ok ? await reply.json() : null;
    } catch {
      return null;
    }
  } });
const { t } = texts;

// phase: idle (never joined), connecting (join sent, the hub has not listed
// us yet), password (the hub asks for the nick's password, the visitor types
// it), online, ended (closed, refused, left or failed). The password itself
// is never kept here: it goes from the field to the polling session.
const state = {
  phase: 'idle',
  nick: '',
  // For the words of the end and whether the page joins again by itself:
  // a password sent (a request after it means the hub refused it), the
  // code the service sent with the end (see hubEnding.js) and the last
  // notice before it, quoted in the end view.
  passwordSent: false,
  endCode: '',
  lastNotice: '',
  lastWords: [],
  hubLogCount: 0,
  // Conversations closed to make room during one poll reply: told in one line.
  closedForRoom: [],
  // While the visitor is away (/away): the answer and who has had it.
  away: null,
};

// What tests and a curious visitor can look at in the console.
const diagnostics = { transport: '' };
window.tolvane = diagnostics;

const users = new UserList({ list: $('user-list'), scroller: $('user-scroller'), count: $('user-count'),
  shown: $('user-shown'), filter: $('user-filter'), details: $('user-details') }, (nick) => openPrivate(nick));
const conversations = new Conversations({ tabs: $('tabs'), panels: $('panels'), close: $('close-tab'),
  closeAll: $('close-all'), jump: $('jump') }, {
  onSelect: () => {
    updateInput();
    $('say').focus();
  },
  onClosed: (peer) => state.closedForRoom.push(peer),
});
const status = new StatusLine($('status'));
const hubLog = new ChatLog($('hub-log-list'));
const notices = new ChatLog($('notice-list'), { scroller: $('notice-box'), maxLines: MAX_NOTICES });
const lastWordsLog = new ChatLog($('last-words-list'));
const passwordPrompt = new PasswordPrompt(document, {
  onPassword: (password) => sendPassword(password),
  onOtherNick: () => chooseAnotherNick(),
});

// The title's counts, notifications and sound while the page is out of sight.
const attention = new Attention({ notify: $('notify'), sound: $('sound') }, {
  onOpen: (peer) => {
    if (conversations.get(peer)) conversations.select(peer);
  },
  onInfo: (text) => info(conversations.current, text),
  onAway: (away) => conversations.setLooking(!away),
});
const header = new HubHeader({ name: $('hub-name'), topic: $('topic') }, attention);

// The web user at the service; network work runs in its polling session,
// normally in its worker.
const webUser = new WebUser(settings, {
  connected: () => setStatus(t`Connected; waiting for the hub to let ${state.nick} in...`, 'busy'),
  joinFailed: (detail) => endSession('Could not join.',
    'The service did not answer the join. It refuses nicks that hold "|" or "$"; ' +
    `otherwise it is not reachable at ${settings.api} (${detail}).`),
  events: (events, report) => {
    status.recovered();
    onPoll(events, report);
  },
  trouble: (retryInMs) => status.trouble(retryInMs),
  recovered: () => status.recovered(),
  sent: (id) => outgoing.sent(id),
  notSent: (report) => notSent(report),
  ackReset: () => addHubLog('The service had taken more of the hub\'s lines than this page kept; ' +
    'a few from just before the reload may be missing.'),
  rejoining: (why) => rejoining(why),
  rejoinTry: (attempt) => setStatus(`Joining again as ${state.nick} (try ${attempt})...`, 'busy'),
  rejoinWait: (inMs, detail) => setStatus(`Could not join again (${detail}); ` +
    `trying again in ${Math.ceil(inMs / 1000)} s.`, 'trouble'),
  rejoinGaveUp: (tries, forMs, detail) => endSession('Could not join again.',
    `The page tried ${tries} times over ${Math.max(1, Math.round(forMs / 60000))} min to join again ` +
    `as ${state.nick} (${detail}). ` +
    'It tries once more when the browser is back online; or join again when the hub and the service are back.'),
  snapshot: () => ({ phase: state.phase, ...header.snapshot(), outgoing: outgoing.snapshot(),
    view: takeSnapshot({ conversations, notices, users, lastWords: state.lastWords }) }),
}, diagnostics);
const outgoing = new Outgoing(conversations, (entry) => webUser.send(entry));
const ignored = new IgnoreList(document, localStorageOrNull());
const composer = new Composer({ conversations, users, outgoing, ignored }, {
  nick: () => state.nick,
  info: (peer, text) => info(peer, text),
  openPrivate: (nick) => openPrivate(nick),
  leave: () => leave(),
  away: (text) => setAway(text),
  changeNick: (nick) => changeNick(nick),
});

function localStorageOrNull() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
const messageInput = new MessageInput({ input: $('say'), count: $('say-count'), ask: $('paste-ask'),
  askText: $('paste-ask-text'), sendLines: $('paste-lines'), oneLine: $('paste-one'),
  cancel: $('paste-cancel') }, (lines) => {
  for (const line of lines) if (!composer.submit(line)) return;
}, sessionStorageOrNull());

function sessionStorageOrNull() {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

// --- Status, title and the join panel ---------------------------------------

function setStatus(text, tone = '') {
  status.set(text, tone);
}

function setPhase(phase) {
  state.phase = phase;
  document.body.dataset.phase = phase;
  const ended = phase === 'idle' || phase === 'ended';
  $('join-panel').hidden = !ended;
  if (phase !== 'password') passwordPrompt.hide();
  $('leave').hidden = ended;
  $('nick').disabled = !ended;
  $('join').disabled = !ended;
  // Lines typed while the page joins again wait for the hub to let it in.
  outgoing.setOpen(phase === 'online');
  updateInput();
}

function updateInput() {
  const online = state.phase === 'online' || (state.phase === 'connecting' && webUser.rejoining);
  const input = $('say');
  input.disabled = !online;
  $('send').disabled = !online;
  const peer = conversations.current;
  input.placeholder = !online ? t`Join to chat`
    : peer === MAIN ? t`Message to everybody` : t`Private message to ${peer}`;
}

function endSession(statusText, message, { showLastWords = false } = {}) {
  webUser.end();
  cleanScreen();
  setPhase('ended');
  outgoing.ended('the hub connection is over');
  setStatus(statusText, 'ended');
  $('join-message').textContent = message;
  $('join').textContent = t`Join again`;
  const box = $('last-words');
  box.hidden = !showLastWords;
  if (showLastWords) {
    lastWordsLog.clear();
    if (state.lastWords.length === 0) {
      lastWordsLog.add({ kind: 'info', text: 'Nothing: the hub said nothing before it closed.' });
    }
    for (const line of state.lastWords) lastWordsLog.add(line);
  }
  $('join').focus();
}

// What belonged to the session ends with it: its user list and filter, its
// topic, its private conversations. The main chat keeps its lines, the
// join form says what happened, and a join starts from nothing stale.
function cleanScreen() {
  users.reset(state.nick);
  $('user-filter').value = '';
  users.setFilter('');
  header.setTopic('');
  conversations.closeAll();
  $('jump').hidden = true;
}

// --- Joining -----------------------------------------------------------------

function join(nick) {
  const problem = nickProblem(nick);
  if (problem !== '') {
    $('join-message').textContent = problem;
    $('nick').focus();
    return;
  }
  try {
    localStorage.setItem(NICK_KEY, nick);
  } catch {
    // Storage may be off; the nick is then simply not remembered.
  }
  beginJoin(nick, state.phase === 'idle' ? '' : `Joining again as ${nick}.`);
  webUser.join(nick);
}

// The page's side of a join, a rejoin and a replaced web user alike.
function beginJoin(nick, notice) {
  if (notice !== '') conversations.add(MAIN, { kind: 'info', text: notice });
  Object.assign(state, { nick, lastWords: [], passwordSent: false, endCode: '', lastNotice: '' });
  users.reset(nick);
  attention.setNick(nick);
  $('join-message').textContent = '';
  $('last-words').hidden = true;
  setPhase('connecting');
  setStatus(t`Connecting to the hub as ${nick}...`, 'busy');
}

// The service no longer knows the web user (it restarted, or was out of
// reach for longer than it keeps one) or the hub closed the connection: the
// page joins again under the same nick by itself, and what was typed and
// not yet sent goes once it is in.
function rejoining(why) {
  const because = {
    unknown: 'The service no longer knew this page (it may have restarted)',
    lost: 'The service could not be reached for longer than it keeps a web user',
    closed: 'The hub closed the connection',
    online: 'The browser is online again',
  }[why];
  outgoing.requeue(why === 'closed' ? 'the hub closed the connection' : 'the service lost the web user');
  beginJoin(state.nick, `${because}; joining again as ${state.nick}.`);
}

// The web user this tab had before a reload, shown as it was and polled for
// again: no new login at the hub. False when there is none.
async function resumeKept() {
  if (!webUser.hasKept()) return false;
  // Asking the other tabs takes a moment: the join form is not shown meanwhile.
  setPhase('connecting');
  setStatus(t`Resuming the chat...`, 'busy');
  const record = await webUser.resumable();
  if (!record) {
    setPhase('idle');
    setStatus(t`Not connected.`);
    return false;
  }
  const nick = record.nick;
  $('nick').value = nick;
  const lastWords = restoreSnapshot(record.view, { conversations, notices, users, ownNick: nick });
  if (lastWords === null) {
    // The tab had no room for the chat: a new web user rather than a page
    // that shows half of what it should.
    beginJoin(nick, `The page was reloaded without room to keep its chat; joining again as ${nick}.`);
    webUser.replace(record);
    return true;
  }
  Object.assign(state, { nick, lastWords });
  attention.setNick(nick);
  header.restore(record);
  webUser.resume(record);
  outgoing.restore(Array.isArray(record.outgoing) ? record.outgoing : [],
    (entry) => chatLine(nick, nick, entry.text));
  if (record.phase === 'online') {
    setPhase('online');
    setStatus(t`Logged in as ${nick}.`, 'online');
  } else if (record.phase === 'password') {
    setPhase('connecting');
    passwordRequested();
  } else {
    setPhase('connecting');
    setStatus(t`Connecting to the hub as ${nick}...`, 'busy');
  }
  return true;
}

// The hub asks for the nick's password. The session keeps polling while the
// visitor types it; the hub waits for the answer before it lets the nick in.
function passwordRequested() {
  if (state.phase !== 'connecting' && state.phase !== 'password') {
    addHubLog('The hub asked for a password after the login; not answered.');
    return;
  }
  // The visitor answers from here on: no more tries of a rejoin.
  webUser.settled();
  setPhase('password');
  setStatus(t`The hub asks for the password of ${state.nick}.`, 'busy');
  passwordPrompt.show(state.nick, state.passwordSent
    ? `The hub says: "${WRONG_PASSWORD}" Try again, or choose another nick.`
    : 'Type its password to log in, or choose another nick.');
}

// The password goes from the field to the session, which sends it under its
// number until the service has taken it.
function sendPassword(password) {
  webUser.sendPassword(password);
  state.passwordSent = true;
  setPhase('connecting');
  setStatus(t`Password sent; waiting for the hub to let ${state.nick} in...`, 'busy');
}

function chooseAnotherNick() {
  endSession(t`The nick ${state.nick} is registered on this hub.`,
    'Choose another nick to join under.');
  $('nick').select();
  $('nick').focus();
}

// --- What the hub sends -----------------------------------------------------

function rememberLastWords(line) {
  state.lastWords.push({ ...line, when: new Date() });
  if (state.lastWords.length > LAST_WORDS) state.lastWords.shift();
}

function addHubLog(text) {
  hubLog.add({ kind: 'info', text });
  state.hubLogCount++;
  $('hub-log-count').textContent = String(state.hubLogCount);
}

function onNotice(text) {
  // Busy hubs send searches and connection requests that a chat client
  // does not handle; they are not news for the visitor.
  if (text.startsWith(UNKNOWN_COMMAND)) {
    addHubLog(text);
    return;
  }
  const line = { kind: 'notice', text };
  notices.add(line);
  rememberLastWords(line);
  state.lastNotice = text;
}

function onEvent({ type, first, second }) {
  switch (type) {
    case EventType.chat: {
      if (ignored.has(first) && first !== state.nick) break;
      const line = chatLine(state.nick, first, second);
      // Our own line is already shown, as pending: the echo confirms it.
      if (!(line.own && outgoing.echoed(second))) conversations.add(MAIN, line);
      rememberLastWords(line);
      if (!line.own) {
        attention.arrived(line.mention ? { kind: 'mention', from: first, text: line.text, peer: MAIN } : null);
      }
      break;
    }
    case EventType.privateMessage: {
      if (ignored.has(first)) break;
      const line = chatLine(state.nick, first, second);
      conversations.add(first, { ...line, mention: false });
      attention.arrived({ kind: 'pm', from: first, text: line.text, peer: first });
      answerWhileAway(first);
      break;
    }
    case EventType.notice:
      onNotice(second);
      break;
    case EventType.join:
    case EventType.update: {
      const fresh = users.join(first, second);
      if (fresh && conversations.get(first) && first !== state.nick) {
        conversations.add(first, { kind: 'info', text: `${first} is back on the hub.` });
      }
      if (first === state.nick && state.phase === 'connecting') {
        // The hub has added us: from now on it takes our chat.
        if (webUser.settled()) info(MAIN, `Joined again as ${state.nick}.`);
        setPhase('online');
        setStatus(t`Logged in as ${state.nick}.`, 'online');
        $('say').focus();
      }
      break;
    }
    case EventType.quit:
      if (users.quit(first) && conversations.get(first)) {
        conversations.add(first, { kind: 'info', text: `${first} has left the hub.` });
      }
      break;
    case EventType.passwordRequest:
      passwordRequested();
      break;
    case EventType.operators:
      users.setOperators(second.split(' ').filter((nick) => nick !== ''));
      break;
    case EventType.topic:
      header.setTopic(second);
      break;
    case EventType.loginQueue:
      // The service holds the login back within the hub's limits.
      if (state.phase === 'connecting') setStatus(queueStatus(Number(first), second), 'busy');
      break;
    case EventType.hubName:
      header.setName(second);
      break;
    case EventType.end:
      state.endCode = second;
      break;
    default:
      break;
  }
}

function queueStatus(place, seconds) {
  if (place === 0) return `Connecting to the hub as ${state.nick}...`;
  const lastTwo = place % 100;
  const suffix = lastTwo >= 11 && lastTwo <= 13 ? 'th' : ['th', 'st', 'nd', 'rd'][place % 10] ?? 'th';
  return `${place}${suffix} in line to join the hub${seconds === '' ? '' : `, about ${seconds} s`}.`;
}

function onPoll(events, { cid, malformed, closed }) {
  // Measured for the check of big hubs (user_list_check.mjs).
  const started = performance.now();
  // A refusal ends the session (or the try of a rejoin); what follows it in
  // the same reply belongs to a connection already given up.
  const given = () => state.phase === 'ended' || cid !== webUser.cid;
  for (const event of events) {
    if (given()) break;
    onEvent(event);
  }
  tellClosedForRoom();
  if (malformed > 0) {
    addHubLog(`Skipped ${malformed} malformed line${malformed === 1 ? '' : 's'} of a poll reply.`);
  }
  if (closed && !given()) {
    // An end of the hub as a whole is joined again after a pause (during a
    // rejoin, a try that failed so is planned again); one of this visitor
    // alone waits for the visitor. A rejoin after the service lost the web
    // user may meet its own last connection, not yet gone at the hub.
    const code = state.endCode;
    const detail = state.lastWords.at(-1)?.text ?? 'the hub connection closed';
    // The hub's refusal of the nick and the service's (another web user holds it) alike.
    const nickRefused = code === 'nick_taken' || code === 'nick_in_use';
    if (nickRefused && state.phase === 'connecting' && webUser.nickRefused(detail)) {
      // planned again, or given up
    } else if (rejoinsByItself(code) && state.phase === 'online') {
      webUser.hubClosed('the hub closed the connection');
    } else if (!retriesAfter(code) || !webUser.rejoinFailed(detail, code === 'refused')) {
      endSession(...closedWords(code, state.lastNotice, state.nick, t));
      if (nickRefused) {
        $('nick').select();
        $('nick').focus();
      }
    }
  }
  performance.measure('tolvane:poll', { start: started, detail: { events: events.length } });
}

// One line however many went: a bot that opens hundreds of conversations
// would otherwise fill the main chat with these.
function tellClosedForRoom() {
  const closed = state.closedForRoom;
  if (closed.length === 0) return;
  state.closedForRoom = [];
  const which = closed.length === 1 ? `the conversation with ${closed[0]}`
    : `${closed.length} conversations (with ${closed[0]} … ${closed.at(-1)})`;
  conversations.add(MAIN, { kind: 'info',
    text: `Closed ${which} to make room: at most ${MAX_PRIVATE} are kept open.` });
}

function notSent(report) {
  if (outgoing.notSent(report.id, report.reason)) return;
  if (report.what === 'pass') {
    // The request failed on its way; the hub still waits for an answer.
    if (state.phase === 'connecting') {
      passwordRequested();
      passwordPrompt.say('The password did not reach the service; type it again.');
    }
    return;
  }
  const target = report.what === 'pm' ? report.nick : MAIN;
  conversations.add(target, { kind: 'info', text: `Not sent (${report.reason}): ${report.text}` });
}

// --- What the visitor does --------------------------------------------------

function openPrivate(nick) {
  if (window.matchMedia('(max-width: 40rem)').matches) $('users-box').open = false;
  conversations.open(nick);
  conversations.select(nick);
  tellClosedForRoom();
}

function info(peer, text) {
  conversations.add(peer, { kind: 'info', text });
}

function leave() {
  endSession(t`You left the hub.`, t`The service has ended the hub connection; the nick is free again.`);
}

// Away, for this page: each private conversation is answered once with the
// text while it lasts. NMDC has no away of its own that every hub shows
// (clients answer as this does), and the service announces no user
// information of the visitor's choosing.
function setAway(text) {
  state.away = text === '' ? null : { text, answered: new Set() };
  info(conversations.current, text === '' ? 'You are back.'
    : `You are away: "${text}". A private message gets this answer once; /back ends it.`);
}

function answerWhileAway(peer) {
  const away = state.away;
  if (!away || away.answered.has(peer) || state.phase !== 'online' || !users.has(peer)) return;
  away.answered.add(peer);
  const text = `Away: ${away.text}`;
  outgoing.pm(peer, chatLine(state.nick, state.nick, text), text);
}

// A new nick is a new login: the hub knows a user by its nick. The old web
// user leaves (freeing the nick) and the page joins again under the new one,
// its conversations kept. False, with the reason, when the nick cannot be.
function changeNick(nick) {
  const problem = nickProblem(nick);
  if (problem !== '') {
    info(conversations.current, `${problem} The nick stays ${state.nick}.`);
    return false;
  }
  if (nick === state.nick) {
    info(conversations.current, `You are ${nick} already.`);
    return true;
  }
  webUser.end();
  outgoing.ended('the nick changed');
  join(nick);
  return true;
}

$('join-form').addEventListener('submit', (event) => {
  event.preventDefault();
  if (state.phase === 'idle' || state.phase === 'ended') join($('nick').value.trim());
});

$('say-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const input = $('say');
  if (input.disabled) return;
  const line = input.value;
  if (line.trim() === '') return;
  messageInput.remember(line);
  if (composer.submit(line)) messageInput.clear();
  tellClosedForRoom();
});

// The visitor's own nick is left out: nobody completes it to talk to themselves.
completeOnTab($('say'), () => users.sorted().filter((nick) => nick !== state.nick));

$('leave').addEventListener('click', () => leave());

// Alt+Arrow Up and Down switch conversations from anywhere on the page.
document.addEventListener('keydown', (event) => {
  if (!event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
  event.preventDefault();
  conversations.selectBy(event.key === 'ArrowUp' ? -1 : 1);
});

// Safari lays the keyboard over the page rather than shrinking it: while the
// visual viewport is shorter than the window (and not for a pinch's zoom),
// the page is made as tall as what shows, so the input and the latest lines
// stay above the keyboard.
function followVisualViewport() {
  const viewport = window.visualViewport;
  if (!viewport) return;
  const fit = () => {
    const covered = viewport.scale <= 1.01 && viewport.height < window.innerHeight - 1;
    if (covered) document.documentElement.style.setProperty('--visible-height', `${viewport.height}px`);
    else document.documentElement.style.removeProperty('--visible-height');
  };
  viewport.addEventListener('resize', fit);
  fit();
}

// --- Start -------------------------------------------------------------------

(async function start() {
  followVisualViewport();
  conversations.setLooking(!attention.away);
  // The user list comes folded, as a phone shows it; a wide window opens it
  // beside the chat, where opening moves nothing else. Folded after the
  // first paint (the other way round), the list would push the whole chat
  // up on a phone.
  // On a phone the list is a drawer over the chat: it folds when the window
  // narrows to a phone's, when a user is chosen from it, and on Escape.
  const narrow = window.matchMedia('(max-width: 40rem)');
  if (!narrow.matches) $('users-box').open = true;
  narrow.addEventListener('change', () => { $('users-box').open = !narrow.matches; });
  $('users-box').addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !narrow.matches || !$('users-box').open) return;
    $('users-box').open = false;
    $('users-box').querySelector('summary').focus();
  });
  // A folded list draws no rows; opened, it draws those in view.
  $('users-box').addEventListener('toggle', () => users.schedule());
  let remembered = '';
  try {
    remembered = localStorage.getItem(NICK_KEY) ?? '';
  } catch {
    // No storage: nothing remembered.
  }
  $('nick').value = remembered;
  await texts.load();
  texts.translate(document);
  chooseLanguage();
  messageInput.restoreDraft();
  setPhase('idle');
  if (settings.problem) {
    $('join-message').textContent = settings.problem;
    $('join').disabled = true;
    return;
  }
  if (!(await resumeKept())) $('nick').focus();
  registerServiceWorker();
})();

// The chooser lists the languages shipped and the one in use; a choice is
// kept and the page loads again in it (the chat resumes).
function chooseLanguage() {
  const select = $('language');
  const names = { ...LANGUAGES, [texts.code]: LANGUAGES[texts.code] ?? texts.t`This language` };
  for (const [code, name] of Object.entries(names)) {
    const option = document.createElement('option');
    option.value = code;
    option.textContent = name;
    option.lang = code;
    option.selected = code === texts.code;
    select.append(option);
  }
  select.addEventListener('change', () => {
    texts.choose(select.value);
    window.location.reload();
  });
}

// Installable, and able to notify where only a service worker may. After
// the page's start, so the first load fetches nothing more before it.
function registerServiceWorker() {
  const workers = navigator.serviceWorker;
  if (!workers) return;
  workers.register('serviceWorker.js').catch(() => {
    // No worker (a private window, an unsafe origin): the page works without.
  });
  // A tap on its notification: the conversation it told of.
  workers.addEventListener('message', (event) => {
    const peer = event.data?.open;
    if (typeof peer === 'string' && conversations.get(peer)) conversations.select(peer);
  });
}
