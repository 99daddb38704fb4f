// trellion preview's page in Debian's chromium: each control shows its help; a slider moved and
// a pop-up chosen give, pixel for pixel, what `trellion render` makes at that size; the split is
// dragged; the downloaded preset is --save-preset's text; the copied command line renders the
// bytes the page's own render wrote; a short clip is scrubbed; presets are loaded, shipped and
// uploaded; no request of the page is refused for want of the token; a narrow window gives the
// picture its width.
'use strict';
const assert = require('assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const h = require('./harness');

const trellion = process.env.TRELLION;
if (!trellion) { console.error('TRELLION names the trellion binary'); process.exit(2); }

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'trellion-page-'));
const file = (name) => path.join(work, name);
const servers = [];
let browser;

function ffmpeg(args) { execFileSync('ffmpeg', ['-v', 'error', '-y', ...args]); }

const refused = [];  // every 401 a page received, for the browser's own requests (the icon) too

async function openPage(server, viewport) {
  const page = await browser.newPage();
  if (viewport) await page.setViewport(viewport);
  page.on('pageerror', (e) => { throw e; });
  page.on('response', (r) => { if (r.status() === 401) refused.push(`${r.status()} ${r.url()}`); });
  await page.goto(server.url);
  await page.evaluate(() => window.trellionPreview.ready);
  await h.waitForPicture(page, '() => true');
  return page;
}

const started = Date.now();
function step(name) { console.log(`-- ${((Date.now() - started) / 1000).toFixed(1)} s: ${name}`); }

// Each control explains itself as `trellion params` does: the parameter's help as the tooltip
// of its name and inputs, and under each pop-up the meaning of the value chosen, which
// follows the choice.
async function help(page) {
  step('each control shows its parameter\'s help, each pop-up the chosen value\'s');
  const params = JSON.parse(execFileSync(trellion, ['params', '--json'], { encoding: 'utf8' }));
  const shown = await page.evaluate(() => Array.from(document.querySelectorAll('.control')).map((row) => ({
    option: row.dataset.option,
    label: row.querySelector('label').title,
    inputs: Array.from(row.querySelectorAll('input, select')).map((e) => e.title),
    line: (row.querySelector('.help') || {}).textContent,
    options: Array.from(row.querySelectorAll('option')).map((o) => [o.value, o.title]),
  })));
  assert.deepEqual(shown.map((c) => '--' + c.option), params.map((p) => p.option));
  for (const [i, p] of params.entries()) {
    const c = shown[i];
    assert.ok(p.help.length > 0, `${p.option} has help`);
    assert.equal(c.label, p.help, `${p.option}: its name's tooltip`);
    for (const t of c.inputs) assert.ok(t.startsWith(p.help), `${p.option}: an input's tooltip is "${t}"`);
    if (p.kind !== 'pop-up') { assert.equal(c.line, undefined, `${p.option}: no choice line`); continue; }
    assert.deepEqual(c.options, p.choices.map((name, k) => [name, p.choice_help[k]]), `${p.option}: each choice's tooltip`);
    assert.equal(c.line, `${p.default}: ${p.choice_help[p.choices.indexOf(p.default)]}`, `${p.option}: the default explained`);
  }
  const lens = params.find((p) => p.option === '--lens-type');
  const explained = (value) => `${value}: ${lens.choice_help[lens.choices.indexOf(value)]}`;
  const line = () => page.$eval('#h-lens-type', (e) => e.textContent);
  await page.select('#p-lens-type', 'Expired Film');
  assert.equal(await line(), explained('Expired Film'), 'the line follows the choice');
  assert.match(await page.$eval('#p-lens-type', (e) => e.title), /Expired Film: /);
  await page.click('.control[data-option="lens-type"] button.reset');
  assert.equal(await line(), explained(lens.default), 'and the reset');
  await h.waitForPicture(page, `(p) => p.query['lens-type'] === ${JSON.stringify(lens.default)}`);
}

