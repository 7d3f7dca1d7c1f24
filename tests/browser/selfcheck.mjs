// The harness on a tiny page of its own, before any app: the server's isolation headers as
// the browser takes them, WebGL 2, and the fake camera playing our clip with its colours.
import { readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, makeClip, startServer, tempDir } from './harness.mjs';
import { grid, y4mFrame } from './pictures.mjs';
import { Steps, stopsCleanly } from './steps.mjs';

const here = dirname(fileURLToPath(import.meta.url));

export async function harnessSuite({ native }) {
  const work = await tempDir('tazo-browser-check-');
  let server, browser, page;
  const s = new Steps('harness', {
    seen: async () => (browser ? `browser console:\n${browser.consoleLines.slice(-10).join('\n')}` : ''),
  });
  const clip = await s.step('a still clip of a medallion', () =>
    makeClip({ makeY4m: join(native, 'tools/tazo_make_y4m'), out: join(work, 'still.y4m'), marker: 'Rare_Bumi_2_1', frames: 10 }),
  );
  await s.step('tazo-server serves the check page', async () => {
    server = await startServer({ server: join(native, 'server/tazo-server'), webRoot: join(here, 'selfcheck'), database: join(work, 'db.sqlite') });
  });
  await s.step('Chromium starts with the fake camera', async () => {
    browser = await launchBrowser({ profile: join(work, 'profile'), y4m: clip });
    page = await browser.context.newPage();
  });
  await s.step('the page is cross-origin isolated (threads can run)', async () => {
    const answer = await page.goto(server.url);
    if (answer.status() !== 200) throw new Error(`GET / answered ${answer.status()}`);
    const h = answer.headers();
    const iso = await page.evaluate(() => window.check.isolation());
    if (!iso.crossOriginIsolated || !iso.sharedArrayBuffer)
      throw new Error(`not isolated: ${JSON.stringify(iso)}; COOP ${h['cross-origin-opener-policy']}, COEP ${h['cross-origin-embedder-policy']}`);
  });
  await s.step('WebGL 2 draws', async () => {
    const gl = await page.evaluate(() => window.check.webgl2());
    const want = [51, 102, 153, 255];
    if (!gl.ok || gl.pixel.some((v, i) => Math.abs(v - want[i]) > 1)) throw new Error(`WebGL 2: ${JSON.stringify(gl)}`);
  });
  await s.step('the camera plays the clip in its colours', async () => {
    const cols = 8, rows = 6;
    const shot = await page.evaluate(() => window.check.camera());
    if (shot.width !== 640 || shot.height !== 480) throw new Error(`camera is ${shot.width} x ${shot.height}`);
    const picture = { width: shot.width, height: shot.height, channels: 4, data: Buffer.from(shot.rgba, 'base64') };
    const cam = { grid: grid(picture, cols, rows) };
    const want = grid(y4mFrame(await readFile(clip), 0), cols, rows);
    let worst = 0, where = 0;
    cam.grid.forEach((cell, i) =>
      cell.forEach((v, k) => {
        const d = Math.abs(v - want[i][k]);
        if (d > worst) (worst = d), (where = i);
      }),
    );
    // The medallion's cells differ from the background's by far more than this: a camera
    // that plays its own test pattern, a mirrored picture or swapped chroma all fail.
    if (worst > 10)
      throw new Error(`cell ${where % cols},${Math.floor(where / cols)} is ${cam.grid[where].map(Math.round)}, the clip has ${want[where].map(Math.round)}`);
  });
  await stopsCleanly(s, () => ({ browser, server }));
  return s.results;
}
