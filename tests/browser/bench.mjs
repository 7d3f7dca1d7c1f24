// The browser benchmarks (scripts/bench-browser.sh runs them; not tests).
//   node tests/browser/bench.mjs vision --native BUILD --wasm WASMBUILD [-- bench_vision options]
//     bench_vision's report from its page build, in headless Chromium, printed as it prints it
//   node tests/browser/bench.mjs page --native BUILD --web-root DIR [--seconds S] [--server-arg ARG]...
//     the app page: load time, the size of its files (and gzipped), frame times of the main
//     menu and the scan scene at 540 x 960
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
    'web-root': { type: 'string' },
    seconds: { type: 'string', default: '5' },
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

async function sizes(root) {
  const out = [];
  const walk = async (dir) => {
    for (const e of await readdir(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory()) await walk(p);
      else if (e.isFile()) {
        const bytes = await readFile(p);
        out.push({ name: p.slice(root.length + 1), bytes: bytes.length, gzipped: gzipSync(bytes, { level: 9 }).length });
      }
    }
  };
  await walk(root);
  return out.sort((a, b) => b.bytes - a.bytes);
}

function frameFigures(ms, rate = true) {
  const s = [...ms].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  const mean = s.reduce((a, b) => a + b, 0) / s.length;
  return `${s.length} frames: mean ${mean.toFixed(1)} ms${rate ? ` (${(1000 / mean).toFixed(1)} per second)` : ''}, median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms`;
}

async function pageBench() {
  const native = resolve(values.native);
  const webRoot = resolve(values['web-root']);
  const work = await tempDir('tazo-bench-page-');
  const files = await sizes(webRoot);
  const total = files.reduce((a, f) => a + f.bytes, 0);
  const gz = files.reduce((a, f) => a + f.gzipped, 0);
  console.log(`== the page's files (${webRoot})`);
  for (const f of files) console.log(`${f.name.padEnd(40)} ${(f.bytes / 1024).toFixed(0).padStart(8)} KB  gzipped ${(f.gzipped / 1024).toFixed(0).padStart(8)} KB`);
  console.log(`${'all'.padEnd(40)} ${(total / 1024).toFixed(0).padStart(8)} KB  gzipped ${(gz / 1024).toFixed(0).padStart(8)} KB`);

  const clip = await makeClip({ makeY4m: join(native, 'tools/tazo_make_y4m'), out: join(work, 'clip.y4m'), marker: 'Uncommon_Arka_0_1', frames: 60, motion: 6, turn: 2 });
  const program = join(native, 'server/tazo-server');
  const extraArgs = [...(values['server-arg'] || [])];
  if (await serverTakes(program, '--sign-in-dir')) extraArgs.push('--sign-in-dir', join(work, 'sign-in'));
  const server = await startServer({ server: program, webRoot, database: join(work, 'db.sqlite'), extraArgs });
  const browser = await launchBrowser({ profile: join(work, 'profile'), y4m: clip });
  const page = await browser.context.newPage();
  const app = new App(page, server, browser);
  const t0 = Date.now();
  await page.goto(server.url);
  await withTimeout(page.evaluate(() => window.tazo.ready), 120000, 'window.tazo.ready');
  const loaded = Date.now() - t0;
  const timing = await page.evaluate(() => {
    const n = performance.getEntriesByType('navigation')[0];
    return { domContentLoaded: n.domContentLoadedEventEnd, load: n.loadEventEnd };
  });
  console.log(`\n== load: the first frame ${loaded} ms after the navigation began (DOMContentLoaded ${timing.domContentLoaded.toFixed(0)} ms, load ${timing.load.toFixed(0)} ms)`);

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
