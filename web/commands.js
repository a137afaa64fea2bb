// What a line typed into the message input asks for: a chat line, a private
// message, or one of the page's own commands. Pure: the page acts on the
// result. A line that starts with "/" is a command; "//" or "/say " sends
// a line that starts with a slash. A command the page does not know is
// refused and sent nowhere: IRC habits ("/join", "/part") typed
// into the main chat would otherwise show everybody what was meant for one
// (a password after "/msg", say).

export const HELP = [
  'Commands:',
  '/msg NICK TEXT: a private message to NICK (without TEXT: opens the conversation)',
  '/me TEXT: an action, shown as "* nick TEXT"',
  '/say TEXT or //TEXT: sends TEXT as it stands, even when it starts with "/"',
  '/ignore NICK: hides NICK\'s lines and private messages, kept in this browser (without NICK: lists them)',
  '/unignore NICK: shows them again',
  '/away TEXT: away, a private message answered once with TEXT; /back or /away alone: back',
  '/nick NEWNICK: joins again under NEWNICK',
  '/search TEXT: shows only this conversation\'s lines that hold TEXT; /search alone shows all again',
  '/clear: clears this conversation in this page',
  '/quit: leaves the hub',
  '/help: this list',
  'Keys: Arrow Up and Down go through what you sent; Alt+Arrow Up and Down switch conversations; Tab completes a nick.',
];

// { kind, ... }: say { text }, pm { nick, text }, open { nick }, help, clear,
// quit, ignore { nick } ('' lists), unignore { nick }, away { text } (''
// for back), nick { nick }, usage { text } (a known command used wrongly),
// unknown { word }.
export function parseCommand(line) {
  if (!line.startsWith('/')) return { kind: 'say', text: line };
  if (line.startsWith('//')) return { kind: 'say', text: line.slice(1) };
  const match = /^\/(\S*)(?:\s+([\s\S]*))?$/.exec(line);
  const word = (match?.[1] ?? '').toLowerCase();
  const rest = match?.[2] ?? '';
  switch (word) {
    case 'me':
      return { kind: 'say', text: line };
    case 'say':
      return rest === '' ? { kind: 'usage', text: 'Usage: /say TEXT' } : { kind: 'say', text: rest };
    case 'msg':
    case 'query': {
      const pm = /^(\S+)(?:\s+([\s\S]*))?$/.exec(rest);
      if (!pm) return { kind: 'usage', text: 'Usage: /msg NICK TEXT' };
      const text = pm[2] ?? '';
      return text.trim() === '' ? { kind: 'open', nick: pm[1] } : { kind: 'pm', nick: pm[1], text };
    }
    case 'ignore':
      return /\s/.test(rest.trim()) ? { kind: 'usage', text: 'Usage: /ignore NICK' }
        : { kind: 'ignore', nick: rest.trim() };
    case 'unignore':
      return rest.trim() === '' || /\s/.test(rest.trim()) ? { kind: 'usage', text: 'Usage: /unignore NICK' }
        : { kind: 'unignore', nick: rest.trim() };
    case 'away':
      return { kind: 'away', text: rest.trim() };
    case 'back':
      return { kind: 'away', text: '' };
    case 'nick':
      return rest.trim() === '' || /\s/.test(rest.trim()) ? { kind: 'usage', text: 'Usage: /nick NEWNICK' }
        : { kind: 'nick', nick: rest.trim() };
    case 'search':
    case 'find':
      return { kind: 'search', text: rest.trim() };
    case 'help':
      return { kind: 'help' };
    case 'clear':
      return { kind: 'clear' };
    case 'quit':
    case 'leave':
      return { kind: 'quit' };
    default:
      return { kind: 'unknown', word: `/${match?.[1] ?? ''}` };
  }
}
