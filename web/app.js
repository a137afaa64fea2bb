// The chat page: joins the hub through the service under the visitor's nick,
// shows what the hub sends and sends what the visitor types. Network work
// runs in the polling worker (pollWorker.js); this module owns the page's
// state for as long as the page is open and reacts to the worker's reports.
import { isDotSegment, newCid, nickProblem } from './api.js';
import { Attention, cut } from './attention.js';
import { ChatLog } from './chatLog.js';
import { chatLine } from './chatLine.js';
import { Conversations, MAIN, MAX_PRIVATE } from './conversations.js';
import { HELP, parseCommand } from './commands.js';
import { MAX_LINE_BYTES, MessageInput, byteLength } from './messageInput.js';
import { completeNick } from './nickCompletion.js';
import { Outgoing } from './outgoing.js';
import { PasswordPrompt } from './passwordPrompt.js';
import { EventType } from './pollBody.js';
import { readSettings } from './settings.js';
import { openTransport } from './transport.js';
import { UserList } from './userList.js';

const $ = (id) => document.getElementById(id);
const NICK_KEY = 'tolvane.nick';
const BASE_TITLE = 'Tolvane chat';
const UNKNOWN_COMMAND = 'The server sent an unknown command: ';
const NICK_IN_USE = 'This nick is already in use!';
const WRONG_PASSWORD = 'Wrong password.';
// "The hub redirects to ADDRESS." or, without an address, "The hub redirects
// without naming an address."
const REDIRECT = /^The hub redirects /;
const LAST_WORDS = 6;
const MAX_NOTICES = 200;
const MAX_POLL_TIMES = 200;
const MAX_HUB_NAME = 200;

const settings = readSettings(window.location);

// phase: idle (never joined), connecting (join sent, the hub has not listed
// us yet), password (the hub asks for the nick's password, the visitor types
// it), online, ended (closed, refused, lost, left or failed). The password
// itself is never kept here: it goes from the field to the polling session.
const state = {
  phase: 'idle',
  nick: '',
  cid: '',
  hubName: '',
  // For the words of the end: the hub's answer to our password, and its
  // redirect notice, which hubs send just before they close.
  wrongPassword: false,
  redirect: '',
  statusBeforeTrouble: null,
  lastWords: [],
  hubLogCount: 0,
  // Conversations closed to make room during one poll reply: told in one line.
  closedForRoom: [],
  completion: null,
};

// What tests and a curious visitor can look at in the console.
const diagnostics = { transport: '', pollTimes: [] };
window.tolvane = diagnostics;

const users = new UserList({ list: $('user-list'), scroller: $('user-scroller'), count: $('user-count'),
  shown: $('user-shown'), filter: $('user-filter') }, (nick) => openPrivate(nick));
const conversations = new Conversations({ tabs: $('tabs'), panels: $('panels'), close: $('close-tab'),
  closeAll: $('close-all') }, {
  onSelect: () => {
    updateInput();
    $('say').focus();
  },
  onClosed: (peer) => state.closedForRoom.push(peer),
});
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

// Network work runs in the polling session, normally in its worker.
const transport = openTransport((report) => handleReport(report), diagnostics);
const outgoing = new Outgoing(conversations, (command) => transport.send(command));
const messageInput = new MessageInput({ input: $('say'), count: $('say-count'), ask: $('paste-ask'),
  askText: $('paste-ask-text'), sendLines: $('paste-lines'), oneLine: $('paste-one'),
  cancel: $('paste-cancel') }, (lines) => {
  for (const line of lines) if (!submit(line)) return;
});

// --- Status, title and the join panel ---------------------------------------

function setStatus(text, tone = '') {
  const status = $('status');
  status.textContent = text;
  // A narrow header may cut the status short; its tooltip holds it whole.
  status.title = text;
  status.dataset.tone = tone;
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
  updateInput();
}

function updateInput() {
  const online = state.phase === 'online';
  const input = $('say');
  input.disabled = !online;
  $('send').disabled = !online;
  const peer = conversations.current;
  input.placeholder = !online ? 'Join to chat'
    : peer === MAIN ? 'Message to everybody' : `Private message to ${peer}`;
}

