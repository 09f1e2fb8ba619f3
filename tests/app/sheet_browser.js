// Opens contact sheets written by -sheet in headless Chromium and checks them as a reader would
// see them. Dependency-free: Node's standard library only. One browser, started with a fresh
// profile, is driven through its DevTools protocol over --remote-debugging-pipe.
//
//   node sheet_browser.js '[{"sheet": "Out.sheet", "tiles": 9, "screenshot": "out.png",
//                            "filter": "star"}, ...]'
//
// For every sheet: no console message or exception of level error and no failed load; every
// image loaded (natural width above zero); as many tiles as the catalog has renditions; only the
// elements and attributes the sheet writes (a catalog's names cannot add any); every reference
// relative and inside the folder, or to a place in the page; the filter shows exactly the tiles
// whose name holds its text; the light/dark toggle works; a screenshot of the first screen.
// Prints one line per sheet and a FAIL line per failed check; exit status 0 when all hold.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const jobs = JSON.parse(process.argv[2] || '[]');
if (!jobs.length) {
  console.error('usage: node sheet_browser.js \'[{"sheet": ..., "tiles": ..., "screenshot": ...}]\'');
  process.exit(2);
}

// The elements and attributes the sheet writes; anything else came from a catalog's names.
const TAGS = ['html', 'head', 'meta', 'title', 'style', 'body', 'header', 'h1', 'input', 'button',
  'dl', 'dt', 'dd', 'main', 'section', 'h2', 'small', 'div', 'figure', 'img', 'svg', 'a', 'rect',
  'figcaption', 'ul', 'li', 'p', 'script'];
const ATTRIBUTES = ['lang', 'charset', 'name', 'content', 'id', 'type', 'placeholder', 'aria-label',
  'class', 'data-name', 'src', 'width', 'height', 'alt', 'loading', 'href', 'viewbox',
  'preserveaspectratio', 'x', 'y', 'style', 'hidden'];

// --- Run in the page (their text is what the page evaluates) ---------------------------------

// Loads every image (lazy ones too) and looks at what the page holds.
async function inspectPage(tags, attributes) {
  const images = [...document.images];
  await Promise.all(images.map((img) => {
    img.loading = 'eager';
    if (img.complete) return null;
    return new Promise((done) => {
      img.addEventListener('load', done);
      img.addEventListener('error', done);
      setTimeout(done, 20000);
    });
  }));
  const all = [...document.querySelectorAll('*')];
  const outside = (v) => /^[a-z][a-z0-9+.-]*:|^\/|^\\/i.test(v) ||
    decodeURIComponent(v).split('/').includes('..');
  window.scrollTo(0, 0);
  return {
    images: images.length,
    broken: images.filter((img) => !(img.naturalWidth > 0)).map((img) => img.getAttribute('src')),
    tiles: document.querySelectorAll('.tile').length,
    scripts: document.querySelectorAll('script').length,
    strangeTags: [...new Set(all.map((e) => e.tagName.toLowerCase()))].filter((t) => !tags.includes(t)),
    strangeAttributes: [...new Set(all.flatMap((e) => [...e.attributes].map((a) => a.name.toLowerCase())))]
      .filter((a) => !attributes.includes(a)),
    badReferences: all.flatMap((e) => ['src', 'href'].map((a) => e.getAttribute(a)))
      .filter((v) => v !== null)
      .filter((v) => v.startsWith('#') ? !document.getElementById(v.slice(1)) : outside(v)),
  };
}

// Types into the filter box and the toggle, and counts what is left on screen.
function usePage(filterText) {
  const tiles = [...document.querySelectorAll('.tile')];
  const filterBy = (text) => {
    const box = document.getElementById('filter');
    box.value = text;
    box.dispatchEvent(new Event('input'));
    const holds = (t) => t.getAttribute('data-name').toLowerCase().includes(text.toLowerCase());
    const shown = tiles.filter((t) => t.offsetParent !== null);
    return { text, shown: shown.length, wanted: tiles.filter(holds).length,
             wrong: shown.filter((t) => !holds(t)).length };
  };
  const some = filterText || (tiles.length ? tiles[tiles.length >> 1].getAttribute('data-name') : 'x');
  const filters = [filterBy(some), filterBy('\u0001no such name'), filterBy('')];
  document.getElementById('theme').click();
  return { filters, dark: document.documentElement.classList.contains('dark') };
}

// --- The browser -----------------------------------------------------------------------------

