// The browser tests' harness: the demo hub and the service started in a
// temporary folder on free loopback ports, and Debian's chromium driven by
// playwright-core with a fresh profile that reaches nothing but loopback.
// Everything started here is stopped by the returned objects' stop().
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
const buildDir = path.join(repoRoot, 'build');

// CTest passes the built executables; a manual `node --test` from the
// repository falls back to build/.
export const serviceExe = process.env.TOLVANE_EXE || path.join(buildDir, 'tolvane');
export const demoHubExe = process.env.TOLVANE_DEMO_HUB_EXE || path.join(buildDir, 'tolvane-demo-hub');
export const webRoot = path.join(repoRoot, 'web');

// Generous: the machine may be slow; nothing here measures speed.
export const PATIENCE_MS = 30000;

// playwright-core is loaded here rather than imported at the top, so that a
// missing node_modules fails with a message that says what to run.
export async function loadPlaywright() {
  // The pinned playwright-core needs node 20 or later (Debian 12's own
  // nodejs package is 18); an older one would fail somewhere less clear.
  if (Number(process.versions.node.split('.')[0]) < 20) {
    throw new Error(`node ${process.version} is too old for playwright-core: node 20 or later is needed`);
  }
  try {
    return await import('playwright-core');
  } catch (error) {
    throw new Error(`playwright-core is not installed: run "npm ci" in ${repoRoot} (${error.message})`);
  }
}

// The chromium on PATH (Debian's package); a missing one fails the run.
export function findChromium() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, 'chromium');
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  throw new Error('chromium is not on PATH: apt-get install -y --no-install-recommends chromium');
}

