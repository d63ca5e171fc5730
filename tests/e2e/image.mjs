// Screenshots read as pixels: a PNG decoder for the 8-bit truecolour images that WebDriver sends,
// and the measures the look tests take of them.
import zlib from 'node:zlib';

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
// Colour type -> channels: grey, RGB, grey+alpha, RGBA (palettes are never sent).
const CHANNELS = { 0: 1, 2: 3, 4: 2, 6: 4 };

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// { width, height, channels, pixels }: the rows one after another, `channels` bytes a pixel.
export function decode_png(png) {
  if (!png.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG');
  let header = null;
  const data = [];
  for (let at = 8; at + 8 <= png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      header = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        depth: body[8],
        colour: body[9],
        interlace: body[12],
      };
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  if (!header) throw new Error('a PNG without IHDR');
  const channels = CHANNELS[header.colour];
  if (header.depth !== 8 || !channels || header.interlace !== 0)
    throw new Error(`an unexpected PNG format: ${JSON.stringify(header)}`);

  const { width, height } = header;
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  if (raw.length < height * (stride + 1)) throw new Error('the PNG data is short');
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = y * stride;
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? pixels[row + x - channels] : 0;
      const b = y > 0 ? pixels[row - stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[row - stride + x - channels] : 0;
      const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      if (predictor === undefined) throw new Error(`an unknown PNG filter ${filter}`);
      pixels[row + x] = (line[x] + predictor) & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

function luma(image, x, y) {
  const at = (y * image.width + x) * image.channels;
  if (image.channels < 3) return image.pixels[at];
  const p = image.pixels;
  return 0.299 * p[at] + 0.587 * p[at + 1] + 0.114 * p[at + 2];
}

// The fine detail in a rectangle: the mean brightness step between neighbouring pixels. A blur of
// a few pixels flattens these steps far more than it changes the mean colour.
export function texture(image, { left, top, width, height }) {
  let sum = 0;
  let count = 0;
  for (let y = top; y < top + height - 1; ++y)
    for (let x = left; x < left + width - 1; ++x) {
      const here = luma(image, x, y);
      sum += Math.abs(here - luma(image, x + 1, y)) + Math.abs(here - luma(image, x, y + 1));
      count += 2;
    }
  return sum / count;
}

// The mean brightness of a rectangle.
export function brightness(image, { left, top, width, height }) {
  let sum = 0;
  for (let y = top; y < top + height; ++y) for (let x = left; x < left + width; ++x) sum += luma(image, x, y);
  return sum / (width * height);
}

// The mean brightness difference between two images of the same size over a rectangle.
export function difference(a, b, { left, top, width, height }) {
  let sum = 0;
  for (let y = top; y < top + height; ++y)
    for (let x = left; x < left + width; ++x) sum += Math.abs(luma(a, x, y) - luma(b, x, y));
  return sum / (width * height);
}
