// Decodes the first video track of a movie with node-av's FFmpeg 8, whose HEVC
// decoder reads alpha layers, and writes every picture's planes (Y, U, V, then A
// when the picture has one) back to back, each row only as wide as the picture.
// Prints one JSON line: the size, the picture count and the decoder's layout name.
//   node decode.mjs <movie> <planes.raw>
import { writeFileSync } from 'node:fs';
import { Log, Codec, CodecContext, FormatContext, Frame, Packet } from 'node-av/lib';
import { AV_LOG_QUIET, AVERROR_EOF, AVMEDIA_TYPE_VIDEO } from 'node-av/constants';
import { avGetPixFmtName } from 'node-av/lib';

Log.setLevel(AV_LOG_QUIET);
const [movie, planesPath] = process.argv.slice(2);
const input = new FormatContext();
if ((await input.openInput(movie)) < 0 || (await input.findStreamInfo()) < 0) throw new Error('cannot open ' + movie);
const index = input.findBestStream(AVMEDIA_TYPE_VIDEO);
if (index < 0) throw new Error('no video track');
const parameters = input.streams[index].codecpar;
const codec = Codec.findDecoder(parameters.codecId);
const decoder = new CodecContext();
decoder.allocContext3(codec);
decoder.parametersToContext(parameters);
decoder.threadCount = 1;
if ((await decoder.open2(codec, null)) < 0) throw new Error('the decoder did not open');

const chunks = [];
let pictures = 0, width = 0, height = 0, format = '';
const frame = new Frame();
frame.alloc();
function planeRows(plane, rowBytes, rows, stride) {
  for (let row = 0; row < rows; ++row) chunks.push(Buffer.from(plane.subarray(row * stride, row * stride + rowBytes)));
}
async function take() {
  while (true) {
    const code = await decoder.receiveFrame(frame);
    if (code < 0) return code;
    width = frame.width;
    height = frame.height;
    format = avGetPixFmtName(frame.format);
    const data = frame.data, strides = frame.linesize;
    const cw = (width + 1) >> 1, ch = (height + 1) >> 1;
    planeRows(data[0], width, height, strides[0]);
    planeRows(data[1], cw, ch, strides[1]);
    planeRows(data[2], cw, ch, strides[2]);
    if (data.length > 3 && data[3] && strides[3] > 0) planeRows(data[3], width, height, strides[3]);
    ++pictures;
    frame.unref();
  }
}
const packet = new Packet();
packet.alloc();
while ((await input.readFrame(packet)) >= 0) {
  if (packet.streamIndex === index) {
    if ((await decoder.sendPacket(packet)) < 0) throw new Error('a packet did not decode');
    await take();
  }
  packet.unref();
}
await decoder.sendPacket(null);
await take();
writeFileSync(planesPath, Buffer.concat(chunks));
console.log(JSON.stringify({ width, height, pictures, format }));
await input.closeInput();
