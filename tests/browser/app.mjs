// The app in Chromium, end to end, as a player on a phone would use it: the page loads, signs
// in, shows the main menu (as the native renderer draws it), the deck, the rarity chooser and
// the scan scene, recognises the medallion the fake camera films, shows its character and the
// unlock pop-up, the game server's database holds the unlock, and a second visit in the same
// browser profile still shows the collection.
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { launchBrowser, makeClip, serverTakes, startServer, tempDir, withTimeout } from './harness.mjs';
import { MAX_DIFFERING_SHARE, CHANNEL_TOLERANCE, comparePictures, opaqueRgb, readPng, writePng } from './pictures.mjs';
import { NotRun, Steps, stopsCleanly } from './steps.mjs';

const APP_WIDTH = 1080;
const APP_HEIGHT = 1920;
const MARKER = 'Uncommon_Arka_0_1';  // in the group of the Common rarity button, as in the default session
const CHARACTER = 'Arka';
const ACCOUNT = 'browser-player@tazo.local';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The page as the tests see it: window.tazo's screen, log and frame times, and touches on the
// centres of the buttons' rectangles.
export class App {
  constructor(page, server, browser) {
    this.page = page;
    this.server = server;
    this.browser = browser;
    this.cdp = null;
    this.errors = [];
    page.on('pageerror', (e) => this.errors.push(e.message));
  }

  screen() {
    return withTimeout(this.page.evaluate(() => window.tazo.screen()), 10000, 'window.tazo.screen()');
  }

  log() {
    return withTimeout(this.page.evaluate(() => window.tazo.log()), 10000, 'window.tazo.log()');
  }

  // What a failed step saw: the screen, the last log lines of the app, the browser and the server.
  async seen() {
    const parts = [];
    try {
      const s = await this.screen();
      if (s) parts.push(`screen: ${describe(s)}`, `screen JSON: ${JSON.stringify(s)}`);
      else parts.push('screen: null (the app is not running)');
    } catch (e) {
      parts.push(`screen: (none: ${e.message})`);
    }
    try {
      const log = await this.log();
      parts.push(`last app log lines:\n  ${log.slice(-15).join('\n  ')}`);
    } catch (e) {
      parts.push(`app log: (none: ${e.message})`);
    }
    if (this.browser) parts.push(`browser console:\n  ${this.browser.consoleLines.slice(-8).join('\n  ')}`);
    if (this.server) parts.push(`server log:\n  ${this.server.log.slice(-6).join('\n  ')}`);
    return parts.join('\n');
  }

  // Polls the screen until `test(screen)` holds; throws with `what` and the last screen.
  async waitFor(what, test, ms = 20000) {
    const end = Date.now() + ms;
    let last;
    for (;;) {
      last = await this.screen();
      if (test(last)) return last;
      if (Date.now() > end) throw new Error(`${what}: not within ${ms / 1000} s`);
      await sleep(100);
    }
  }

  // The button whose path ends with `name`, once it is shown, interactable and has stopped
  // moving, and the CSS point at its centre. The menus slide in after a pause of a tenth of a
  // second, so "stopped" is the same rectangle for 0.4 s.
  async button(name, ms = 20000) {
    let prev = null, since = 0;
    const s = await this.waitFor(`button ${name} shown, on and still`, (screen) => {
      const b = findItem(screen, name, 'button');
      const now = Date.now();
      const rect = b && b.shown && b.value === 'on' ? JSON.stringify(b.rect) : null;
      if (rect !== prev) (prev = rect), (since = now);
      return rect !== null && now - since >= 400;
    }, ms);
    const b = findItem(s, name, 'button');
    const box = await this.page.locator('#canvas').boundingBox();
    const [left, bottom, width, height] = b.rect;
    return {
      x: box.x + ((left + width / 2) * box.width) / APP_WIDTH,
      y: box.y + ((APP_HEIGHT - bottom - height / 2) * box.height) / APP_HEIGHT,
    };
  }