function endSession(statusText, message, { showLastWords = false } = {}) {
  setPhase('ended');
  outgoing.ended('the hub connection is over');
  setStatus(statusText, 'ended');
  $('join-message').textContent = message;
  $('join').textContent = 'Join again';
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
  if (state.phase !== 'idle') {
    conversations.add(MAIN, { kind: 'info', text: `Joining again as ${nick}.` });
  }
  Object.assign(state, { nick, cid: newCid(), lastWords: [], statusBeforeTrouble: null,
    wrongPassword: false, redirect: '' });
  users.reset(nick);
  attention.setNick(nick);
  $('join-message').textContent = '';
  $('last-words').hidden = true;
  setPhase('connecting');
  setStatus(`Connecting to the hub as ${nick}...`, 'busy');
  transport.send({ cmd: 'join', api: settings.api, cid: state.cid, nick,
    hubTimeout: settings.hubTimeout, hidden: document.hidden });
}

// The hub asks for the nick's password. The session keeps polling while the
// visitor types it; the hub waits for the answer before it lets the nick in.
function passwordRequested() {
  if (state.phase !== 'connecting' && state.phase !== 'password') {
    addHubLog('The hub asked for a password after the login; not answered.');
    return;
  }
  setPhase('password');
  setStatus(`The hub asks for the password of ${state.nick}.`, 'busy');
  passwordPrompt.show(state.nick, state.wrongPassword
    ? `The hub says: "${WRONG_PASSWORD}" Try again, or choose another nick.`
    : 'Type its password to log in, or choose another nick.');
}

// The password goes from the field to the session, which sends it once.
function sendPassword(password) {
  transport.send({ cmd: 'pass', password });
  state.wrongPassword = false;
  setPhase('connecting');
  setStatus(`Password sent; waiting for the hub to let ${state.nick} in...`, 'busy');
}

