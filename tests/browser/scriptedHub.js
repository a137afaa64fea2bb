// A hub of a few lines for the browser tests that need what the demo hub
// never sends: thousands of users, bursts of chat, hostile nicks and texts.
// It lets every nick in, echoes each user's $MyINFO and main chat as hubs do,
// records what its users send, and sends whatever a test hands to send() to
// every user logged in. Lives from start() to close().
import net from 'node:net';

export async function startScriptedHub() {
  const loggedIn = new Set();
  const received = [];
  const server = net.createServer((socket) => {
    socket.setEncoding('utf8');
    socket.on('error', () => {});
    socket.on('close', () => loggedIn.delete(socket));
    socket.write('$Lock EXTENDEDPROTOCOLabcabc Pk=test|$HubName Scripted hub|');
    let nick = '';
    let input = '';
    const command = (line) => {
      received.push(line);
      const word = line.split(' ', 1)[0];
      if (word === '$ValidateNick') {
        nick = line.slice(word.length + 1);
        socket.write(`$Hello ${nick}|`);
      } else if (word === '$MyINFO') {
        loggedIn.add(socket);
        socket.write(`${line}|`);
      } else if (line.startsWith(`<${nick}> `) && loggedIn.has(socket)) {
        for (const peer of loggedIn) peer.write(`${line}|`);
      }
    };
    socket.on('data', (chunk) => {
      input += chunk;
      for (let bar; (bar = input.indexOf('|')) >= 0;) {
        command(input.slice(0, bar));
        input = input.slice(bar + 1);
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    received,
    get users() { return loggedIn.size; },
    // Raw hub protocol, "|" included, to everybody logged in.
    send(raw) {
      for (const socket of loggedIn) socket.write(raw);
    },
    close() {
      for (const socket of loggedIn) socket.destroy();
      server.close();
    },
  };
}

// The $MyINFO of a user called `nick` with the description `description`.
export function myInfo(nick, description = '') {
  return `$MyINFO $ALL ${nick} ${description}$ $\x01$$0$|`;
}