class Browser {
  constructor() {
    this.profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sheet-chromium-'));
    this.process = spawn('chromium', ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
      '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--hide-scrollbars', '--user-data-dir=' + this.profile,
      '--remote-debugging-pipe', 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.process.stderr.on('data', (d) => { this.stderr = (this.stderr + d).slice(-4000); });
    this.next = 1;
    this.waiting = new Map();
    this.listeners = [];
    let pending = '';
    this.process.stdio[4].on('data', (data) => {
      pending += data.toString('utf8');
      for (let end; (end = pending.indexOf('\0')) >= 0;) {
        const message = JSON.parse(pending.slice(0, end));
        pending = pending.slice(end + 1);
        if (message.id && this.waiting.has(message.id)) {
          const { resolve, reject } = this.waiting.get(message.id);
          this.waiting.delete(message.id);
          if (message.error) reject(new Error(JSON.stringify(message.error)));
          else resolve(message.result);
        } else if (message.method) {
          for (const listener of this.listeners) listener(message);
        }
      }
    });
    this.exited = new Promise((resolve) => this.process.on('exit', resolve));
  }

  send(method, params = {}, sessionId) {
    const id = this.next++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    this.process.stdio[3].write(JSON.stringify(message) + '\0');
    return new Promise((resolve, reject) => this.waiting.set(id, { resolve, reject }));
  }

  nextEvent(method, sessionId) {
    return new Promise((resolve) => {
      const listener = (m) => {
        if (m.method !== method || m.sessionId !== sessionId) return;
        this.listeners.splice(this.listeners.indexOf(listener), 1);
        resolve(m.params);
      };
      this.listeners.push(listener);
    });
  }

  // Closes the browser and waits for it to be gone before its profile is removed.
  async close() {
    const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    try { await Promise.race([this.send('Browser.close'), this.exited, delay(5000)]); } catch (e) { /* gone */ }
    await Promise.race([this.exited, delay(5000)]);
    if (this.process.exitCode === null && this.process.signalCode === null) {
      this.process.kill('SIGKILL');
      await this.exited;
    }
    fs.rmSync(this.profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
}

async function evaluate(browser, session, fn, ...args) {
  const result = await browser.send('Runtime.evaluate', {
    expression: '(' + fn.toString() + ')(' + args.map((a) => JSON.stringify(a)).join(',') + ')',
    awaitPromise: true, returnByValue: true,
  }, session);
  if (result.exceptionDetails) throw new Error('page check failed: ' + JSON.stringify(result.exceptionDetails));
  return result.result.value;
}

async function checkSheet(browser, session, job, errors) {
  errors.length = 0;
  const loaded = browser.nextEvent('Page.loadEventFired', session);
  await browser.send('Page.navigate', { url: 'file://' + path.resolve(job.sheet, 'index.html') }, session);
  await loaded;
  const f = await evaluate(browser, session, inspectPage, TAGS, ATTRIBUTES);
  const shot = await browser.send('Page.captureScreenshot', { format: 'png' }, session);
  fs.writeFileSync(job.screenshot, Buffer.from(shot.data, 'base64'));
  const used = await evaluate(browser, session, usePage, job.filter || '');

  const failures = [];
  if (errors.length) failures.push('errors: ' + errors.join('; '));
  if (f.broken.length) failures.push('images not loaded: ' + f.broken.join(', '));
  if (f.tiles !== job.tiles) failures.push('tiles ' + f.tiles + ', renditions ' + job.tiles);
  if (f.scripts !== 1) failures.push('scripts: ' + f.scripts);
  if (f.strangeTags.length) failures.push('unexpected elements: ' + f.strangeTags.join(', '));
  if (f.strangeAttributes.length) failures.push('unexpected attributes: ' + f.strangeAttributes.join(', '));
  if (f.badReferences.length) failures.push('references leaving the folder: ' + f.badReferences.join(', '));
  const [some, none, every] = used.filters;
  if (some.wrong || some.shown !== some.wanted || some.shown === 0)
    failures.push('filter ' + JSON.stringify(some));
  if (none.shown !== 0) failures.push('a filter matching nothing still shows ' + none.shown);
  if (every.shown !== f.tiles) failures.push('an empty filter shows ' + every.shown + ' of ' + f.tiles);
  if (!used.dark) failures.push('the light/dark toggle did nothing');
  if (!(fs.statSync(job.screenshot).size > 0)) failures.push('empty screenshot');
  console.log(JSON.stringify({ sheet: job.sheet, tiles: f.tiles, images: f.images, filter: some }));
  for (const failure of failures) console.log('FAIL ' + job.sheet + ': ' + failure);
  return failures.length === 0;
}

async function main() {
  const browser = new Browser();
  const timer = setTimeout(() => {
    console.log('FAIL timed out\n' + browser.stderr);
    browser.process.kill();
    process.exit(1);
  }, 180000);
  let ok = true;
  try {
    const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
    const errors = [];
    browser.listeners.push((m) => {
      if (m.sessionId !== sessionId) return;
      const p = m.params;
      if (m.method === 'Runtime.exceptionThrown') errors.push('exception: ' + JSON.stringify(p.exceptionDetails));
      if (m.method === 'Runtime.consoleAPICalled' && (p.type === 'error' || p.type === 'assert'))
        errors.push('console: ' + JSON.stringify(p.args));
      if (m.method === 'Log.entryAdded' && p.entry.level === 'error')
        errors.push('log: ' + p.entry.text + ' ' + (p.entry.url || ''));
    });
    for (const domain of ['Page', 'Runtime', 'Log']) await browser.send(domain + '.enable', {}, sessionId);
    await browser.send('Emulation.setDeviceMetricsOverride',
      { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false }, sessionId);
    for (const job of jobs) ok = (await checkSheet(browser, sessionId, job, errors)) && ok;
  } catch (e) {
    console.log('FAIL ' + e.message + '\n' + browser.stderr);
    ok = false;
  }
  clearTimeout(timer);
  await browser.close();
  process.exit(ok ? 0 : 1);
}

main();