async function looks(page) {
  await help(page);
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: work });

  step('half resolution, a slider moved with the mouse, a pop-up chosen');
  await page.select('#resolution', '2');
  const slider = await page.$('#p-vignetting-amount');
  const box = await slider.boundingBox();
  await page.mouse.click(box.x + box.width * 0.8, box.y + box.height / 2);
  await page.select('#p-x-process-type', 'Vintage');
  const values = await page.evaluate(() => Object.assign({}, window.trellionPreview.state.values));
  assert.notEqual(values['vignetting-amount'], '100', 'the click moved the slider');
  assert.equal(values['x-process-type'], 'Vintage');
  await h.waitForPicture(page, `(p, s) => p.query.res === 2 && p.query['vignetting-amount'] === s.values['vignetting-amount'] &&
                                       p.query['x-process-type'] === 'Vintage'`);
  const got = await h.receivedPicture(page);
  h.run(trellion, ['render', file('in.png'), file('want.ppm'), '-y', '-q', '--downsample', '2',
    '--vignetting-amount', values['vignetting-amount'], '--x-process-type', 'Vintage']);
  const want = h.readPPM(file('want.ppm'));
  assert.equal(got.width, want.width);
  assert.equal(got.height, want.height);
  assert.ok(h.rgbOf(got.data).equals(want.rgb), 'the picture the page received is trellion render\'s at half size');
  for (let i = 3; i < got.data.length; i += 4) assert.equal(got.data[i], 255);

  step('the canvas shows it; the split dragged shows the input on its left');
  await page.select('#mode', 'after');
  const shown = await page.evaluate(() => {
    const c = document.getElementById('canvas');
    return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
  });
  assert.ok(Buffer.from(shown).equals(got.data), 'the canvas holds the received picture');
  await page.select('#mode', 'split');
  await page.waitForFunction(() => { const p = window.trellionPreview.pictures; return p.before && p.before.width === p.after.width; });
  const picture = await (await page.$('#canvas')).boundingBox();
  const handle = await (await page.$('#split')).boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, picture.y + picture.height / 2);
  await page.mouse.down();
  await page.mouse.move(picture.x + picture.width * 0.3, picture.y + picture.height / 2, { steps: 8 });
  await page.mouse.move(picture.x + picture.width * 0.25, picture.y + picture.height / 2, { steps: 4 });
  await page.mouse.up();
  const split = await page.evaluate(() => {
    const c = document.getElementById('canvas');
    const hooks = window.trellionPreview;
    const row = Math.floor(c.height / 2);
    const at = (x) => Array.from(c.getContext('2d').getImageData(x, row, 1, 1).data);
    const of = (p, x) => Array.from(p.data.subarray((row * p.width + x) * 4, (row * p.width + x) * 4 + 4));
    const left = Math.floor(c.width * 0.1), right = Math.floor(c.width * 0.9);
    return { split: hooks.state.split, left: at(left), right: at(right), before: of(hooks.pictures.before, left),
      after: of(hooks.pictures.after, right), differs: JSON.stringify(of(hooks.pictures.before, left)) !== JSON.stringify(of(hooks.pictures.after, left)) };
  });
  assert.ok(Math.abs(split.split - 0.25) < 0.02, `split at ${split.split}`);
  assert.deepEqual(split.left, split.before);
  assert.deepEqual(split.right, split.after);
  assert.ok(split.differs, 'before and after differ where the split shows');

  step('the downloaded preset is --save-preset\'s');
  await page.click('#preset');
  const downloaded = file('look.preset');
  for (let i = 0; i < 200 && !fs.existsSync(downloaded); i++) await new Promise((r) => setTimeout(r, 50));
  h.run(trellion, ['render', file('in.png'), file('saved.png'), '-y', '-q', '--save-preset', file('saved.preset'),
    '--vignetting-amount', values['vignetting-amount'], '--x-process-type', 'Vintage']);
  assert.equal(fs.readFileSync(downloaded, 'utf8'), fs.readFileSync(file('saved.preset'), 'utf8'));

  step('the copied command renders the bytes of the page\'s own render');
  await page.$eval('#output', (e) => { e.value = ''; });
  await page.type('#output', file('page-out.png'));
  await page.click('#copy');
  await page.waitForFunction(() => document.getElementById('copied').textContent === 'copied');
  const command = await page.$eval('#command', (e) => e.value);
  assert.ok(command.startsWith('trellion render '), command);
  assert.ok(command.includes(file('page-out.png')), command);
  await page.click('#render');
  await page.waitForFunction(() => window.trellionPreview.lastOutput, { timeout: 60000 });
  assert.equal(await page.evaluate(() => window.trellionPreview.lastOutput.state), 'done');
  execFileSync('bash', ['-c', `trellion() { "$TRELLION" "$@"; }; ${command.replace(file('page-out.png'), file('command-out.png'))}`]);
  assert.ok(fs.readFileSync(file('page-out.png')).equals(fs.readFileSync(file('command-out.png'))));

  step('an existing output is replaced only when confirmed');
  const before = fs.statSync(file('page-out.png')).mtimeMs;
  let answer = false;
  page.on('dialog', (d) => (answer ? d.accept() : d.dismiss()));
  await page.evaluate(() => { window.trellionPreview.lastOutput = null; });
  await page.click('#render');
  await page.waitForFunction(() => document.getElementById('render-message').textContent === 'Not replaced.');
  assert.equal(fs.statSync(file('page-out.png')).mtimeMs, before);
  answer = true;
  await page.click('#render');
  await page.waitForFunction(() => window.trellionPreview.lastOutput, { timeout: 60000 });
  assert.equal(await page.evaluate(() => window.trellionPreview.lastOutput.state), 'done');

  step('the 100 % view is that part of the full-resolution render');
  await page.click('#actual');
  await h.waitForPicture(page, `(p) => p.query.x !== undefined`);
  const part = await h.receivedPicture(page);
  h.run(trellion, ['render', file('in.png'), file('full.ppm'), '-y', '-q',
    '--vignetting-amount', values['vignetting-amount'], '--x-process-type', 'Vintage']);
  const full = h.readPPM(file('full.ppm'));
  const { x, y, w, h: height } = part.query;
  assert.equal(part.width, w);
  const crop = Buffer.alloc(w * height * 3);
  for (let row = 0; row < height; row++) full.rgb.copy(crop, row * w * 3, ((y + row) * full.width + x) * 3, ((y + row) * full.width + x + w) * 3);
  assert.ok(h.rgbOf(part.data).equals(crop), `region ${x},${y} ${w}x${height}`);
  await page.click('#actual');

  step('reset all brings back the defaults');
  await page.click('#reset-all');
  await h.waitForPicture(page, `(p) => p.query['x-process-type'] === 'Type2' && p.query['vignetting-amount'] === '100'`);

  step('a reloaded page gets its pictures');
  await page.reload();
  await page.evaluate(() => window.trellionPreview.ready);
  await h.waitForPicture(page, '() => true');
}

