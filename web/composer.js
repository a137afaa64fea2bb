// What a line typed (or pasted) into the message input does: a chat line or a
// private message handed to the outgoing lines, or one of the page's own
// commands (see commands.js), each checked before anything goes. Made once
// by the page; it keeps nothing of its own beyond the objects it is handed.
import { isDotSegment } from './api.js';
import { chatLine } from './chatLine.js';
import { HELP, parseCommand } from './commands.js';
import { MAIN } from './conversations.js';
import { MAX_LINE_BYTES, byteLength } from './messageInput.js';

export class Composer {
  // page: { nick() (the visitor's), info(peer, text), openPrivate(nick),
  // leave(), away(text) ('' for back), changeNick(nick) }.
  constructor({ conversations, users, outgoing, ignored }, page) {
    Object.assign(this, { conversations, users, outgoing, ignored, page });
  }

  // The user called `nick`, or else the only one whose nick differs from it
  // in letter case alone: '' when there is none.
  findUser(nick) {
    if (this.users.has(nick)) return nick;
    const lower = nick.toLowerCase();
    const found = this.users.sorted().filter((other) => other.toLowerCase() === lower);
    return found.length === 1 ? found[0] : '';
  }

  // False when the line was refused and stays in the input to be put right.
  submit(raw) {
    if (raw.trim() === '') return true;
    const { conversations, page } = this;
    const peer = conversations.current;
    const info = (text) => page.info(peer, text);
    const command = parseCommand(raw);
    switch (command.kind) {
      case 'say':
        return this.sendText(peer, command.text);
      case 'pm': {
        const nick = this.findUser(command.nick);
        if (nick === '') {
          info(`${command.nick} is not on the hub; not sent.`);
          return false;
        }
        if (!this.sendText(nick, command.text)) return false;
        if (peer !== nick) info(`Sent privately to ${nick}; the conversation has a tab of its own.`);
        return true;
      }
      case 'open': {
        const nick = this.findUser(command.nick);
        if (nick === '') {
          info(`${command.nick} is not on the hub.`);
          return false;
        }
        page.openPrivate(nick);
        return true;
      }
      case 'ignore':
        return this.ignore(command.nick, info);
      case 'unignore':
        info(this.ignored.remove(command.nick) ? `${command.nick}'s lines show again.`
          : `${command.nick} was not ignored.`);
        return true;
      case 'away':
        page.away(command.text);
        return true;
      case 'nick':
        return page.changeNick(command.nick);
      case 'search': {
        const log = conversations.get(peer)?.log;
        if (!log) return true;
        if (command.text === '') {
          log.search('');
          info('All lines show again.');
          return true;
        }
        const found = log.search(command.text);
        info(`${found} line${found === 1 ? '' : 's'} here hold "${command.text}" (and lines to come that do); ` +
          '/search alone shows all again.');
        return true;
      }
      case 'help':
        for (const text of HELP) info(text);
        return true;
      case 'clear':
        conversations.get(peer)?.log.clear();
        return true;
      case 'quit':
        page.leave();
        return true;
      case 'usage':
        info(`${command.text}. Nothing was sent; /help lists the commands.`);
        return false;
      default:
        info(`${command.word} is not a command here; nothing was sent. /help lists the commands; ` +
          'to send a line that starts with "/", begin it with "//" or "/say ".');
        return false;
    }
  }

  ignore(nick, info) {
    if (nick === '') {
      const list = this.ignored.list;
      info(list.length === 0 ? 'Nobody is ignored.' : `Ignored: ${list.join(', ')}.`);
      return true;
    }
    if (nick.toLowerCase() === this.page.nick().toLowerCase()) {
      info('You cannot ignore yourself.');
      return false;
    }
    info(this.ignored.add(nick) ? `${nick}'s lines and private messages are hidden in this browser; /unignore ${nick} shows them again.`
      : `${nick} is ignored already, or the list is full.`);
    return true;
  }

  // False when the text cannot go (it stays in the input).
  sendText(peer, text) {
    const info = (message) => this.page.info(peer, message);
    if (isDotSegment(text)) {
      info('A message of only one or two dots cannot be sent.');
      return false;
    }
    const bytes = byteLength(text);
    if (bytes > MAX_LINE_BYTES) {
      info(`The line is ${bytes} bytes long; at most ${MAX_LINE_BYTES} go in one line. Nothing was sent.`);
      return false;
    }
    const nick = this.page.nick();
    const line = chatLine(nick, nick, text);
    if (peer === MAIN) {
      this.outgoing.say(line, text);
      return true;
    }
    if (!this.users.has(peer)) {
      info(`${peer} is not on the hub; not sent: ${text}`);
      return false;
    }
    this.outgoing.pm(peer, line, text);
    return true;
  }
}
