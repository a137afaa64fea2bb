// One small page interface over the three browsers the main flows run in:
// Debian's chromium through playwright-core, Debian's firefox-esr through
// puppeteer-core over WebDriver BiDi, and WebKitGTK's MiniBrowser through
// WebKitWebDriver and selenium-webdriver. A flow written against it runs in
// each unchanged. Every browser gets a fresh profile that reaches nothing
// but loopback; close() ends it and removes the profile. Driver-specific
// calls stay in here: a flow that needed one would run in one browser only.
//
// The interface is deliberately poor (CSS selectors, a page function, a
// poll until it is true) rather than a wrapper of any one driver's locators:
// what all three do alike is what a flow may rely on.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { PATIENCE_MS, freePort, launchBrowser } from './harness.js';

export const BROWSERS = ['chromium', 'firefox', 'webkit'];

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  return null;
}

function need(name, install) {
  const found = onPath(name);
  if (!found) throw new Error(`${name} is not on PATH: apt-get install -y --no-install-recommends ${install}`);
  return found;
}

async function load(module) {
  try {
    return await import(module);
  } catch (error) {
    throw new Error(`${module} is not installed: run "npm ci" in the repository (${error.message})`);
  }
}

// A page function and its argument as a script for the drivers that take
// source text: the function's own text, called with the argument, awaited.
function asScript(fn) {
  return `return (${fn.toString()})(arguments[0]);`;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// `promise`, or a failure once `ms` have passed without it.
function within(promise, ms) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer in ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Generous, as PATIENCE_MS: a MiniBrowser starts in well under a second.
const SESSION_START_MS = 15000;
const QUIT_MS = 5000;

// What every adapter shares: polling, text and the page's own error report
// (an error listener put in by the page's first evaluate after a load, for
// the driver that has no event for it).
class Page {
  async text(selector) {
    return this.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
  }

  async isEnabled(selector) {
    return this.evaluate((s) => { const e = document.querySelector(s); return !!e && !e.disabled; }, selector);
  }

  // Polls `fn(arg)` in the page until it returns something truthy, and
  // returns that; fails after the harness's patience, naming `what`.
  async waitFor(fn, arg, what = fn.toString(), timeoutMs = PATIENCE_MS) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      let value;
      try {
        value = await this.evaluate(fn, arg);
      } catch (error) {
        // A navigation under way destroys the page's context: tried again.
        if (!/context|navigat|detached|unload|stale/i.test(String(error?.message))) throw error;
      }
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`never in ${this.kind}: ${what}`);
      await sleep(100);
    }
  }

  async waitForSelector(selector) {
    return this.waitFor((s) => !!document.querySelector(s), selector, selector);
  }

  // Types `text` into the field `selector` in place of what it held, and
  // Enter when `enter`.
  async fill(selector, text, { enter = false } = {}) {
    await this.evaluate((s) => { const e = document.querySelector(s); e.value = ''; e.focus(); }, selector);
    await this.typeInto(selector, text, enter);
  }
}

class PlaywrightPage extends Page {
  constructor(page) {
    super();
    this.kind = 'chromium';
    this.page = page;
    this.problems = [];
    page.on('pageerror', (error) => this.problems.push(error.message));
    page.setDefaultTimeout(PATIENCE_MS);
  }

  async goto(url) { await this.page.goto(url); }
  async reload() { await this.page.reload(); }
  async click(selector) { await this.page.click(selector); }
  async evaluate(fn, arg) { return this.page.evaluate(fn, arg); }
  // A script's source run in the page as the driver runs its own, which the
  // page's Content-Security-Policy does not govern (as it would a <script>).
  async runScript(source) { await this.page.evaluate(source); }
  async typeInto(selector, text, enter) {
    await this.page.type(selector, text);
    if (enter) await this.page.press(selector, 'Enter');
  }
  async typeFocused(text) { await this.page.keyboard.type(text); }
  async setViewport(width, height) { await this.page.setViewportSize({ width, height }); }
  async close() { await this.page.close(); }
}

class PuppeteerPage extends Page {
  constructor(page) {
    super();
    this.kind = 'firefox';
    this.page = page;
    this.problems = [];
    page.on('pageerror', (error) => this.problems.push(error.message ?? String(error)));
    page.setDefaultTimeout(PATIENCE_MS);
  }

  async goto(url) { await this.page.goto(url, { waitUntil: 'load' }); }
  async reload() { await this.page.reload({ waitUntil: 'load' }); }
  async click(selector) { await this.page.click(selector); }
  async evaluate(fn, arg) { return this.page.evaluate(fn, arg); }
  async runScript(source) { await this.page.evaluate(source); }
  async typeInto(selector, text, enter) {
    await this.page.type(selector, text);
    if (enter) await this.page.keyboard.press('Enter');
  }
  async typeFocused(text) { await this.page.keyboard.type(text); }
  async setViewport(width, height) { await this.page.setViewport({ width, height }); }
  async close() { await this.page.close(); }
}

