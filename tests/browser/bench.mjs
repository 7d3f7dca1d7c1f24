// The browser benchmarks (scripts/bench-browser.sh runs them; not tests).
//   node tests/browser/bench.mjs vision --native BUILD --wasm WASMBUILD [-- bench_vision options]
//     bench_vision's report from its page build, in headless Chromium, printed as it prints it
//   node tests/browser/bench.mjs page --native BUILD --web-root DIR [--web-root DIR2]...
//                                     [--seconds S] [--link-mbit M] [--server-arg ARG]...
//     the app page: the size of its files (and gzipped, and what the server sends), its load
//     time on this machine and over a phone's link (M Mbit/s, 40 ms round trip: a first visit
//     and a reload), frame times of the main menu and the scan scene at 540 x 960. Further
//     web roots (an earlier build of the page) get the sizes and loads too, in the same run.
import { copyFile, mkdir, readdir, readFile, stat } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { gzipSync } from 'node:zlib';
import { cleanup, launchBrowser, makeClip, serverTakes, startServer, tempDir, withTimeout } from './harness.mjs';
import { App } from './app.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [mode, ...rest] = process.argv.slice(2);
const { values, positionals } = parseArgs({
  args: rest,
  allowPositionals: true,
  options: {
    native: { type: 'string' },
    wasm: { type: 'string' },
    'web-root': { type: 'string', multiple: true },
    seconds: { type: 'string', default: '5' },
    'link-mbit': { type: 'string', default: '20' },
    'server-arg': { type: 'string', multiple: true },
  },
});

async function visionBench() {
  const work = await tempDir('tazo-bench-vision-');
  const root = join(work, 'root');
  await mkdir(root);
  // The server serves only files that lie under its web root: copies, not links.
  await copyFile(join(here, 'bench/vision.html'), join(root, 'index.html'));
  const built = join(resolve(values.wasm), 'bench/vision');
  for (const f of await readdir(built)) if (f.startsWith('bench_vision_web.')) await copyFile(join(built, f), join(root, f));
  const server = await startServer({ server: join(resolve(values.native), 'server/tazo-server'), webRoot: root, database: join(work, 'db.sqlite') });
  const browser = await launchBrowser({ profile: join(work, 'profile') });
  const page = await browser.context.newPage();
  const args = encodeURIComponent(positionals.join(' '));
  await page.goto(`${server.url}?args=${args}`);
  const status = await withTimeout(page.evaluate(() => window.bench.finished), 20 * 60 * 1000, 'bench_vision in Chromium');
  const lines = await page.evaluate(() => window.bench.lines);
  for (const l of lines) console.log(l);
  if (status !== 0) throw new Error(`bench_vision in Chromium ended with ${status}\n${browser.consoleLines.slice(-10).join('\n')}`);
  console.log(`(Chromium ${browser.context.browser()?.version() ?? ''} headless, ${positionals.join(' ')})`);
}

// Each file with its gzipped size, and what the server sends a browser that takes gzip: the
// file's precompressed NAME.gz when there is one (listed with the file, not on its own).
async function sizes(root) {
  const found = new Map();
  const walk = async (dir) => {
    for (const e of await readdir(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory()) await walk(p);
      else if (e.isFile()) found.set(p.slice(root.length + 1), await readFile(p));
    }
  };
  await walk(root);
  const out = [];
  for (const [name, bytes] of found) {
    if (name.endsWith('.gz') && found.has(name.slice(0, -3))) continue;
    const packed = found.get(`${name}.gz`);
    out.push({ name, bytes: bytes.length, gzipped: gzipSync(bytes, { level: 9 }).length, sent: packed ? packed.length : bytes.length });
  }
  // A folder's files (the tracker data, fetched a rarity at a time by the scans) as one line.
  const folders = new Map();
  const files = [];
  for (const f of out) {
    const slash = f.name.indexOf('/');
    if (slash < 0) {
      files.push(f);
      continue;
    }
    const name = f.name.slice(0, slash + 1);
    const g = folders.get(name) || { name, count: 0, bytes: 0, gzipped: 0, sent: 0 };
    g.count += 1;
    g.bytes += f.bytes;
    g.gzipped += f.gzipped;
    g.sent += f.sent;
    folders.set(name, g);
  }
  for (const g of folders.values()) files.push({ ...g, name: `${g.name} (${g.count} files)` });
  return files.sort((a, b) => b.bytes - a.bytes);
}

function printSizes(root, files) {
  const kb = (n) => (n / 1024).toFixed(0).padStart(8);
  const sum = (k) => files.reduce((a, f) => a + f[k], 0);
  console.log(`== the page's files (${root})`);
  console.log(`${''.padEnd(40)} ${'raw'.padStart(11)}  ${'gzipped'.padStart(11)}  ${'sent (gzip)'.padStart(11)}`);
  for (const f of files) console.log(`${f.name.padEnd(40)} ${kb(f.bytes)} KB  ${kb(f.gzipped)} KB  ${kb(f.sent)} KB`);
  console.log(`${'all'.padEnd(40)} ${kb(sum('bytes'))} KB  ${kb(sum('gzipped'))} KB  ${kb(sum('sent'))} KB`);
}

