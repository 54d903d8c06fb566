// The parameter sets of a movie's first video track as FFmpeg 8.1's bitstream
// reader (its trace_headers filter) reads them from the track's description, every
// layer's: one JSON line with the filter's start code and the list of units read,
// each with its title ("Sequence Parameter Set") and its syntax elements by name
// (the first of each name).
//   node headers.mjs <movie>
import { Log, BitStreamFilter, BitStreamFilterContext, FormatContext } from 'node-av/lib';
import { AV_LOG_TRACE, AVMEDIA_TYPE_VIDEO } from 'node-av/constants';

const lines = [];
Log.setLevel(AV_LOG_TRACE);
Log.setCallback((level, message) => lines.push(message));
const input = new FormatContext();
if ((await input.openInput(process.argv[2])) < 0 || (await input.findStreamInfo()) < 0) throw new Error('cannot open');
const index = input.findBestStream(AVMEDIA_TYPE_VIDEO);
const filter = new BitStreamFilterContext();
filter.alloc(BitStreamFilter.getByName('trace_headers'));
input.streams[index].codecpar.copy(filter.inputCodecParameters);
filter.inputTimeBase = input.streams[index].timeBase;
// The filter reads the track's description as it starts. What it cannot take
// (FFmpeg 8.1 stops at units it does not know) ends its reading there; the units
// before it are read all the same.
const started = filter.init();
// Log lines are handed over from the library's thread.
await new Promise((resolve) => setTimeout(resolve, 500));
const units = [];
for (const text of lines) {
  if (/^(Video|Sequence|Picture) Parameter Set|Supplemental Enhancement Information/.test(text.trim())) {
    units.push({ title: text.trim(), fields: {} });
    continue;
  }
  const field = /^\s*\d+\s+(\S+)\s+[01]+ = (-?\d+)/.exec(text);
  if (field && units.length && !(field[1] in units.at(-1).fields)) units.at(-1).fields[field[1]] = Number(field[2]);
}
console.log(JSON.stringify({ started, units }));
await input.closeInput();
