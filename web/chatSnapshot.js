// What the page shows, as data a reload can show again: the lines of each
// conversation, the hub notices, the hub's last words and the user list with
// its operators and users' details, within bounds that keep the tab's storage small. Pure apart from the
// objects it is handed; the page takes a snapshot as it saves its web user
// (sessionStore.js) and restores one as it starts.
//
// Lines still pending (the visitor's own, on their way) are left out: the
// outgoing lines come back with their states from their own snapshot.
import { MAIN } from './conversations.js';

// Per conversation, and in all: the main chat first, then the private
// conversations from the most recently active, each from its newest line back.
export const MAX_SAVED_LINES = 200;
export const MAX_SAVED_CHARS = 400000;
const MAX_SAVED_NOTICES = 50;
// Nicks of a big hub: 100 000 of 15 characters. Past it the list is not kept,
// and a reload joins afresh.
export const MAX_SAVED_USER_CHARS = 1500000;
// The operators and the users' details are kept as far as these go (each
// description as far as the page shows one); what does not fit comes again
// with the hub's next list or the user's next update.
const MAX_SAVED_OPERATOR_CHARS = 100000;
const MAX_SAVED_DETAIL_CHARS = 400000;
const MAX_SAVED_DETAIL = 320;

const OWN = 1;
const MENTION = 2;

// A line as [when (ms), kind, nick, text, flags, note].
function encode(record) {
  return [record.when.getTime(), record.kind, record.nick ?? '', record.text,
    (record.own ? OWN : 0) | (record.mention ? MENTION : 0), record.note ?? ''];
}

function decode([when, kind, nick, text, flags, note]) {
  return { line: { kind: String(kind), nick: String(nick ?? ''), text: String(text ?? ''),
    when: new Date(Number(when) || 0), own: (flags & OWN) !== 0, mention: (flags & MENTION) !== 0 },
  note: typeof note === 'string' ? note : '' };
}

// The newest lines of `records` that fit in `budget` characters, oldest first.
function newest(records, budget) {
  const lines = [];
  for (let i = records.length - 1; i >= 0 && lines.length < MAX_SAVED_LINES; i--) {
    const record = records[i];
    if (record.pending) continue;
    budget.chars -= record.text.length + record.nick.length + 24;
    if (budget.chars < 0) break;
    lines.push(encode(record));
  }
  return lines.reverse();
}

// The items of `items` that fit in `chars` characters, each counted by `size`.
function within(items, chars, size) {
  const kept = [];
  for (const item of items) {
    chars -= size(item);
    if (chars < 0) break;
    kept.push(item);
  }
  return kept;
}

export function takeSnapshot({ conversations, notices, users, lastWords }) {
  const budget = { chars: MAX_SAVED_CHARS };
  const order = conversations.peers.map((peer) => conversations.get(peer))
    .sort((a, b) => (a.peer === MAIN ? -1 : b.peer === MAIN ? 1 : b.lastActive - a.lastActive));
  const saved = order.map((c) => ({ peer: c.peer, unread: c.unread, lines: newest(c.log.records(), budget) }));
  const nicks = users.sorted();
  let userChars = 0;
  for (const nick of nicks) userChars += nick.length + 3;
  return {
    current: conversations.current,
    // Back in the order of their tabs.
    conversations: conversations.peers.map((peer) => saved.find((c) => c.peer === peer)),
    notices: notices.records(MAX_SAVED_NOTICES).map(encode),
    lastWords: lastWords.map(encode),
    users: userChars <= MAX_SAVED_USER_CHARS ? [...nicks] : null,
    operators: within(users.operatorList(), MAX_SAVED_OPERATOR_CHARS, (nick) => nick.length + 3),
    details: within([...users.detailEntries()].map(([nick, second]) => [nick, second.slice(0, MAX_SAVED_DETAIL)]),
      MAX_SAVED_DETAIL_CHARS, ([nick, second]) => nick.length + second.length + 6),
  };
}

// Shows `view` again and gives back the hub's last words it kept; null when
// it cannot be shown whole (no user list kept): the page then joins afresh.
export function restoreSnapshot(view, { conversations, notices, users, ownNick }) {
  if (!view || !Array.isArray(view.users) || !Array.isArray(view.conversations)) return null;
  users.reset(ownNick);
  for (const nick of view.users) if (typeof nick === 'string') users.join(nick);
  for (const entry of Array.isArray(view.details) ? view.details : []) {
    if (Array.isArray(entry) && users.has(entry[0]) && typeof entry[1] === 'string') users.join(entry[0], entry[1]);
  }
  if (Array.isArray(view.operators)) users.setOperators(view.operators.filter((nick) => typeof nick === 'string'));
  for (const saved of view.conversations) {
    if (typeof saved?.peer !== 'string' || !Array.isArray(saved.lines)) continue;
    const c = conversations.open(saved.peer);
    for (const encoded of saved.lines) {
      const { line, note } = decode(encoded);
      const record = c.log.add(line);
      if (note !== '') c.log.update(record, { note });
    }
    c.unread = Number.isSafeInteger(saved.unread) ? saved.unread : 0;
    conversations.showUnread(c);
  }
  if (conversations.get(view.current)) conversations.select(view.current, false);
  for (const encoded of view.notices ?? []) notices.add(decode(encoded).line);
  return (view.lastWords ?? []).map((encoded) => decode(encoded).line);
}
