// The README's picture of the preview page: `node screenshot.js OUTPUT.png INPUT [look options]`,
// through the same browser and harness as the page tests.
'use strict';
const h = require('./harness');

(async () => {
  const [output, input, ...look] = process.argv.slice(2);
  const server = await h.startPreview(process.env.TRELLION, [input, ...look]);
  const browser = await h.launchBrowser(1280, 720);
  try {
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.evaluate(() => window.trellionPreview.ready);
    await h.waitForPicture(page, '() => true');
    await page.waitForFunction(() => window.trellionPreview.pictures.before);
    await page.evaluate(() => { window.trellionPreview.state.split = 0.4; });
    await page.select('#mode', 'after');
    await page.select('#mode', 'split');
    await page.waitForFunction(() => document.getElementById('command').value.length > 0);
    await new Promise((r) => setTimeout(r, 300));
    await page.screenshot({ path: output });
  } finally {
    await browser.close();
    await server.stop();
  }
})().catch((e) => { console.error(e); process.exitCode = 1; });