function mkTemp(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// A loopback port nobody listens on right now.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A started child process whose standard output is collected.
class Child {
  constructor(exe, args, cwd) {
    this.output = '';
    this.errors = '';
    this.exited = null;
    this.process = spawn(exe, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    this.process.stdout.setEncoding('utf8');
    this.process.stderr.setEncoding('utf8');
    this.process.stdout.on('data', (chunk) => { this.output += chunk; });
    this.process.stderr.on('data', (chunk) => { this.errors += chunk; });
    this.exit = new Promise((resolve) => {
      this.process.once('exit', (code, signal) => {
        this.exited = { code, signal };
        resolve(this.exited);
      });
      this.process.once('error', (error) => {
        this.exited = { error };
        resolve(this.exited);
      });
    });
  }

  async waitForOutput(pattern, timeoutMs = PATIENCE_MS) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const match = typeof pattern === 'string' ? (this.output.includes(pattern) ? [pattern] : null)
        : pattern.exec(this.output);
      if (match) return match;
      if (this.exited) throw new Error(`${this.process.spawnfile} ended: ${JSON.stringify(this.exited)}\n${this.output}${this.errors}`);
      if (Date.now() > deadline) throw new Error(`no ${pattern} from ${this.process.spawnfile} in:\n${this.output}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  async stop() {
    if (this.exited) return;
    this.process.kill('SIGTERM');
    await this.exit;
  }

  // Stops the process where it stands (SIGSTOP): the kernel still takes its
  // connections and requests, and nothing answers them until it goes on.
  pause() { this.process.kill('SIGSTOP'); }

  resume() { this.process.kill('SIGCONT'); }
}

function requireExecutable(exe, what) {
  try {
    fs.accessSync(exe, fs.constants.X_OK);
  } catch {
    throw new Error(`${what} is not built at ${exe}: cmake --build build`);
  }
}

// The demo hub on a loopback port (a free one, or `port` when it restarts).
async function startHub(cwd, port = 0) {
  const hub = new Child(demoHubExe, [String(port)], cwd);
  const [, bound] = await hub.waitForOutput(/listening on 127\.0\.0\.1:(\d+)\n/);
  return { hub, port: Number(bound) };
}

// The service with the page served, in `dir`, against a hub on `hubPort`.
// `hubTimeout` is its hubtimeout setting in milliseconds; `webPort` a port to
// serve on (an instance started again where the last one served), else a
// free one.
// `settings`: more lines for its tolvane.ini, such as 'hubconnections=1'.
export async function startService(dir, hubPort, hubTimeout = 60000, { webPort: fixedPort = 0, settings = [] } = {}) {
  requireExecutable(serviceExe, 'The service');
  // The service takes its port from its settings only: a port that another
  // program grabs between the check and the start is tried again.
  for (let attempt = 0; attempt < 5; attempt++) {
    const webPort = fixedPort || await freePort();
    fs.writeFileSync(path.join(dir, 'tolvane.ini'), [
      '[tolvane]', 'hubaddress=127.0.0.1', `hubport=${hubPort}`, 'hubshare=0',
      `hubtimeout=${hubTimeout}`, `webport=${webPort}`, 'webtimeout=3000', `webroot=${webRoot}`, ...settings, '',
    ].join('\n'));
    const service = new Child(serviceExe, [], dir);
    await service.waitForOutput('Listening for connections...\n');
    // The line comes just before the port is taken; a service that could not
    // take it ends right after.
    if (await connects(webPort)) {
      service.port = webPort;
      service.url = `http://127.0.0.1:${webPort}/`;
      return service;
    }
    await service.stop();
    if (fixedPort) break;
  }
  throw new Error(`the service did not start on ${fixedPort ? `port ${fixedPort}` : 'a free port'}`);
}

export function tempDir() {
  return mkTemp('tolvane-browser-');
}

// The demo hub and the service with the page served, in a temporary folder.
export async function startDemo({ hubTimeout = 60000 } = {}) {
  requireExecutable(demoHubExe, 'The demo hub');
  const dir = tempDir();
  let { hub, port: hubPort } = await startHub(dir);
  const service = await startService(dir, hubPort, hubTimeout);
  return {
    dir,
    hubPort,
    service,
    get hub() { return hub; },
    url: service.url,
    // Ends the hub: every web user's hub connection closes.
    async stopHub() { await hub.stop(); },
    // The hub again on its old port, so that the service finds it.
    async restartHub() { ({ hub } = await startHub(dir, hubPort)); },
    async stop() {
      await service.stop();
      await hub.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

async function connects(port, timeoutMs = PATIENCE_MS) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => { socket.destroy(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (ok) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return false;
}

// One raw GET on a fresh connection: the bytes the service sent before it
// closed the connection ("" for no reply at all).
export function rawGet(port, requestPath) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let data = Buffer.alloc(0);
    socket.on('connect', () => socket.write(`GET ${requestPath} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`));
    socket.on('data', (chunk) => { data = Buffer.concat([data, chunk]); });
    socket.on('end', () => resolve(data.toString('latin1')));
    socket.on('error', reject);
    socket.setTimeout(PATIENCE_MS, () => { socket.destroy(); reject(new Error('no end of reply')); });
  });
}

// Chromium with a fresh profile: its error pages never ask a search engine,
// and every host name but localhost fails to resolve, so the browser itself
// contacts nothing beyond loopback.
// `extraArgs` are added to chromium's; `keepDefaults: false` leaves out
// playwright's own switches that stop chromium from throttling background
// pages (for the test that needs a page throttled as a real hidden tab is).
export async function launchBrowser({ extraArgs = [], keepDefaults = true, headless = true } = {}) {
  const { chromium } = await loadPlaywright();
  const executablePath = findChromium();
  const profile = mkTemp('tolvane-chromium-');
  fs.mkdirSync(path.join(profile, 'Default'));
  fs.writeFileSync(path.join(profile, 'Default', 'Preferences'),
    JSON.stringify({ alternate_error_pages: { enabled: false } }));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless,
    ignoreDefaultArgs: keepDefaults ? undefined : [
      '--disable-background-timer-throttling',
      '--disable-backgrounding-occluded-windows',
      '--disable-renderer-backgrounding',
    ],
    args: [
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      ...extraArgs,
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}