  // A finger on the button's centre for a tenth of a second, as a tap lasts on a phone.
  async tap(name) {
    const { x, y } = await this.button(name);
    if (!this.cdp) this.cdp = await this.page.context().newCDPSession(this.page);
    const point = [{ x, y, radiusX: 4, radiusY: 4, force: 1, id: 1 }];
    await this.cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: point });
    await sleep(100);
    await this.cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  }

  // window.tazo.ready, or the first error the page threw on the way (a file that did not
  // load, say), whichever comes first.
  async ready(ms = 120000) {
    const started = (async () => {
      await this.page.waitForFunction(() => window.tazo && window.tazo.ready, null, { timeout: ms });
      await this.page.evaluate(() => window.tazo.ready.then(() => true));
    })();
    let done = false;
    const failed = (async () => {
      while (!done) {
        if (this.errors.length) throw new Error(`the page failed while loading: ${this.errors[0]}`);
        await sleep(200);
      }
    })();
    try {
      await withTimeout(Promise.race([started, failed]), ms + 1000, 'window.tazo.ready');
    } finally {
      done = true;
      started.catch(() => {});
      failed.catch(() => {});
    }
  }

  async reachMainMenu(ms = 60000) {
    await this.ready();
    await this.waitFor('the main menu', (x) => x.scene === 'MainMenu' && x.panels.includes('PanelMainMenu'), ms);
    this.menuSince = Date.now();
    return this.button('DeckButton', ms);
  }

  // The main menu once its entry animation is over: the reference picture is the menu 3 s
  // after it came (assets/sessions/states/main-menu.tazo), when the logo, the spinning disc
  // and the buttons have come to rest. The page runs on real time: wait as long, then until
  // the buttons have not moved for half a second.
  async menuAtRest() {
    await sleep(Math.max(0, this.menuSince + 3500 - Date.now()));
    let prev = null, since = Date.now();
    await this.waitFor('the main menu at rest', (x) => {
      const rects = JSON.stringify(x.items.filter((i) => i.kind === 'button').map((i) => i.rect));
      if (rects !== prev) (prev = rects), (since = Date.now());
      return x.panels.includes('PanelMainMenu') && Date.now() - since >= 500;
    });
  }

  async openScan() {
    await this.tap('ScanButton');
    await this.waitFor('the rarity chooser', (s) => s.panels.includes('PanelPopUpChooseRarity'));
    await this.tap('RarityCommon');
    await this.waitFor('the scan scene', (s) => s.scene === 'ScanScene');
  }

  // The scan scene has the camera: its log says the markers are loaded.
  async waitForCamera(ms = 30000) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const log = await this.log();
      if (log.some((l) => l.includes('Load Marker Selesai'))) return;
      await sleep(200);
    }
    throw new Error(`the scan scene's markers did not load within ${ms / 1000} s`);
  }

  // The time between the page's animation frames over `seconds`, and the app's own frame
  // times (window.tazo.stats) over the same span.
  async frameTimes(seconds) {
    const before = await this.page.evaluate(() => window.tazo.stats().frames);
    const intervals = await this.page.evaluate(
      (s) =>
        new Promise((resolve) => {
          const out = [];
          let last = null;
          const end = performance.now() + s * 1000;
          const tick = (t) => {
            if (last !== null) out.push(t - last);
            last = t;
            if (t < end) requestAnimationFrame(tick);
            else resolve(out);
          };
          requestAnimationFrame(tick);
        }),
      seconds,
    );
    const stats = await this.page.evaluate(() => window.tazo.stats());
    return { intervals, appFrames: stats.frames - before, appMs: stats.frameMs.slice(-(stats.frames - before)) };
  }
}

function findItem(screen, name, kind) {
  return screen.items.find((i) => (!kind || i.kind === kind) && (i.path === name || i.path.endsWith(`/${name}`)));
}

