// What the browser tests stand on: the native game server serving the page, a camera clip
// made for the run, and Debian's Chromium driven by playwright-core. Everything started here
// has a time bound and is stopped by cleanup(), also when a test throws or the run is
// interrupted.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const cleanups = [];

// Runs the cleanups, newest first; each has its own bound so one stuck step cannot hold the rest.
export async function cleanup() {
  while (cleanups.length) {
    const f = cleanups.pop();
    try {
      await withTimeout(Promise.resolve().then(f), 15000, 'cleanup');
    } catch (e) {
      console.error(`cleanup: ${e.message}`);
    }
  }
}

export function onCleanup(f) {
  cleanups.push(f);
}

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => {
    cleanup().finally(() => process.exit(130));
  });
}

export class TimeoutError extends Error {}

// `promise`, or a TimeoutError naming `what` after `ms`.
export function withTimeout(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new TimeoutError(`${what}: no result within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

export async function tempDir(prefix) {
  const dir = await mkdtemp(join(tmpdir(), prefix));
  onCleanup(() => rm(dir, { recursive: true, force: true }));
  return dir;
}

// A child process in a process group of its own, with the last lines of its output kept.
function startProcess(program, args, name) {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const lines = [];
  const listeners = new Set();
  let exited = null;
  const exit = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      exited = { code, signal };
      resolve(exited);
    });
    child.on('error', (e) => {
      exited = { code: null, signal: null, error: e.message };
      resolve(exited);
    });
  });
  for (const stream of [child.stdout, child.stderr]) {
    let rest = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      const parts = (rest + chunk).split('\n');
      rest = parts.pop();
      for (const line of parts) {
        lines.push(line);
        if (lines.length > 5000) lines.shift();
        for (const l of listeners) l(line);
      }
    });
  }
  const stop = async () => {
    if (exited) return exited;
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      return exited;
    }
    const graceful = await Promise.race([exit, new Promise((r) => setTimeout(() => r(null), 5000))]);
    if (graceful) return graceful;
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
    return exit;
  };
  return {
    name,
    child,
    lines,
    exit,
    exited: () => exited,
    stop,
    // Resolves with the first line matching `re` (its match); rejects when the process ends first.
    waitForLine(re, ms) {
      const seen = lines.map((l) => l.match(re)).find(Boolean);
      if (seen) return Promise.resolve(seen);
      let listener;
      const found = new Promise((resolve, reject) => {
        listener = (line) => {
          const m = line.match(re);
          if (m) resolve(m);
        };
        listeners.add(listener);
        exit.then((e) =>
          reject(new Error(`${name} ended (${JSON.stringify(e)}) before "${re.source}":\n${lines.slice(-20).join('\n')}`)),
        );
      });
      return withTimeout(found, ms, `${name}: waiting for "${re.source}"`).finally(() => listeners.delete(listener));
    },
  };
}

// Runs a program to its end within `ms`; rejects with its output when it fails.
export async function run(program, args, ms = 60000) {
  const p = startProcess(program, args, program);
  onCleanup(p.stop);
  let e;
  try {
    e = await withTimeout(p.exit, ms, `${program} ${args.join(' ')}`);
  } catch (err) {
    await p.stop();
    throw err;
  }
  if (e.code !== 0) throw new Error(`${program} ${args.join(' ')}: ${JSON.stringify(e)}\n${p.lines.slice(-20).join('\n')}`);
  return p.lines;
}

// Whether the server program takes `option` (its --help lists it).
export async function serverTakes(server, option) {
  const lines = await run(server, ['--help'], 10000);
  return lines.some((l) => l.trimStart().startsWith(option));
}

// tazo-server on a free loopback port with a database of its own, serving `webRoot`.
// `extraArgs`: more options (the sign-in service's, say). Resolves once it listens.
export async function startServer({ server, webRoot, database, extraArgs = [], ms = 20000 }) {
  const args = ['--address', '127.0.0.1', '--port', '0', '--database', database, '--log-level', 'info'];
  if (webRoot) args.push('--web-root', webRoot);
  args.push(...extraArgs);
  const p = startProcess(server, args, 'tazo-server');
  onCleanup(p.stop);
  const m = await p.waitForLine(/listening on (http:\/\/\S+)/, ms);
  return { url: m[1], log: p.lines, stop: p.stop, exited: p.exited };
}

export const chromiumPath = process.env.TAZO_CHROMIUM || '/usr/bin/chromium';

// Chromium headless with WebGL 2 on SwiftShader and the fake camera playing `y4m`, on a
// profile folder that outlives the browser (a second visit opens it again). The page is
// 540 x 960 CSS pixels at one device pixel per CSS pixel, so a screenshot compares with the
// native renderer's 540 x 960 references pixel for pixel.
export async function launchBrowser({ profile, y4m, ms = 30000 }) {
  const args = ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist'];
  if (y4m) {
    args.push('--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-video-capture=${y4m}`);
  }
  const context = await withTimeout(
    chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath,
      headless: true,
      args,
      viewport: { width: 540, height: 960 },
      deviceScaleFactor: 1,
      hasTouch: true,
      isMobile: false,
      permissions: ['camera'],
      timeout: ms,
    }),
    ms + 5000,
    'starting Chromium',
  );
  context.setDefaultTimeout(15000);
  context.setDefaultNavigationTimeout(30000);
  const consoleLines = [];
  const watch = (page) => {
    page.on('console', (m) => {
      consoleLines.push(`${m.type()}: ${m.text()}`);
      if (consoleLines.length > 200) consoleLines.shift();
    });
    page.on('pageerror', (e) => {
      consoleLines.push(`pageerror: ${e.message}`);
      if (consoleLines.length > 200) consoleLines.shift();
    });
  };
  context.pages().forEach(watch);
  context.on('page', watch);
  const close = () => withTimeout(context.close(), 10000, 'closing Chromium').catch(() => {});
  onCleanup(close);
  return { context, consoleLines, close };
}

// A camera clip of `marker`'s picture made by the native build's tazo_make_y4m.
export async function makeClip({ makeY4m, out, marker, frames = 60, motion = 0, turn = 0 }) {
  await run(makeY4m, [out, '--marker', marker, '--frames', String(frames), '--motion', String(motion), '--turn', String(turn)]);
  return out;
}
