// Pictures for the browser tests: PNG read and written (8 bits a channel, no interlace, as the
// native renderer and Chromium's screenshots write them), the golden comparison of
// tests/app/player/picture_compare.hpp, and a y4m clip's frame as RGB.
import { deflateSync, inflateSync } from 'node:zlib';

const SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
const MAX_PIXELS = 4096 * 4096;

// The golden tests' rule (tests/app/player/golden_test.cpp): a channel may be off by 16, and
// at most 0.05 % of the pixels may be off by more.
export const CHANNEL_TOLERANCE = 16;
export const MAX_DIFFERING_SHARE = 0.0005;

// { width, height, channels: 3 | 4, data } from PNG bytes; throws on anything else.
export function readPng(bytes) {
  if (bytes.length < 8 || !bytes.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG');
  let pos = 8;
  let header = null;
  let ended = false;
  const idat = [];
  while (pos + 12 <= bytes.length) {
    const length = bytes.readUInt32BE(pos);
    const type = bytes.toString('latin1', pos + 4, pos + 8);
    if (pos + 12 + length > bytes.length) throw new Error(`PNG chunk ${type} cut short`);
    const body = bytes.subarray(pos + 8, pos + 8 + length);
    if (type === 'IHDR') {
      header = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        depth: body[8],
        colour: body[9],
        interlace: body[12],
      };
    } else if (type === 'IDAT') {
      idat.push(body);
    } else if (type === 'IEND') {
      ended = true;
      break;
    }
    pos += 12 + length;
  }
  if (!header || !ended) throw new Error('PNG cut short');
  const { width, height, depth, colour, interlace } = header;
  const channels = { 0: 1, 2: 3, 6: 4 }[colour];
  if (depth !== 8 || !channels || interlace !== 0) throw new Error(`PNG form not read here (depth ${depth}, colour ${colour}, interlace ${interlace})`);
  if (width < 1 || height < 1 || width * height > MAX_PIXELS) throw new Error(`PNG size ${width} x ${height} out of range`);
  const stride = width * channels;
  const raw = inflateSync(Buffer.concat(idat), { maxOutputLength: (stride + 1) * height + 1 });
  if (raw.length !== (stride + 1) * height) throw new Error('PNG data of the wrong length');
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = out.subarray(y * stride, (y + 1) * stride);
    const prev = y > 0 ? out.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? row[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      let v;
      switch (filter) {
        case 0: v = 0; break;
        case 1: v = a; break;
        case 2: v = b; break;
        case 3: v = (a + b) >> 1; break;
        case 4: {
          const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
          v = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: throw new Error(`PNG row filter ${filter}`);
      }
      row[i] = (src[i] + v) & 255;
    }
  }
  if (channels === 1) {
    const rgb = Buffer.alloc(width * height * 3);
    for (let i = 0; i < width * height; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = out[i];
    return { width, height, channels: 3, data: rgb };
  }
  return { width, height, channels, data: out };
}

// RGB without alpha. A picture whose alpha is opaque everywhere (a screenshot) is the same
// picture without it; one with any transparency has no single look and is refused, as the
// native comparison refuses pictures with alpha.
export function opaqueRgb(picture) {
  if (picture.channels === 3) return picture;
  const n = picture.width * picture.height;
  const rgb = Buffer.alloc(n * 3);
  for (let i = 0; i < n; ++i) {
    if (picture.data[4 * i + 3] !== 255) throw new Error(`pixel ${i % picture.width},${Math.floor(i / picture.width)} is not opaque`);
    rgb[3 * i] = picture.data[4 * i];
    rgb[3 * i + 1] = picture.data[4 * i + 1];
    rgb[3 * i + 2] = picture.data[4 * i + 2];
  }
  return { width: picture.width, height: picture.height, channels: 3, data: rgb };
}

function crc32(buf) {
  let c = ~0;
  for (const byte of buf) {
    c ^= byte;
    for (let k = 0; k < 8; ++k) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

export function writePng({ width, height, data }) {
  const stride = width * 3;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; ++y) data.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([SIGNATURE, chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// ComparePictures of tests/app/player/picture_compare.hpp: pixels with a channel off by more
// than `tolerance`, the largest difference, and the diff picture (the reference dimmed to a
// third, each differing pixel red).
export function comparePictures(actual, reference, tolerance = CHANNEL_TOLERANCE) {
  const d = { sameSize: false, differing: 0, pixels: 0, largest: 0, diff: null };
  d.sameSize =
    actual.width === reference.width && actual.height === reference.height && actual.channels === 3 && reference.channels === 3 &&
    actual.data.length === reference.data.length && actual.data.length > 0;
  if (!d.sameSize) return d;
  d.pixels = actual.width * actual.height;
  const diff = Buffer.alloc(reference.data.length);
  for (let i = 0; i < actual.data.length; i += 3) {
    let worst = 0;
    for (let k = 0; k < 3; ++k) worst = Math.max(worst, Math.abs(actual.data[i + k] - reference.data[i + k]));
    d.largest = Math.max(d.largest, worst);
    if (worst > tolerance) {
      ++d.differing;
      diff[i] = 255;
      diff[i + 1] = 0;
      diff[i + 2] = 0;
    } else {
      for (let k = 0; k < 3; ++k) diff[i + k] = Math.floor(reference.data[i + k] / 3);
    }
  }
  d.diff = { width: reference.width, height: reference.height, channels: 3, data: diff };
  d.share = d.differing / d.pixels;
  return d;
}

// Frame `index` of a YUV4MPEG2 4:2:0 clip as RGB (BT.601 studio range, what tazo_make_y4m writes).
export function y4mFrame(bytes, index = 0) {
  const end = bytes.indexOf(10);
  if (end < 0 || end > 256) throw new Error('y4m header missing');
  const header = bytes.toString('latin1', 0, end);
  const w = Number(/ W(\d+)/.exec(header)?.[1]);
  const h = Number(/ H(\d+)/.exec(header)?.[1]);
  if (!(w > 0 && h > 0 && w % 2 === 0 && h % 2 === 0 && w * h <= MAX_PIXELS)) throw new Error(`y4m size in "${header}"`);
  const frameBytes = 6 + (w * h * 3) / 2;  // "FRAME\n" and the planes
  const start = end + 1 + index * frameBytes + 6;
  if (start + (w * h * 3) / 2 > bytes.length) throw new Error(`y4m clip has no frame ${index}`);
  const Y = bytes.subarray(start, start + w * h);
  const U = bytes.subarray(start + w * h, start + (w * h * 5) / 4);
  const V = bytes.subarray(start + (w * h * 5) / 4, start + (w * h * 3) / 2);
  const rgb = Buffer.alloc(w * h * 3);
  const clamp = (v) => Math.max(0, Math.min(255, Math.round(v)));
  for (let y = 0; y < h; ++y)
    for (let x = 0; x < w; ++x) {
      const l = 1.164383 * (Y[y * w + x] - 16);
      const ci = (y >> 1) * (w / 2) + (x >> 1);
      const cb = U[ci] - 128, cr = V[ci] - 128;
      const o = (y * w + x) * 3;
      rgb[o] = clamp(l + 1.596027 * cr);
      rgb[o + 1] = clamp(l - 0.391762 * cb - 0.812968 * cr);
      rgb[o + 2] = clamp(l + 2.017232 * cb);
    }
  return { width: w, height: h, channels: 3, data: rgb };
}

// Mean colour of each cell of a cols x rows grid.
export function grid(picture, cols, rows) {
  const { width: w, height: h, channels, data } = picture;
  const out = [];
  for (let r = 0; r < rows; ++r)
    for (let c = 0; c < cols; ++c) {
      const sum = [0, 0, 0];
      let n = 0;
      for (let y = Math.floor((r * h) / rows); y < Math.floor(((r + 1) * h) / rows); ++y)
        for (let x = Math.floor((c * w) / cols); x < Math.floor(((c + 1) * w) / cols); ++x) {
          const i = (y * w + x) * channels;
          sum[0] += data[i];
          sum[1] += data[i + 1];
          sum[2] += data[i + 2];
          ++n;
        }
      out.push(sum.map((s) => s / n));
    }
  return out;
}
