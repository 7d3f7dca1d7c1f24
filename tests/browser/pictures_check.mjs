// The golden comparison as ported here, on the cases of the native one's own test
// (tests/app/player/golden_test.cpp), and the PNG reader on a reference the renderer wrote.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { CHANNEL_TOLERANCE, MAX_DIFFERING_SHARE, comparePictures, opaqueRgb, readPng, writePng } from './pictures.mjs';
import { Steps } from './steps.mjs';

function flat(w, h, v) {
  return { width: w, height: h, channels: 3, data: Buffer.alloc(w * h * 3, v) };
}

export async function picturesSuite({ source }) {
  const s = new Steps('pictures');
  const cases = [
    ['identical', 0, 0, true],
    ['every pixel within the tolerance', 10000, CHANNEL_TOLERANCE, true],
    ['a few pixels beyond', 5, 80, true],
    ['a block beyond', 400, 80, false],
    ['every pixel just beyond', 10000, CHANNEL_TOLERANCE + 1, false],
  ];
  for (const [name, changed, by, passes] of cases) {
    await s.independent(`compare: ${name}`, () => {
      const ref = flat(100, 100, 120);
      const actual = flat(100, 100, 120);
      for (let i = 0; i < changed * 3; ++i) actual.data[i] = 120 + by;
      const d = comparePictures(actual, ref);
      if (!d.sameSize) throw new Error('sizes taken as different');
      if (d.share <= MAX_DIFFERING_SHARE !== passes) throw new Error(`${d.differing} differing, expected to ${passes ? 'pass' : 'fail'}`);
      if (by > CHANNEL_TOLERANCE && changed > 0 && (d.diff.data[0] !== 255 || d.diff.data[1] !== 0)) throw new Error('a differing pixel is not red in the diff');
    });
  }
  await s.independent('compare: pictures of another size never match', () => {
    if (comparePictures(flat(10, 10, 0), flat(10, 11, 0)).sameSize) throw new Error('taken as the same size');
  });
  await s.independent('PNG: a reference of the renderer reads, and reads back the same once written', async () => {
    const ref = readPng(await readFile(join(source, 'tests/app/player/golden/main-menu.png')));
    if (ref.width !== 540 || ref.height !== 960 || ref.channels !== 3) throw new Error(`read as ${ref.width} x ${ref.height} x ${ref.channels}`);
    const again = readPng(writePng(ref));
    const d = comparePictures(again, ref, 0);
    if (!d.sameSize || d.differing !== 0) throw new Error(`${d.differing} pixels changed`);
    // The reference is not one flat colour: a reader that gets the filters wrong smears it.
    const distinct = new Set();
    for (let i = 0; i < ref.data.length; i += 3 * 97) distinct.add(ref.data.readUIntBE(i, 3));
    if (distinct.size < 20) throw new Error(`only ${distinct.size} colours sampled`);
  });
  await s.independent('PNG: transparency is refused, opaque alpha dropped', () => {
    const rgba = { width: 2, height: 1, channels: 4, data: Buffer.from([1, 2, 3, 255, 4, 5, 6, 255]) };
    if (!opaqueRgb(rgba).data.equals(Buffer.from([1, 2, 3, 4, 5, 6]))) throw new Error('opaque alpha not dropped');
    rgba.data[7] = 0;
    let refused = false;
    try {
      opaqueRgb(rgba);
    } catch {
      refused = true;
    }
    if (!refused) throw new Error('a transparent pixel was taken');
  });
  await s.independent('PNG: bad bytes are an error', () => {
    for (const bad of [Buffer.alloc(0), Buffer.from('GIF89a'), writePng(flat(4, 4, 9)).subarray(0, 40)]) {
      let threw = false;
      try {
        readPng(bad);
      } catch {
        threw = true;
      }
      if (!threw) throw new Error(`${bad.length} bytes read as a picture`);
    }
  });
  return s.results;
}
