// Latency of `trellion preview` through Debian's chromium: the time from a slider change (an
// input event, as dragging a slider sends) to the new picture drawn and the next frame painted,
// as the page measures it, median over many changes; and the server's memory as the changes
// go on. Prints Markdown rows.
//   TRELLION=build/bin/trellion node bench/preview_latency.js PHOTO [--changes N] [--threads N]
'use strict';
const fs = require('fs');
const path = require('path');
const h = require('../tests/host/preview/browser/harness');

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}

function kib(pid, field) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(field + ':\\s+(\\d+)'));
  return m ? Number(m[1]) : NaN;
}

const median = (a) => { const s = [...a].sort((x, y) => x - y); const n = s.length; return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2; };
const quantile = (a, q) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };

// One change after another, each waited for: the latency of one slider step.
async function steps(page, count, first) {
  const times = [];
  for (let i = 0; i < count; i++) {
    const value = String(first + (i % 2 ? 60 : 0) + i % 50);
    const ms = await page.evaluate(async (v) => {
      const hooks = window.trellionPreview;
      const slider = document.getElementById('p-vignetting-amount');
      const seen = hooks.shown.length;
      slider.value = v;
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      const want = slider.value;
      for (;;) {
        await new Promise((r) => requestAnimationFrame(r));
        const p = hooks.pictures.after;
        if (hooks.shown.length > seen && p.query['vignetting-amount'] === want && hooks.shown.some((s) => s.seq === p.seq))
          return hooks.shown.find((s) => s.seq === p.seq).ms;
      }
    }, value);
    times.push(ms);
  }
  return times;
}

// Changes every 5 ms for a second, faster than renders: the last change must be the one shown.
async function burst(page) {
  return page.evaluate(async () => {
    const hooks = window.trellionPreview;
    const slider = document.getElementById('p-dodge');
    let sent = 0;
    const before = hooks.shown.length;
    const end = performance.now() + 1000;
    while (performance.now() < end) {
      slider.value = String(100 + (sent++ % 100));
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 5));
    }
    const want = slider.value;
    for (;;) {
      await new Promise((r) => setTimeout(r, 10));
      const p = hooks.pictures.after;
      if (p.query.dodge === want && hooks.shown.some((s) => s.seq === p.seq)) return { sent, drawn: hooks.shown.length - before };
    }
  });
}

(async () => {
  const photo = process.argv[2];
  const changes = option('--changes', 40);
  const threads = option('--threads', 0);
  const server = await h.startPreview(process.env.TRELLION, [photo, ...(threads ? ['--threads', String(threads)] : [])]);
  const browser = await h.launchBrowser(1600, 1000);
  const rows = [];
  try {
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.evaluate(() => window.trellionPreview.ready);
    await h.waitForPicture(page, '() => true');
    await page.select('#mode', 'after');
    for (const [label, res] of [['fitted to a 1600-pixel-wide window (Auto)', 'fit'], ['full resolution', '1']]) {
      await page.select('#resolution', res);
      await h.waitForPicture(page, `(p) => ${res === 'fit'} || p.query.res === 1`);
      await steps(page, 3, 10);   // warm-up
      const first = await steps(page, changes / 2, 20);
      const hwmHalf = kib(server.pid, 'VmHWM');
      const second = await steps(page, changes / 2, 30);
      const hwm = kib(server.pid, 'VmHWM');
      const all = first.concat(second);
      const picture = await page.evaluate(() => { const p = window.trellionPreview.pictures.after; return `${p.width}x${p.height}`; });
      const b = await burst(page);
      rows.push({ label, picture, median: median(all), p90: quantile(all, 0.9), hwmHalf, hwm, burst: b, rss: kib(server.pid, 'VmRSS') });
    }
  } finally {
    await browser.close();
    await server.stop();
  }
  console.log('| view | picture rendered | median ms | 90th percentile ms | server peak memory after %d / %d changes (MiB) | changes sent in 1 s / pictures drawn, the last one the last change |', changes / 2, changes);
  console.log('|---|---|---:|---:|---:|---:|');
  for (const r of rows)
    console.log(`| ${r.label} | ${r.picture} | ${r.median.toFixed(0)} | ${r.p90.toFixed(0)} | ${(r.hwmHalf / 1024).toFixed(0)} / ${(r.hwm / 1024).toFixed(0)} | ${r.burst.sent} / ${r.burst.drawn} |`);
})().catch((e) => { console.error(e); process.exitCode = 1; });