// One WebDriver session is one MiniBrowser window; a second page is a second
// session (its own process and storage), which is what two visitors are.
class SeleniumPage extends Page {
  constructor(driver, webdriver, onClose) {
    super();
    this.kind = 'webkit';
    this.driver = driver;
    this.webdriver = webdriver;
    this.onClose = onClose;
    this.seen = [];
  }

  // The page's errors, as the listener put in after each load caught them.
  get problems() { return this.seen; }

  async listen() {
    await this.driver.executeScript(`
      if (!window.__problems) {
        window.__problems = [];
        window.addEventListener('error', (e) => window.__problems.push(String(e.message)));
        window.addEventListener('unhandledrejection', (e) => window.__problems.push(String(e.reason)));
      }`);
  }

  async collect() {
    try {
      const found = await this.driver.executeScript('return window.__problems || [];');
      this.seen.push(...found);
    } catch {
      // the page is going away
    }
  }

  async goto(url) {
    await this.driver.get(url);
    await this.listen();
  }

  async reload() {
    await this.collect();
    await this.driver.navigate().refresh();
    await this.listen();
  }

  async click(selector) {
    await (await this.driver.findElement(this.webdriver.By.css(selector))).click();
  }

  async evaluate(fn, arg) {
    // An async page function is awaited through the asynchronous script's
    // callback; its error comes back as a value and is thrown here.
    const result = await this.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (function () { ${asScript(fn)} })(arguments[0]))
        .then((value) => done({ value }), (error) => done({ error: String(error && error.stack || error) }));`, arg);
    if (result?.error) throw new Error(result.error);
    return result?.value;
  }

  async runScript(source) { await this.driver.executeScript(source); }

  async typeInto(selector, text, enter) {
    const element = await this.driver.findElement(this.webdriver.By.css(selector));
    await element.sendKeys(text + (enter ? this.webdriver.Key.ENTER : ''));
  }

  async typeFocused(text) {
    await this.driver.actions().sendKeys(text).perform();
  }

  async setViewport(width, height) {
    await this.driver.manage().window().setRect({ width, height });
  }

  async close() {
    await this.collect();
    await this.onClose(this);
  }
}

// Firefox's own traffic stopped: no update, safe browsing, telemetry,
// captive-portal or connectivity check, add-on or plugin download, new-tab
// content or remote settings; and every request not to loopback goes to a
// proxy on a port where nothing listens (loopback is never proxied).
const FIREFOX_PREFS = {
  'app.update.enabled': false,
  'app.update.auto': false,
  'app.normandy.enabled': false,
  'browser.safebrowsing.malware.enabled': false,
  'browser.safebrowsing.phishing.enabled': false,
  'browser.safebrowsing.downloads.enabled': false,
  'browser.safebrowsing.downloads.remote.enabled': false,
  'browser.safebrowsing.blockedURIs.enabled': false,
  'browser.safebrowsing.provider.google4.updateURL': '',
  'browser.safebrowsing.provider.mozilla.updateURL': '',
  'browser.newtabpage.enabled': false,
  'browser.newtabpage.activity-stream.feeds.system.topstories': false,
  'browser.newtabpage.activity-stream.feeds.snippets': false,
  'browser.startup.homepage': 'about:blank',
  'browser.startup.page': 0,
  'browser.search.update': false,
  'browser.aboutHomeSnippets.updateUrl': '',
  'captivedetect.canonicalURL': '',
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'network.dns.disableIPv6': true,
  'network.dns.disablePrefetch': true,
  'network.prefetch-next': false,
  'network.predictor.enabled': false,
  'network.http.speculative-parallel-limit': 0,
  'network.trr.mode': 5,
  'network.proxy.type': 1,
  'network.proxy.http': '127.0.0.1',
  'network.proxy.http_port': 9,
  'network.proxy.ssl': '127.0.0.1',
  'network.proxy.ssl_port': 9,
  'network.proxy.socks': '127.0.0.1',
  'network.proxy.socks_port': 9,
  'network.proxy.socks_remote_dns': true,
  'network.proxy.no_proxies_on': 'localhost, 127.0.0.1',
  'network.proxy.allow_hijacking_localhost': false,
  'datareporting.healthreport.uploadEnabled': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.enabled': false,
  'toolkit.telemetry.unified': false,
  'toolkit.telemetry.archive.enabled': false,
  'toolkit.telemetry.server': '',
  'extensions.update.enabled': false,
  'extensions.getAddons.cache.enabled': false,
  'extensions.blocklist.enabled': false,
  'media.gmp-manager.url': '',
  'media.gmp-gmpopenh264.enabled': false,
  'media.gmp-widevinecdm.enabled': false,
  'services.settings.server': 'http://127.0.0.1:9/v1',
  'identity.fxaccounts.enabled': false,
  'geo.provider.network.url': '',
  'browser.ping-centre.telemetry': false,
  'browser.region.network.url': '',
  'browser.region.update.enabled': false,
};

async function launchChromium() {
  const browser = await launchBrowser();
  return {
    kind: 'chromium',
    async newPage() { return new PlaywrightPage(await browser.context.newPage()); },
    close: () => browser.close(),
  };
}

async function launchFirefox() {
  const executablePath = need('firefox-esr', 'firefox-esr');
  const puppeteer = (await load('puppeteer-core')).default;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tolvane-firefox-'));
  const browser = await puppeteer.launch({
    browser: 'firefox',
    protocol: 'webDriverBiDi',
    executablePath,
    headless: true,
    userDataDir: profile,
    extraPrefsFirefox: FIREFOX_PREFS,
    // A release build takes services.settings.server only with this set.
    env: { ...process.env, MOZ_REMOTE_SETTINGS_DEVTOOLS: '1' },
    defaultViewport: { width: 1100, height: 700 },
  });
  return {
    kind: 'firefox',
    async newPage() { return new PuppeteerPage(await browser.newPage()); },
    async close() {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// MiniBrowser in automation mode keeps its data in memory only; its requests
// beyond loopback go to the same port where nothing listens. It needs a
// display: run under xvfb-run, as ctest does. selenium-webdriver has no
// module of its own for WebKitGTK, so WebKitWebDriver is started here on a
// loopback port and selenium talks to it as to any remote end (which also
// keeps selenium's own manager, that downloads drivers, out of it). The
// driver holds one session at a time: each page has a driver of its own
// (rather than tabs of one session, which every call would have to switch
// to first, in turn with the other pages' calls).
async function launchWebKit() {
  const driverPath = need('WebKitWebDriver', 'webkit2gtk-driver');
  const miniBrowser = ['x86_64-linux-gnu', 'aarch64-linux-gnu']
    .map((arch) => `/usr/lib/${arch}/webkit2gtk-4.1/MiniBrowser`).find((p) => fs.existsSync(p));
  if (!miniBrowser) throw new Error('MiniBrowser is missing: apt-get install -y --no-install-recommends webkit2gtk-driver');
  if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) {
    throw new Error('WebKitGTK needs a display: run under xvfb-run -a (apt-get install -y --no-install-recommends xvfb)');
  }
  const webdriver = await load('selenium-webdriver');
  const capabilities = () => new webdriver.Capabilities()
    .setBrowserName('MiniBrowser')
    .set('webkitgtk:browserOptions', { binary: miniBrowser, args: ['--automation'] })
    .set('proxy', {
      proxyType: 'manual', httpProxy: '127.0.0.1:9', sslProxy: '127.0.0.1:9', noProxy: ['127.0.0.1', 'localhost'],
    });
  const open = new Set();
  // One driver and its session. selenium's requests have no time limit of
  // their own: a MiniBrowser that never comes up on a loaded machine would
  // hang the flow, so the start and the quit have one here, and the driver
  // runs in a process group of its own that is ended whole (its MiniBrowser
  // with it).
  const startOnce = async () => {
    const port = await freePort();
    const service = spawn(driverPath, [`--port=${port}`, '--host=local'],
      { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
    let serviceErrors = '';
    service.stderr.setEncoding('utf8');
    service.stderr.on('data', (chunk) => { serviceErrors += chunk; });
    const ended = new Promise((resolve) => service.once('exit', resolve));
    const stop = async (driver) => {
      if (driver) await within(driver.quit(), QUIT_MS).catch(() => {});
      try {
        process.kill(-service.pid, 'SIGKILL');
      } catch {
        // already ended
      }
      await ended;
    };
    let driver;
    try {
      driver = await within((async () => {
        // The driver takes its port a moment after it starts.
        for (let attempt = 0; ; attempt++) {
          try {
            return await new webdriver.Builder().usingServer(`http://127.0.0.1:${port}`)
              .withCapabilities(capabilities()).build();
          } catch (error) {
            if (attempt >= 50 || service.exitCode !== null) throw error;
            await sleep(100);
          }
        }
      })(), SESSION_START_MS);
      await driver.manage().setTimeouts({ script: PATIENCE_MS, pageLoad: PATIENCE_MS });
      await driver.manage().window().setRect({ width: 1100, height: 700 });
    } catch (error) {
      await stop(null);
      throw new Error(`WebKitWebDriver gave no session: ${error.message}\n${serviceErrors}`);
    }
    const page = new SeleniumPage(driver, webdriver, async () => {
      open.delete(page);
      await stop(driver);
    });
    open.add(page);
    return page;
  };
  // A start that failed is tried once more before the flow fails.
  const start = () => startOnce().catch(() => startOnce());
  return {
    kind: 'webkit',
    newPage: start,
    async close() {
      for (const page of [...open]) await page.onClose(page);
    },
  };
}

// The browser named by `kind` (one of BROWSERS).
export function openBrowser(kind) {
  switch (kind) {
    case 'chromium': return launchChromium();
    case 'firefox': return launchFirefox();
    case 'webkit': return launchWebKit();
    default: throw new Error(`no browser "${kind}": one of ${BROWSERS.join(', ')}`);
  }
}