// Navigation to the first frame the app draws, and the bytes that came over the network.
async function timedLoad(page, url, how) {
  const t0 = Date.now();
  if (how === 'reload') await page.reload();
  else await page.goto(url);
  await withTimeout(page.evaluate(() => window.tazo.ready), 600000, 'window.tazo.ready');
  const ms = Date.now() - t0;
  const bytes = await page.evaluate(() =>
    performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource')).reduce((a, e) => a + (e.transferSize || 0), 0));
  return { ms, bytes };
}

// Loads of the page of `webRoot` on its own server: here, then a first visit and a reload on
// a fresh profile over a phone's link.
async function loads(native, webRoot, work, extraArgs, tag) {
  const program = join(native, 'server/tazo-server');
  const server = await startServer({ server: program, webRoot, database: join(work, 'db.sqlite'), extraArgs });
  const here = await launchBrowser({ profile: join(work, 'profile-here') });
  // Each visit its own account: the sign-in issuer is shared by the run's servers.
  const local = await timedLoad(await here.context.newPage(), `${server.url}?account=here${tag}@tazo.local`);
  await here.close();
  const mbit = Number(values['link-mbit']);
  const phone = await launchBrowser({ profile: join(work, 'profile-phone') });
  const page = await phone.context.newPage();
  const cdp = await phone.context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 40, downloadThroughput: (mbit * 1e6) / 8, uploadThroughput: (mbit * 1e6) / 32 });
  const first = await timedLoad(page, `${server.url}?account=phone${tag}@tazo.local`);
  // Then the first scan: the Common rarity's tracker data, when the page fetches it then.
  const app = new App(page, server, phone);
  await app.reachMainMenu();
  const transferred = () => page.evaluate(() => performance.getEntriesByType('resource').reduce((a, e) => a + (e.transferSize || 0), 0));
  const before = await transferred();
  const t0 = Date.now();
  await app.openScan();
  await app.waitForCamera(600000);
  const scan = { ms: Date.now() - t0, bytes: (await transferred()) - before };
  const again = await timedLoad(page, server.url, 'reload');
  await phone.close();
  await server.stop();
  const mb = (n) => `${(n / 1e6).toFixed(1)} MB`;
  const s = (ms) => `${(ms / 1000).toFixed(1)} s`;
  console.log(`load here: the first frame ${local.ms} ms after the navigation began (${mb(local.bytes)} over the network)`);
  console.log(`over ${mbit} Mbit/s, 40 ms: a first visit ${s(first.ms)} (${mb(first.bytes)}); the first scan's markers ${s(scan.ms)} after the rarity's tap (${mb(scan.bytes)}); a reload ${s(again.ms)} (${mb(again.bytes)})`);
}

function frameFigures(ms, rate = true) {
  const s = [...ms].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  const mean = s.reduce((a, b) => a + b, 0) / s.length;
  return `${s.length} frames: mean ${mean.toFixed(1)} ms${rate ? ` (${(1000 / mean).toFixed(1)} per second)` : ''}, median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms`;
}

async function pageBench() {
  const native = resolve(values.native);
  const roots = (values['web-root'] || []).map((r) => resolve(r));
  if (!roots.length) throw new Error('page: --web-root DIR');
  const work = await tempDir('tazo-bench-page-');
  const program = join(native, 'server/tazo-server');
  const extraArgs = [...(values['server-arg'] || [])];
  if (await serverTakes(program, '--sign-in-dir')) extraArgs.push('--sign-in-dir', join(work, 'sign-in'));
  for (const [i, webRoot] of roots.entries()) {
    if (i > 0) console.log('');
    printSizes(webRoot, await sizes(webRoot));
    const dir = join(work, `root${i}`);
    await mkdir(dir);
    await loads(native, webRoot, dir, extraArgs, i);
  }

  const webRoot = roots[0];
  const clip = await makeClip({ makeY4m: join(native, 'tools/tazo_make_y4m'), out: join(work, 'clip.y4m'), marker: 'Uncommon_Arka_0_1', frames: 60, motion: 6, turn: 2 });
  const server = await startServer({ server: program, webRoot, database: join(work, 'db.sqlite'), extraArgs });
  const browser = await launchBrowser({ profile: join(work, 'profile'), y4m: clip });
  const page = await browser.context.newPage();
  const app = new App(page, server, browser);
  await page.goto(server.url);
  await withTimeout(page.evaluate(() => window.tazo.ready), 120000, 'window.tazo.ready');

  const seconds = Number(values.seconds);
  const measure = async (label) => {
    const t = await app.frameTimes(seconds);
    console.log(`${label.padEnd(12)} between animation frames: ${frameFigures(t.intervals)}`);
    if (t.appMs.length) console.log(`${''.padEnd(12)} the app's own work (CPU) of its last ${frameFigures(t.appMs, false)}`);
  };
  console.log(`\n== frame time at 540 x 960 (headless Chromium, WebGL 2 on SwiftShader), ${seconds} s each`);
  await app.reachMainMenu();
  await measure('main menu');
  await app.openScan();
  await app.waitForCamera();
  await measure('scan scene');
}

try {
  if (mode === 'vision') await visionBench();
  else if (mode === 'page') await pageBench();
  else {
    console.error('bench.mjs: vision or page');
    process.exitCode = 2;
  }
} catch (e) {
  console.error(`bench.mjs: ${e.stack || e.message}`);
  process.exitCode = 1;
} finally {
  await cleanup();
}
