// What the page tests, the screenshot and the benchmark share: Debian's chromium driven by
// puppeteer-core, and `trellion preview` started and stopped by its pid.
'use strict';
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

// The browser Debian installs; never one downloaded.
function findChromium() {
  const candidates = [process.env.CHROMIUM, '/usr/bin/chromium'];
  for (const dir of (process.env.PATH || '').split(':')) candidates.push(path.join(dir, 'chromium'));
  return candidates.find((c) => c && fs.existsSync(c)) || null;
}

async function launchBrowser(width, height) {
  const puppeteer = require('puppeteer-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'trellion-chromium-'));
  const args = ['--headless=new', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--no-default-browser-check', `--user-data-dir=${profile}`,
    `--window-size=${width},${height}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: findChromium(), headless: true, args, defaultViewport: { width, height },
    userDataDir: profile, protocolTimeout: 120000,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => { await close(); fs.rmSync(profile, { recursive: true, force: true }); };
  return browser;
}

// Starts `trellion preview` and resolves with its address once it prints it.
function startPreview(trellion, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(trellion, ['preview', '--no-open', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.on('error', reject);
    child.on('exit', (code, signal) => { if (!out.includes('http')) reject(new Error(`trellion preview ended: ${code} ${signal}\n${out}`)); });
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f]+/);
      if (m) resolve({ url: m[0], pid: child.pid, stop: () => new Promise((r) => { child.once('exit', r); process.kill(child.pid, 'SIGINT'); }) });
    });
  });
}

// Waits until the page has drawn an after picture for which test(picture, state) holds.
async function waitForPicture(page, test, timeout = 60000) {
  await page.waitForFunction(`(() => {
      const h = window.trellionPreview; const p = h && h.pictures.after;
      return p && h.shown.some((s) => s.seq === p.seq) && (${test})(p, h.state);
    })()`, { timeout, polling: 'raf' });
}

// The picture the page received last, as RGBA bytes.
async function receivedPicture(page, name = 'after') {
  const picture = await page.evaluate((n) => {
    const p = window.trellionPreview.pictures[n];
    let s = '';
    for (let i = 0; i < p.data.length; i += 0x8000) s += String.fromCharCode.apply(null, p.data.subarray(i, i + 0x8000));
    return { width: p.width, height: p.height, query: p.query, base64: btoa(s) };
  }, name);
  picture.data = Buffer.from(picture.base64, 'base64');
  delete picture.base64;
  return picture;
}

// A binary PPM (P6) as trellion writes it: width, height, RGB bytes.
function readPPM(file) {
  const bytes = fs.readFileSync(file);
  let at = 0;
  const fields = [];
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(bytes[at]))) at++;
    let start = at;
    while (!/\s/.test(String.fromCharCode(bytes[at]))) at++;
    fields.push(bytes.subarray(start, at).toString());
  }
  at++;
  if (fields[0] !== 'P6' || fields[3] !== '255') throw new Error(`${file}: not an 8-bit P6 file`);
  return { width: Number(fields[1]), height: Number(fields[2]), rgb: bytes.subarray(at) };
}

function rgbOf(rgba) {
  const rgb = Buffer.alloc(rgba.length / 4 * 3);
  for (let i = 0, j = 0; i < rgba.length; i += 4) { rgb[j++] = rgba[i]; rgb[j++] = rgba[i + 1]; rgb[j++] = rgba[i + 2]; }
  return rgb;
}

function run(file, args) { return execFileSync(file, args, { stdio: ['ignore', 'pipe', 'inherit'] }).toString(); }

module.exports = { findChromium, launchBrowser, startPreview, waitForPicture, receivedPicture, readPPM, rgbOf, run };