function shownTexts(screen) {
  return screen.items.filter((i) => i.kind === 'text' && i.shown).map((i) => i.value);
}

function describe(s) {
  return `scene ${s.scene}, panels [${s.panels.join(', ')}], characters [${s.characters.join(', ')}], texts [${shownTexts(s).join(' | ')}]`;
}

const hasText = (s, t) => shownTexts(s).some((v) => v.includes(t));

async function unlocks(database, email) {
  const sql = `SELECT u.marker FROM unlock u JOIN player p ON p.id = u.player_id WHERE p.email = '${email.replace(/'/g, "''")}' ORDER BY u.marker;`;
  const { stdout } = await promisify(execFile)('sqlite3', ['-readonly', database, sql], { timeout: 10000 });
  return stdout.split('\n').filter(Boolean);
}

export async function appSuite(ctx) {
  const work = await tempDir('tazo-browser-app-');
  const database = join(work, 'server.db');
  let server, browser, app;
  const s = new Steps('app', { seen: () => (app ? app.seen() : Promise.resolve('')) });

  await s.step("the app's page is built", () => {
    if (!ctx.webRoot) throw new NotRun(ctx.noPage);
    if (!existsSync(join(ctx.webRoot, 'index.html'))) throw new Error(`no index.html in ${ctx.webRoot}`);
  });
  const clip = await s.step('a clip of the medallion for the camera', async () => {
    return makeClip({ makeY4m: join(ctx.native, 'tools/tazo_make_y4m'), out: join(work, 'camera.y4m'), marker: MARKER, frames: 60, motion: 4, turn: 2 });
  });
  await s.step('tazo-server serves the page', async () => {
    const program = join(ctx.native, 'server/tazo-server');
    // The browser's sign-in service beside the game server, when this server has it; without
    // it the sign-in step below fails, as it should.
    const extraArgs = [...ctx.serverArgs];
    if (await serverTakes(program, '--sign-in-dir')) extraArgs.push('--sign-in-dir', join(work, 'sign-in'));
    server = await startServer({ server: program, webRoot: ctx.webRoot, database, extraArgs });
  });
  const visit = async (query) => {
    browser = await launchBrowser({ profile: join(work, 'profile'), y4m: clip });
    const page = await browser.context.newPage();
    app = new App(page, server, browser);
    const answer = await page.goto(server.url + query);
    if (answer.status() !== 200) throw new Error(`GET / answered ${answer.status()}`);
    await app.ready();
    const box = await page.locator('#canvas').boundingBox();
    if (!box || Math.round(box.width) !== 540 || Math.round(box.height) !== 960) throw new Error(`canvas is ${JSON.stringify(box)}, not 540 x 960`);
  };
  await s.step('the page loads and draws its first frame', () => visit(`?account=${encodeURIComponent(ACCOUNT)}`), { ms: 150000 });
  // The game server's log has a line per request; the log-ins with an ID token are cid 10002.
  const logIns = async (count) => {
    const end = Date.now() + 30000;
    while (server.log.filter((l) => /cid=10002 status=200/.test(l)).length < count) {
      const refused = server.log.find((l) => /cid=10002 status=[^2]|signin\/\S+ status=[^2]/.test(l));
      if (refused) throw new Error(`the sign-in was refused: ${refused}`);
      if (Date.now() > end) throw new Error(`log-in ${count} with an ID token did not reach the game server within 30 s`);
      await sleep(200);
    }
  };
  await s.step('it signs in to the game server', () => logIns(1), { ms: 40000 });
  await s.step('it reaches the main menu', () => app.reachMainMenu());
  await s.step('the main menu looks as the native renderer draws it', async () => {
    await app.menuAtRest();
    const shot = opaqueRgb(readPng(await app.page.locator('#canvas').screenshot({ timeout: 15000 })));
    const ref = readPng(await readFile(join(ctx.source, 'tests/app/player/golden/main-menu.png')));
    const d = comparePictures(shot, ref);
    if (!d.sameSize) throw new Error(`screenshot is ${shot.width} x ${shot.height}, the reference ${ref.width} x ${ref.height}`);
    if (d.share > MAX_DIFFERING_SHARE) {
      await writeFile(join(ctx.out, 'main-menu.png'), writePng(shot));
      await writeFile(join(ctx.out, 'main-menu-diff.png'), writePng(d.diff));
      throw new Error(`${d.differing} of ${d.pixels} pixels differ by more than ${CHANNEL_TOLERANCE} (largest ${d.largest}); see ${ctx.out}/main-menu*.png`);
    }
  });
  await s.step('it opens the deck, with nothing collected', async () => {
    await app.tap('DeckButton');
    await app.waitFor('the deck with "Total Collection : 0/150"', (x) => x.panels.includes('PanelDeckByChar') && hasText(x, 'Total Collection : 0/150'));
    await app.tap('DeckByCharBackButton');
    await app.waitFor('the main menu again', (x) => x.panels.includes('PanelMainMenu'));
  });
  await s.step('it picks a rarity and opens the scan scene', () => app.openScan());
  await s.step('it recognises the filmed medallion and shows its character', async () => {
    await app.waitFor(`${CHARACTER} on the medallion`, (x) => x.characters.includes(CHARACTER), 60000);
  }, { ms: 70000 });
  await s.step('it shows the unlock pop-up', () =>
    app.waitFor('the pop-up "New tazo unlocked!"', (x) => x.panels.includes('PopUpUnlocked') && hasText(x, 'New tazo unlocked!')),
  );
  await s.step("the game server's database holds the unlock", async () => {
    const end = Date.now() + 15000;
    let got = [];
    while (Date.now() < end) {
      got = await unlocks(database, ACCOUNT);
      if (got.includes(MARKER)) break;
      await sleep(250);
    }
    if (got.length !== 1 || got[0] !== MARKER) throw new Error(`the player's unlocks in the database: [${got.join(', ')}], expected [${MARKER}]`);
  });
  // Another visit in the same browser profile: the page closed as a player closes the tab,
  // the browser with it, then opened again at `query`.
  let visits = 1;
  const visitAgain = async (query) => {
    await withTimeout(app.page.close({ runBeforeUnload: true }), 10000, 'closing the page');
    await browser.close();
    await visit(query);
    ++visits;
    // The same account, from what the first visit stored: no new registration at the issuer
    // (a lost account would register its e-mail again and be refused).
    await logIns(visits);
    const registered = server.log.filter((l) => /cid=signin\/register status=200/.test(l)).length;
    if (registered > 1)
      throw new Error(`${registered} accounts registered at the sign-in service: this visit did not sign in with the first visit's account`);
    await app.reachMainMenu();
    await app.tap('DeckButton');
    await app.waitFor('the deck with "Total Collection : 1/150" and Arka\'s "1/12"', (x) => hasText(x, 'Total Collection : 1/150') && shownTexts(x).includes('1/12'));
    const got = await unlocks(database, ACCOUNT);
    if (got.length !== 1) throw new Error(`the player's unlocks in the database: [${got.join(', ')}]`);
  };
  await s.step('a second visit to the same address keeps the account and the collection', async () => {
    await app.tap('PopUpUnlockedClose');
    await app.waitFor('the pop-up closed', (x) => !x.panels.includes('PopUpUnlocked'));
    await visitAgain(`?account=${encodeURIComponent(ACCOUNT)}`);
  }, { ms: 180000 });
  // ?account= names a first visit's account only: the page's plain address, later, is the same player.
  await s.step('a later visit without ?account= is the same player', () => visitAgain(''), { ms: 180000 });
  await stopsCleanly(s, () => ({ browser, server }));
  return s.results;
}
