// Opens a contact sheet written by -sheet in headless Chromium and checks it as a reader would
// see it. Dependency-free: Node's standard library only.
//
//   node sheet_browser.js <sheet folder> <expected tiles> <screenshot.png> [filter text]
//
// A copy of index.html with a checking script at the top of <head> is loaded with --dump-dom;
// the script waits for every image, checks the page and writes its findings as JSON into the
// DOM, which this script reads back. Then a screenshot of the first screen of the page itself is
// taken. Exit status 0 when every check holds; the findings are printed either way.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const [sheet, expectedText, screenshot, filterText] = process.argv.slice(2);
if (!sheet || !expectedText || !screenshot) {
  console.error('usage: node sheet_browser.js <sheet folder> <expected tiles> <screenshot.png> [filter]');
  process.exit(2);
}
const expected = Number(expectedText);

// The elements and attributes the sheet writes; anything else came from a catalog's names.
const TAGS = ['html', 'head', 'meta', 'title', 'style', 'body', 'header', 'h1', 'input', 'button',
  'dl', 'dt', 'dd', 'main', 'section', 'h2', 'small', 'div', 'figure', 'img', 'svg', 'a', 'rect',
  'figcaption', 'ul', 'li', 'p', 'script', 'pre'];
const ATTRIBUTES = ['lang', 'charset', 'name', 'content', 'id', 'type', 'placeholder', 'aria-label',
  'class', 'data-name', 'src', 'width', 'height', 'alt', 'href', 'viewbox', 'preserveaspectratio',
  'x', 'y', 'style', 'hidden'];

// Runs in the page. Written as a function so that its text is what the page gets.
function check(tags, attributes, filterText) {
  const findings = { errors: [] };
  window.addEventListener('error', (e) => {
    const t = e.target;
    findings.errors.push(t && t.tagName ? 'failed to load ' + t.tagName + ' ' + (t.src || t.href)
                                        : 'error: ' + e.message);
  }, true);
  window.addEventListener('unhandledrejection', (e) => findings.errors.push('rejection: ' + e.reason));
  const consoleError = console.error;
  console.error = (...args) => { findings.errors.push('console: ' + args.join(' ')); consoleError(...args); };

  function report() {
    const out = document.createElement('pre');
    out.id = '__findings';
    out.textContent = JSON.stringify(findings);
    document.body.appendChild(out);
  }
  function visibleTiles() {
    return [...document.querySelectorAll('.tile')].filter((t) => t.offsetParent !== null);
  }
  function filterBy(text) {
    const box = document.getElementById('filter');
    box.value = text;
    box.dispatchEvent(new Event('input'));
    const shown = visibleTiles();
    const wrong = shown.filter((t) => !t.getAttribute('data-name').toLowerCase().includes(text.toLowerCase()));
    const wanted = [...document.querySelectorAll('.tile')]
      .filter((t) => t.getAttribute('data-name').toLowerCase().includes(text.toLowerCase()));
    return { text, shown: shown.length, wanted: wanted.length, wrong: wrong.length };
  }

  window.addEventListener('load', async () => {
    const images = [...document.images];
    await Promise.all(images.map((img) => img.complete ? null : new Promise((done) => {
      img.addEventListener('load', done);
      img.addEventListener('error', done);
    })));
    findings.images = images.length;
    findings.broken = images.filter((img) => !(img.naturalWidth > 0)).map((img) => img.getAttribute('src'));
    findings.tiles = document.querySelectorAll('.tile').length;
    findings.scripts = document.querySelectorAll('script').length;
    const all = [...document.querySelectorAll('*')];
    findings.strangeTags = [...new Set(all.map((e) => e.tagName.toLowerCase()))]
      .filter((t) => !tags.includes(t));
    findings.strangeAttributes = [...new Set(all.flatMap((e) => [...e.attributes].map((a) => a.name.toLowerCase())))]
      .filter((a) => !attributes.includes(a));
    // Every reference stays inside the folder (relative, no "..") or points into the page.
    findings.badReferences = all.flatMap((e) => ['src', 'href'].map((a) => e.getAttribute(a)))
      .filter((v) => v !== null)
      .filter((v) => v.startsWith('#') ? !document.getElementById(v.slice(1))
                                       : /^[a-z][a-z0-9+.-]*:|^\/|^\\/i.test(v) ||
                                         decodeURIComponent(v).split('/').includes('..'));
    const names = [...document.querySelectorAll('.tile')].map((t) => t.getAttribute('data-name'));
    const some = filterText || (names.length ? names[names.length >> 1] : 'x');
    findings.filters = [filterBy(some), filterBy('\u0001no such name'), filterBy('')];
    document.getElementById('theme').click();
    findings.dark = document.documentElement.classList.contains('dark');
    report();
  });
}