async function clip(page) {
  step('a clip scrubbed with the frame slider');
  assert.equal(await page.$eval('#frame-box', (e) => e.hidden), false);
  await page.focus('#frame');
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
  await h.waitForPicture(page, '(p) => p.query.frame === 3');
  assert.equal(await page.$eval('#frame-number', (e) => e.textContent), '3');
  const got = await h.receivedPicture(page);
  h.run(trellion, ['render', file('clip.mkv'), file('frame.%d.ppm'), '-y', '-q', '--frames', '3-3', '--downsample', String(got.query.res)]);
  assert.ok(h.rgbOf(got.data).equals(h.readPPM(file('frame.3.ppm')).rgb), 'frame 3 as trellion renders it');
  await page.keyboard.press('Home');
  await h.waitForPicture(page, '(p) => p.query.frame === 0');
  assert.ok(!(await h.receivedPicture(page)).data.equals(got.data));
}

async function presets(page) {
  step('a shipped preset chosen by name sets the whole look');
  await page.select('#shipped', 'toy-camera');
  await page.evaluate(() => window.trellionPreview.presetLoaded);
  const shipped = await page.evaluate(() => Object.assign({}, window.trellionPreview.state.values));
  assert.equal(shipped.dodge, '200');
  assert.equal(shipped['lens-type'], 'F.Zuiko');
  assert.equal(shipped.color, '0', 'an option the preset leaves out is at its default');
  assert.equal(await page.$eval('#p-lens-type', (e) => e.value), 'F.Zuiko', 'the control shows it');
  await h.waitForPicture(page, '(p) => p.query.dodge === "200" && p.query["lens-type"] === "F.Zuiko"');

  step('a preset file uploaded; a damaged one is refused, naming its line');
  fs.writeFileSync(file('mine.preset'), '# mine\ndodge = 31\nx-process-type = BW\n');
  fs.writeFileSync(file('bad.preset'), 'dodge = 31\nthis is no option line\n');
  const input = await page.$('#preset-file');
  await input.uploadFile(file('mine.preset'));
  await page.waitForFunction(() => window.trellionPreview.state.values.dodge === '31');
  await page.evaluate(() => window.trellionPreview.presetLoaded);
  const mine = await page.evaluate(() => Object.assign({}, window.trellionPreview.state.values));
  assert.equal(mine['x-process-type'], 'BW');
  assert.equal(mine['lens-type'], 'Normal', 'the look before is not kept');
  await input.uploadFile(file('bad.preset'));
  await page.waitForFunction(() => document.getElementById('preset-message').textContent.length > 0);
  assert.match(await page.$eval('#preset-message', (e) => e.textContent), /bad\.preset:2/);
  assert.equal(await page.evaluate(() => window.trellionPreview.state.values.dodge), '31', 'a refused preset changes nothing');
}

