// The tests in a real browser (scripts/test-browser.sh runs them with the builds they need).
//   node tests/browser/run.mjs --native BUILD [--web-root DIR] [--suite NAME]... [--out DIR]
//                              [--server-arg ARG]...
// BUILD: a native build folder (tazo-server, tazo_make_y4m); DIR: the browser build of the
// app (its index.html and files), or --no-page REASON: why there is none (the app's steps are
// then reported as not run, with it); suites: pictures, harness, app (default: all three).
// --server-arg: passed on to tazo-server (the browser's sign-in service, say).
// Exit status 0 only when every step of every suite ran and passed.
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { appSuite } from './app.mjs';
import { cleanup, withTimeout } from './harness.mjs';
import { picturesSuite } from './pictures_check.mjs';
import { harnessSuite } from './selfcheck.mjs';
import { summary } from './steps.mjs';

const source = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { values } = parseArgs({
  options: {
    native: { type: 'string' },
    'web-root': { type: 'string' },
    'no-page': { type: 'string' },
    suite: { type: 'string', multiple: true },
    out: { type: 'string' },
    'server-arg': { type: 'string', multiple: true },
  },
});
if (!values.native) {
  console.error('run.mjs: --native BUILD is needed');
  process.exit(2);
}
const native = resolve(values.native);
const ctx = {
  source,
  native,
  webRoot: values['web-root'] ? resolve(values['web-root']) : null,
  noPage: values['no-page'] || 'no --web-root: the browser build of the app was not given',
  out: resolve(values.out || join(native, 'browser-test')),
  serverArgs: values['server-arg'] || [],
};
for (const p of ['server/tazo-server', 'tools/tazo_make_y4m'])
  if (!existsSync(join(native, p))) {
    console.error(`run.mjs: ${join(native, p)} is not built`);
    process.exit(2);
  }
await mkdir(ctx.out, { recursive: true });

const suites = { pictures: picturesSuite, harness: harnessSuite, app: appSuite };
const chosen = values.suite || Object.keys(suites);
const results = [];
let status = 0;
try {
  for (const name of chosen) {
    if (!suites[name]) {
      console.error(`run.mjs: no suite ${name} (${Object.keys(suites).join(', ')})`);
      status = 2;
      break;
    }
    // A whole suite has a bound too, beyond its steps' own.
    results.push(...(await withTimeout(suites[name](ctx), 10 * 60 * 1000, `suite ${name}`)));
  }
} catch (e) {
  console.error(`run.mjs: ${e.stack || e.message}`);
  status = 1;
} finally {
  await cleanup();
}
const sum = summary(results);
console.log(`browser tests: ${sum.ok} passed, ${sum.failed} failed, ${sum.notRun} not run, of ${sum.total} steps`);
if (status === 0 && (sum.failed > 0 || sum.notRun > 0 || sum.total === 0)) status = 1;
process.exit(status);
