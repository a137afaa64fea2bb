// What a line typed into the message input asks for: a chat line, a private
// message, or one of the page's own commands. Pure: the page acts on the
// result. A line that starts with "/" is a command; "//" or "/say " sends
// a line that starts with a slash. A command the page does not know is
// refused and sent nowhere: IRC habits ("/nick", "/join", "/msg") typed
// into the main chat would otherwise show everybody what was meant for one
// (a password after "/msg", say).

export const HELP = [
  'Commands:',
  '/msg NICK TEXT: a private message to NICK (without TEXT: opens the conversation)',
  '/me TEXT: an action, shown as "* nick TEXT"',
  '/say TEXT or //TEXT: sends TEXT as it stands, even when it starts with "/"',
  '/clear: clears this conversation in this page',
  '/quit: leaves the hub',
  '/help: this list',
  'Keys: Arrow Up and Down go through what you sent; Alt+Arrow Up and Down switch conversations; Tab completes a nick.',
];

// { kind, ... }: say { text }, pm { nick, text }, open { nick }, help, clear,
// quit, usage { text } (a known command used wrongly), unknown { word }.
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