function chromium(args) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sheet-chromium-'));
  try {
    return spawnSync('chromium', ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
      '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--user-data-dir=' + profile, ...args],
    { encoding: 'utf8', timeout: 120000, maxBuffer: 256 << 20 });
  } finally {
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

const index = fs.readFileSync(path.join(sheet, 'index.html'), 'utf8');
const harness = '<script>(' + check.toString() + ')(' + JSON.stringify(TAGS) + ',' +
  JSON.stringify(ATTRIBUTES) + ',' + JSON.stringify(filterText || '') + ');</script>';
// Every image is loaded at once, not when scrolled to.
const checked = index.replace('<head>', '<head>' + harness).replace(/ loading="lazy"/g, '');
const probe = path.join(sheet, '__check.html');
fs.writeFileSync(probe, checked);
const run = chromium(['--virtual-time-budget=30000', '--dump-dom', 'file://' + path.resolve(probe)]);
fs.rmSync(probe);
const found = /<pre id="__findings">([^<]*)<\/pre>/.exec(run.stdout || '');
if (!found) {
  console.log('no findings from the page; chromium status ' + run.status + '\n' + (run.stderr || '').slice(-2000));
  process.exit(1);
}
const unescape = (t) => t.replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
const f = JSON.parse(unescape(found[1]));

const shot = chromium(['--window-size=1280,900', '--hide-scrollbars', '--virtual-time-budget=5000', '--screenshot=' + path.resolve(screenshot),
  'file://' + path.resolve(sheet, 'index.html')]);
const shotTaken = shot.status === 0 && fs.existsSync(screenshot) && fs.statSync(screenshot).size > 0;

const failures = [];
if (f.errors.length) failures.push('errors: ' + f.errors.join('; '));
if (f.broken.length) failures.push('images not loaded: ' + f.broken.join(', '));
if (f.tiles !== expected) failures.push('tiles ' + f.tiles + ', renditions ' + expected);
if (f.scripts !== 2) failures.push('scripts ' + f.scripts + ' (the page\'s and the check\'s expected)');
if (f.strangeTags.length) failures.push('unexpected elements: ' + f.strangeTags.join(', '));
if (f.strangeAttributes.length) failures.push('unexpected attributes: ' + f.strangeAttributes.join(', '));
if (f.badReferences.length) failures.push('references leaving the folder: ' + f.badReferences.join(', '));
const [some, none, every] = f.filters;
if (some.wrong || some.shown !== some.wanted || some.shown === 0)
  failures.push('filter "' + some.text + '": ' + JSON.stringify(some));
if (none.shown !== 0) failures.push('a filter matching nothing still shows ' + none.shown);
if (every.shown !== f.tiles) failures.push('an empty filter shows ' + every.shown + ' of ' + f.tiles);
if (!f.dark) failures.push('the light/dark toggle did nothing');
if (!shotTaken) failures.push('no screenshot: ' + (shot.stderr || '').slice(-500));

console.log(JSON.stringify({ sheet, tiles: f.tiles, images: f.images, filter: some, screenshot: shotTaken }));
for (const failure of failures) console.log('FAIL ' + failure);
process.exit(failures.length ? 1 : 0);
