// A test as a row of steps that build on each other: each has a time bound, a failing step
// says what it saw, and the steps after it are reported as not run (never as passed).
import { withTimeout } from './harness.mjs';

export class Steps {
  constructor(suite, { seen = async () => '' } = {}) {
    this.suite = suite;
    this.seen = seen;  // what the page shows, for a failure's report
    this.results = [];
    this.blocked = null;
  }

  // Runs `f` unless an earlier step failed; a step may throw NotRun to say why it could not run.
  async step(name, f, { ms = 30000 } = {}) {
    const full = `${this.suite}: ${name}`;
    if (this.blocked) {
      this.record({ name: full, status: 'not run', detail: `after "${this.blocked}" ${this.blockedBy}` });
      return undefined;
    }
    const start = Date.now();
    try {
      const value = await withTimeout(Promise.resolve().then(f), ms, name);
      this.record({ name: full, status: 'ok', seconds: (Date.now() - start) / 1000 });
      return value;
    } catch (e) {
      if (e instanceof NotRun) {
        this.blocked = name;
        this.blockedBy = 'could not run';
        this.record({ name: full, status: 'not run', detail: e.message });
        return undefined;
      }
      this.blocked = name;
      this.blockedBy = 'failed';
      let saw = '';
      try {
        saw = await withTimeout(this.seen(), 10000, 'reading what the page shows');
      } catch (e2) {
        saw = `(could not read what the page shows: ${e2.message})`;
      }
      this.record({ name: full, status: 'FAIL', seconds: (Date.now() - start) / 1000, detail: `${e.message}${saw ? `\n${saw}` : ''}` });
      return undefined;
    }
  }

  // A step that runs on its own, whatever happened before (a cleanup, a check of the database).
  async independent(name, f, opts) {
    const [blocked, by] = [this.blocked, this.blockedBy];
    this.blocked = null;
    const v = await this.step(name, f, opts);
    if (!this.blocked) [this.blocked, this.blockedBy] = [blocked, by];
    return v;
  }

  record(r) {
    this.results.push(r);
    const time = r.seconds !== undefined ? ` (${r.seconds.toFixed(1)} s)` : '';
    const detail = r.detail ? `: ${r.detail}`.replace(/\n/g, '\n    ') : '';
    console.log(`${r.status === 'ok' ? 'ok' : r.status} - ${r.name}${time}${r.status === 'ok' ? '' : detail}`);
  }
}

export class NotRun extends Error {}

// A suite's last step: the browser closes and the server it started ends with status 0.
// `current` gives them as they stand when the step runs.
export async function stopsCleanly(s, current) {
  await s.independent('Chromium and the server stop cleanly', async () => {
    const { browser, server } = current();
    if (!server) throw new NotRun('the server was not started');
    if (browser) await browser.close();
    const e = await server.stop();
    if (e.code !== 0) throw new Error(`tazo-server ended with ${JSON.stringify(e)}`);
  });
}

export function summary(all) {
  const count = (s) => all.filter((r) => r.status === s).length;
  return { ok: count('ok'), failed: count('FAIL'), notRun: count('not run'), total: all.length };
}
