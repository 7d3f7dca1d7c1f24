// Runs one emscripten-built test program (its .js) in headless Chromium, as ctest runs a native
// one: its output on stdout and stderr, its exit status as ours.
//   node run-wasm-test.mjs [--timeout SECONDS] [--browser PATH] PROGRAM.js [PROGRAM ARGS...]
// The program's folder is served from 127.0.0.1 with the cross-origin isolation headers that
// threads (SharedArrayBuffer) need, and a page with a canvas (#canvas) runs it. Chromium draws
// WebGL 2 with SwiftShader, so no graphics device is needed.
import { chromium } from 'playwright-core';
import { createServer } from 'node:http';
import { createReadStream, realpathSync, statSync } from 'node:fs';
import path from 'node:path';

const usage = 'usage: node run-wasm-test.mjs [--timeout SECONDS] [--browser PATH] PROGRAM.js [ARGS...]';
let timeoutSeconds = 120;
let browserPath = process.env.TAZO_CHROMIUM || '/usr/bin/chromium';
const argv = process.argv.slice(2);
while (argv.length && argv[0].startsWith('--')) {
  const flag = argv.shift();
  if (flag === '--timeout' && argv.length) {
    timeoutSeconds = Number(argv.shift());
    if (!Number.isFinite(timeoutSeconds) || timeoutSeconds <= 0) fail(`bad --timeout: ${usage}`);
  } else if (flag === '--browser' && argv.length) {
    browserPath = argv.shift();
  } else {
    fail(usage);
  }
}
if (!argv.length || !argv[0].endsWith('.js')) fail(usage);
const program = path.resolve(argv.shift());
const programArgs = argv;
let root;
try {
  root = realpathSync(path.dirname(program));
  statSync(program);
} catch {
  fail(`run-wasm-test: no program ${program}`);
}
const name = path.basename(program);

function fail(message) {
  process.stderr.write(message + '\n');
  process.exit(2);
}

const types = {
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.wasm': 'application/wasm',
  '.data': 'application/octet-stream',
  '.html': 'text/html; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
};
const isolation = {
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Cross-Origin-Embedder-Policy': 'require-corp',
  'Cross-Origin-Resource-Policy': 'same-origin',
  'Cache-Control': 'no-store',
};

// Arguments go into the page as JSON inside a script: no "<" may close it early.
const page = `<!doctype html>
<html><head><meta charset="utf-8"><title>${name}</title></head>
<body style="margin:0;background:#000">
<canvas id="canvas" style="width:270px;height:480px"></canvas>
<script>
var Module = {
  arguments: ${JSON.stringify(programArgs).replace(/</g, '\\u003c')},
  canvas: document.getElementById('canvas'),
  print: function (text) { window.__tazoWrite(1, String(text)); },
  printErr: function (text) { window.__tazoWrite(2, String(text)); },
  onExit: function (status) { window.__tazoExit(status, ''); },
  onAbort: function (what) { window.__tazoExit(134, 'aborted: ' + what); },
};
</script>
<script src="${encodeURI(name)}"></script>
</body></html>
`;

const server = createServer((req, res) => {
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.writeHead(405, isolation).end();
    return;
  }
  let urlPath;
  try {
    urlPath = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
  } catch {
    res.writeHead(400, isolation).end();
    return;
  }
  if (urlPath === '/favicon.ico') {
    res.writeHead(204, isolation).end();
    return;
  }
  if (urlPath === '/') {
    res.writeHead(200, { ...isolation, 'Content-Type': types['.html'] }).end(req.method === 'GET' ? page : undefined);
    return;
  }
  // Only files inside the program's folder, followed links included.
  let file;
  try {
    file = realpathSync(path.join(root, path.normalize(urlPath)));
  } catch {
    file = null;
  }
  if (!file || (file !== root && !file.startsWith(root + path.sep)) || !statSync(file).isFile()) {
    res.writeHead(404, isolation).end();
    return;
  }
  res.writeHead(200, {
    ...isolation,
    'Content-Type': types[path.extname(file)] || 'application/octet-stream',
    'Content-Length': statSync(file).size,
  });
  if (req.method === 'HEAD') res.end();
  else createReadStream(file).pipe(res);
});

let browser;
let finished = false;
async function finish(status, message) {
  if (finished) return;
  finished = true;
  if (message) process.stderr.write(`run-wasm-test: ${message}\n`);
  // Closing must not hang either.
  await Promise.race([browser ? browser.close().catch(() => {}) : null, new Promise((r) => setTimeout(r, 5000))]);
  server.close();
  process.stdout.write('', () => process.exit(status));
}

const timer = setTimeout(
  () => finish(124, `${name} did not finish within ${timeoutSeconds} s`),
  timeoutSeconds * 1000,
);
timer.unref();

try {
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  browser = await chromium.launch({
    executablePath: browserPath,
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
  });
  const context = await browser.newContext({ viewport: { width: 540, height: 960 } });
  const tab = await context.newPage();
  await tab.exposeFunction('__tazoWrite', (fd, text) => {
    (fd === 2 ? process.stderr : process.stdout).write(text + '\n');
  });
  await tab.exposeFunction('__tazoExit', (status, message) => {
    const code = Number(status) | 0;
    return finish(code, message || (code ? `${name} exited with status ${code}` : ''));
  });
  tab.on('pageerror', (e) => finish(1, `uncaught in the page: ${e.message}`));
  tab.on('crash', () => finish(1, 'the page crashed'));
  tab.on('console', (m) => {
    // The program's own output comes through print; the browser's warnings go to stderr.
    // ANGLE's note that reading pixels waits for the GPU is what a read-back does.
    if (m.text().includes('GPU stall due to ReadPixels')) return;
    if (m.type() === 'error' || m.type() === 'warning') process.stderr.write(`[browser ${m.type()}] ${m.text()}\n`);
  });
  await tab.goto(`http://127.0.0.1:${server.address().port}/`);
  const isolated = await tab.evaluate(() => self.crossOriginIsolated);
  if (!isolated) await finish(1, 'the page is not cross-origin isolated (no SharedArrayBuffer for threads)');
} catch (e) {
  await finish(1, `cannot run ${name} in ${browserPath}: ${e.message}`);
}
