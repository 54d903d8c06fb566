// Encodes raw yuva420p pictures with node-av's FFmpeg 8 and its x265 4, which
// writes the alpha plane as an alpha layer itself: the reference that encode's own
// two-layer streams are read beside and measured against.
//   node x265_alpha.mjs <pictures.yuva> <W> <H> <num/den> <bits per second> <preset> <out.mov>
// Prints one JSON line: the picture count and the encoder's CPU seconds (this
// process's user and system time).
import { openSync, readSync, closeSync } from 'node:fs';
import { Log, Codec, CodecContext, Dictionary, FormatContext, Frame, Packet, Rational } from 'node-av/lib';
import { AV_LOG_QUIET, AV_CODEC_FLAG_GLOBAL_HEADER, AV_PIX_FMT_YUVA420P, AVERROR_EOF } from 'node-av/constants';

Log.setLevel(AV_LOG_QUIET);
const [picturesPath, w, h, rate, bits, preset, outPath] = process.argv.slice(2);
const width = Number(w), height = Number(h);
const [num, den] = rate.split('/').map(Number);
const codec = Codec.findEncoderByName('libx265');
const encoder = new CodecContext();
encoder.allocContext3(codec);
encoder.width = width;
encoder.height = height;
encoder.pixelFormat = AV_PIX_FMT_YUVA420P;
encoder.timeBase = new Rational(den, num);
encoder.framerate = new Rational(num, den);
encoder.bitRate = BigInt(bits);
encoder.colorPrimaries = 1;  // BT.709, as encode tags its pictures
encoder.colorTrc = 13;       // sRGB
encoder.colorSpace = 1;
encoder.setFlags(AV_CODEC_FLAG_GLOBAL_HEADER);
const options = new Dictionary();
options.set('preset', preset);
options.set('x265-params', 'log-level=none');
if ((await encoder.open2(codec, options)) < 0) throw new Error('libx265 did not open');

const output = new FormatContext();
output.allocOutputContext2(null, 'mov', outPath);
const stream = output.newStream(null);
stream.codecpar.fromContext(encoder);
stream.codecpar.codecTag = 'hvc1';
stream.timeBase = encoder.timeBase;
if ((await output.openOutput()) < 0 || (await output.writeHeader()) < 0) throw new Error('cannot write ' + outPath);

const packet = new Packet();
packet.alloc();
async function drain() {
  while ((await encoder.receivePacket(packet)) >= 0) {
    packet.streamIndex = stream.index;
    // Each picture lasts one tick of the encoder's time base; without a duration
    // the movie's edit list would end before the last picture.
    if (packet.duration <= 0n) packet.duration = 1n;
    packet.rescaleTs(encoder.timeBase, stream.timeBase);
    await output.interleavedWriteFrame(packet);
  }
}
const lumaBytes = width * height, chromaBytes = ((width + 1) >> 1) * ((height + 1) >> 1);
const pictureBytes = 2 * lumaBytes + 2 * chromaBytes;
const file = openSync(picturesPath, 'r');
const buffer = Buffer.alloc(pictureBytes);
let pictures = 0;
while (readSync(file, buffer, 0, pictureBytes, null) === pictureBytes) {
  const frame = new Frame();
  frame.alloc();
  frame.format = AV_PIX_FMT_YUVA420P;
  frame.width = width;
  frame.height = height;
  frame.getBuffer(0);
  frame.fromBuffer(buffer);
  frame.pts = BigInt(pictures++);
  if ((await encoder.sendFrame(frame)) < 0) throw new Error('a picture did not encode');
  frame.free();
  await drain();
}
closeSync(file);
await encoder.sendFrame(null);
await drain();
await output.writeTrailer();
await output.closeOutput();
const cpu = process.cpuUsage();
console.log(JSON.stringify({ pictures, cpuSeconds: (cpu.user + cpu.system) / 1e6 }));
