// A hub of a few lines for the browser tests that need what the demo hub
// never sends: thousands of users, bursts of chat, hostile nicks and texts.
// It lets every nick in but those it is told to refuse, echoes each user's
// $MyINFO and main chat as hubs do, records what its users send, and sends
// whatever a test hands to send() to every user logged in. It can stop and
// listen again on its port, as a hub that restarts. Lives from start() to
// close().
import net from 'node:net';

export async function startScriptedHub() {
  const loggedIn = new Set();
  const sockets = new Set();
  const received = [];
  const arrivals = []; // Date.now() of each line of `received`
  const refused = new Set();
  const byNick = new Map();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.setEncoding('utf8');
    socket.on('error', () => {});
    socket.on('close', () => {
      loggedIn.delete(socket);
      sockets.delete(socket);
    });
    socket.write('$Lock EXTENDEDPROTOCOLabcabc Pk=test|$HubName Scripted hub|');
    let nick = '';
    let input = '';
    const command = (line) => {
      received.push(line);
      arrivals.push(Date.now());
      const word = line.split(' ', 1)[0];
      if (word === '$ValidateNick') {
        nick = line.slice(word.length + 1);
        if (refused.has(nick)) {
          socket.end(`$ValidateDenide ${nick}|`);
          return;
        }
        byNick.set(nick, socket);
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
  const port = server.address().port;
  const dropAll = () => {
    for (const socket of sockets) socket.destroy();
  };
  return {
    port,
    received,
    arrivals,
    get users() { return loggedIn.size; },
    // Raw hub protocol, "|" included, to everybody logged in.
    send(raw) {
      for (const socket of loggedIn) socket.write(raw);
    },
    // Logins under `nick` are refused as a nick in use, until allowed again.
    refuse(nick) { refused.add(nick); },
    allow(nick) { refused.delete(nick); },
    // The connection of `nick` ends, after `raw` when given.
    drop(nick, raw = '') {
      const socket = byNick.get(nick);
      if (socket) socket.end(raw);
    },
    // Every connection ends at once, as a hub that restarts ends them; the
    // port goes on listening.
    dropEveryone() { dropAll(); },
    // Every connection ends and the port stops listening, until listen().
    async stop() {
      dropAll();
      await new Promise((resolve) => server.close(resolve));
    },
    async listen() {
      await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => {
          server.off('error', reject);
          resolve();
        });
      });
    },
    close() {
      dropAll();
      server.close();
    },
  };
}

// The $MyINFO of a user called `nick` with the description `description`
// and a share of `share` bytes.
export function myInfo(nick, description = '', share = 0) {
  return `$MyINFO $ALL ${nick} ${description}$ $\x01$$${share}$|`;
}