async function narrow(server) {
  step('a window 600 px wide: the picture across it, above the controls');
  const page = await openPage(server, { width: 600, height: 800 });
  await new Promise((r) => setTimeout(r, 300));
  const box = (id) => page.$eval(id, (e) => { const r = e.getBoundingClientRect(); return { w: r.width, h: r.height }; });
  const stage = await box('#stage');
  const picture = await box('#canvas');
  await page.screenshot({ path: file('narrow.png') });
  if (process.env.TRELLION_SCREENSHOTS) fs.copyFileSync(file('narrow.png'), path.join(process.env.TRELLION_SCREENSHOTS, 'preview-600.png'));
  assert.ok(picture.w >= 0.95 * 600, `the picture is ${picture.w} px of the window's 600`);
  assert.ok(stage.h >= 0.5 * 800, `the picture's area is ${stage.h} px of the window's 800`);
  await page.close();
}

(async () => {
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=301x203:rate=1', '-frames:v', '1', file('in.png')]);
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=1280x720:rate=1', '-frames:v', '1', file('wide.png')]);
  ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=160x96:rate=10:duration=0.6', '-c:v', 'ffv1', '-pix_fmt', 'rgb24', file('clip.mkv')]);
  browser = await h.launchBrowser(1200, 800);
  const still = await h.startPreview(trellion, [file('in.png'), '--threads', '4']);
  servers.push(still);
  await looks(await openPage(still));
  await presets(await openPage(still));
  const movie = await h.startPreview(trellion, [file('clip.mkv'), '--threads', '4']);
  servers.push(movie);
  await clip(await openPage(movie));
  const wide = await h.startPreview(trellion, [file('wide.png'), '--threads', '4']);
  servers.push(wide);
  await narrow(wide);
  assert.deepEqual(refused, [], 'requests of the page refused for want of the token');
  console.log('all passed');
})().catch((e) => { console.error(e); process.exitCode = 1; }).finally(async () => {
  if (browser) await browser.close();
  for (const s of servers) await s.stop();
  fs.rmSync(work, { recursive: true, force: true });
});