function chooseAnotherNick() {
  transport.send({ cmd: 'leave' });
  endSession(`The nick ${state.nick} is registered on this hub.`,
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
  const name = /^Now talking on '(.*)'\.$/s.exec(text);
  if (name) {
    // The notice keeps the name whole; the header and the title a line's worth.
    const hubName = cut(name[1], MAX_HUB_NAME);
    state.hubName = hubName;
    $('hub-name').textContent = `on ${hubName}`;
    attention.setBaseTitle(`${hubName} - ${BASE_TITLE}`);
  }
  if (text === WRONG_PASSWORD && state.phase !== 'online') state.wrongPassword = true;
  if (REDIRECT.test(text)) state.redirect = text;
  if (text === NICK_IN_USE && state.phase === 'connecting') {
    transport.send({ cmd: 'leave' });
    endSession(`The hub refused the nick ${state.nick}.`,
      `The hub says: "${text}" Choose another nick.`);
    $('nick').select();
    $('nick').focus();
  }
}

function onEvent({ type, first, second }) {
  switch (type) {
    case EventType.chat: {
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
      const line = chatLine(state.nick, first, second);
      conversations.add(first, { ...line, mention: false });
      attention.arrived({ kind: 'pm', from: first, text: line.text, peer: first });
      break;
    }
    case EventType.notice:
      onNotice(second);
      break;
    case EventType.join:
    case EventType.update: {
      const fresh = users.join(first);
      if (fresh && conversations.get(first) && first !== state.nick) {
        conversations.add(first, { kind: 'info', text: `${first} is back on the hub.` });
      }
      if (first === state.nick && state.phase === 'connecting') {
        // The hub has added us: from now on it takes our chat.
        setPhase('online');
        setStatus(`Logged in as ${state.nick}.`, 'online');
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
    default:
      break;
  }
}

function onPoll({ at, events, malformed, closed }) {
  // Measured for the check of big hubs (user_list_check.mjs).
  const started = performance.now();
  diagnostics.pollTimes.push(at);
  if (diagnostics.pollTimes.length > MAX_POLL_TIMES) diagnostics.pollTimes.shift();
  for (const event of events) {
    // A refusal ends the session; what follows it in the same reply belongs
    // to a connection already given up.
    if (state.phase === 'ended') break;
    onEvent(event);
  }
  tellClosedForRoom();
  if (malformed > 0) {
    addHubLog(`Skipped ${malformed} malformed line${malformed === 1 ? '' : 's'} of a poll reply.`);
  }
  if (closed && state.phase !== 'ended') endSession(...closedWords());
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

// What the end view says when the hub has closed the connection: the reason
// when the hub gave one just before.
function closedWords() {
  const lastWords = { showLastWords: true };
  if (state.wrongPassword) {
    return [`The hub refused the password of ${state.nick}.`,
      `The hub says: "${WRONG_PASSWORD}" Join again to try once more, or choose another nick.`,
      lastWords];
  }
  if (state.redirect !== '') {
    return ['The hub closed the connection.',
      `${state.redirect} This page stays with the hub its service is set up for; ` +
      'a Direct Connect client can follow the hub there. Join again when you like.', lastWords];
  }
  return ['The hub closed the connection.', 'The hub ended the connection. Join again when you like.',
    lastWords];
}

function handleReport(report) {
  if (report.cid !== state.cid) return;
  if (state.phase === 'ended' && report.kind !== 'notSent') return;
  switch (report.kind) {
    case 'joined':
      setStatus(`Connected; waiting for the hub to let ${state.nick} in...`, 'busy');
      break;
    case 'joinFailed':
      endSession('Could not join.',
        'The service did not answer the join. It refuses nicks that hold "|" or "$"; ' +
        `otherwise it is not reachable at ${settings.api} (${report.detail}).`);
      break;
    case 'poll':
      if (state.statusBeforeTrouble) restoreStatus();
      onPoll(report);
      break;
    case 'trouble':
      if (!state.statusBeforeTrouble) {
        state.statusBeforeTrouble = { text: $('status').textContent, tone: $('status').dataset.tone };
      }
      setStatus(`Connection trouble; trying again in ${Math.ceil(report.retryInMs / 1000)} s.`,
        'trouble');
      break;
    case 'recovered':
      restoreStatus();
      break;
    case 'lost':
      endSession('Lost the connection to the service.',
        'The service could not be reached for longer than it keeps a web user; ' +
        'the hub connection is gone. Join again when it is back.');
      break;
    case 'sent':
      outgoing.sent(report.id);
      break;
    case 'notSent': {
      if (outgoing.notSent(report.id, report.reason)) break;
      if (report.what === 'pass') {
        // The request failed on its way; the hub still waits for an answer.
        if (state.phase === 'connecting') {
          passwordRequested();
          passwordPrompt.say('The password did not reach the service; type it again.');
        }
        break;
      }
      const target = report.what === 'pm' ? report.nick : MAIN;
      conversations.add(target, { kind: 'info', text: `Not sent (${report.reason}): ${report.text}` });
      break;
    }
    default:
      break;
  }
}

function restoreStatus() {
  const before = state.statusBeforeTrouble;
  state.statusBeforeTrouble = null;
  if (before && state.phase !== 'ended') setStatus(before.text, before.tone);
}

// --- What the visitor does --------------------------------------------------

function openPrivate(nick) {
  conversations.open(nick);
  conversations.select(nick);
  tellClosedForRoom();
}

function info(peer, text) {
  conversations.add(peer, { kind: 'info', text });
}

// The user called `nick`, or else the only one whose nick differs from it in
// letter case alone: '' when there is none.
function findUser(nick) {
  if (users.has(nick)) return nick;
  const lower = nick.toLowerCase();
  const found = users.sorted().filter((other) => other.toLowerCase() === lower);
  return found.length === 1 ? found[0] : '';
}

// A line typed (or pasted) into the input: false when it was refused and
// stays in the input to be put right.
function submit(raw) {
  if (raw.trim() === '') return true;
  const peer = conversations.current;
  const command = parseCommand(raw);
  switch (command.kind) {
    case 'say':
      return sendText(peer, command.text);
    case 'pm': {
      const nick = findUser(command.nick);
      if (nick === '') {
        info(peer, `${command.nick} is not on the hub; not sent.`);
        return false;
      }
      if (!sendText(nick, command.text)) return false;
      if (peer !== nick) info(peer, `Sent privately to ${nick}; the conversation has a tab of its own.`);
      return true;
    }
    case 'open': {
      const nick = findUser(command.nick);
      if (nick === '') {
        info(peer, `${command.nick} is not on the hub.`);
        return false;
      }
      openPrivate(nick);
      return true;
    }
    case 'help':
      for (const text of HELP) info(peer, text);
      return true;
    case 'clear':
      conversations.get(peer)?.log.clear();
      return true;
    case 'quit':
      leave();
      return true;
    case 'usage':
      info(peer, `${command.text}. Nothing was sent; /help lists the commands.`);
      return false;
    default:
      info(peer, `${command.word} is not a command here; nothing was sent. /help lists the commands; ` +
        'to send a line that starts with "/", begin it with "//" or "/say ".');
      return false;
  }
}

// False when the text cannot go (it stays in the input).
function sendText(peer, text) {
  if (isDotSegment(text)) {
    info(peer, 'A message of only one or two dots cannot be sent.');
    return false;
  }
  const bytes = byteLength(text);
  if (bytes > MAX_LINE_BYTES) {
    info(peer, `The line is ${bytes} bytes long; at most ${MAX_LINE_BYTES} go in one line. Nothing was sent.`);
    return false;
  }
  const line = chatLine(state.nick, state.nick, text);
  if (peer === MAIN) {
    outgoing.say(line, text);
    return true;
  }
  if (!users.has(peer)) {
    info(peer, `${peer} is not on the hub; not sent: ${text}`);
    return false;
  }
  outgoing.pm(peer, line, text);
  return true;
}

function leave() {
  transport.send({ cmd: 'leave' });
  endSession('You left the hub.',
    `The service ends the hub connection once the page has stopped asking for ${Math.round(settings.hubTimeout / 1000)} s.`);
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
  if (submit(line)) messageInput.clear();
  tellClosedForRoom();
  state.completion = null;
});

$('say').addEventListener('keydown', (event) => {
  if (event.key !== 'Tab' || event.shiftKey || event.altKey || event.ctrlKey || event.metaKey) {
    if (event.key !== 'Shift') state.completion = null;
    return;
  }
  const input = event.currentTarget;
  // The visitor's own nick is left out: nobody completes it to talk to themselves.
  const others = users.sorted().filter((nick) => nick !== state.nick);
  const result = completeNick(input.value, input.selectionStart, others, state.completion);
  // Without a nick to complete, Tab moves on as usual: the page stays
  // usable from the keyboard alone.
  if (!result) return;
  event.preventDefault();
  input.value = result.text;
  input.setSelectionRange(result.caret, result.caret);
  state.completion = result;
});

$('leave').addEventListener('click', () => leave());

// Alt+Arrow Up and Down switch conversations from anywhere on the page.
document.addEventListener('keydown', (event) => {
  if (!event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
  event.preventDefault();
  conversations.selectBy(event.key === 'ArrowUp' ? -1 : 1);
});

// A hidden page polls less often; the counts in the title follow `attention`.
document.addEventListener('visibilitychange', () => {
  transport.send({ cmd: 'hidden', hidden: document.hidden });
});

// --- Start -------------------------------------------------------------------

(function start() {
  conversations.setLooking(!attention.away);
  // The user list comes folded, as a phone shows it; a wide window opens it
  // beside the chat, where opening moves nothing else. Folded after the
  // first paint (the other way round), the list would push the whole chat
  // up on a phone.
  if (!window.matchMedia('(max-width: 40rem)').matches) $('users-box').open = true;
  // A folded list draws no rows; opened, it draws those in view.
  $('users-box').addEventListener('toggle', () => users.schedule());
  let remembered = '';
  try {
    remembered = localStorage.getItem(NICK_KEY) ?? '';
  } catch {
    // No storage: nothing remembered.
  }
  $('nick').value = remembered;
  setPhase('idle');
  if (settings.problem) {
    $('join-message').textContent = settings.problem;
    $('join').disabled = true;
    return;
  }
  $('nick').focus();
})();
