// Plays a movie to its end in Debian's chromium, served over HTTP with byte
// ranges as a web server would, and prints one JSON line: whether it ended, its
// duration, size and the frames the browser decoded.
// Usage: node play.mjs movie.mp4
import http from 'node:http';
import fs from 'node:fs';
import { chromium } from 'playwright-core';

const movie = process.argv[2];
const size = fs.statSync(movie).size;

const page = `<!doctype html><video id="v" muted playsinline preload="auto" src="/movie.mp4"></video>`;

// Range requests are how a browser fetches a video; honouring them is what lets
// playback start before the whole file is in.
const server = http.createServer((request, response) => {
  if (request.url !== '/movie.mp4') {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(page);
    return;
  }
  const range = /bytes=(\d*)-(\d*)/.exec(request.headers.range || '');
  let start = 0, end = size - 1, status = 200;
  if (range) {
    start = range[1] ? Number(range[1]) : 0;
    end = range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
    status = 206;
  }
  response.writeHead(status, {
    'Content-Type': 'video/mp4',
    'Accept-Ranges': 'bytes',
    'Content-Length': end - start + 1,
    ...(status === 206 ? { 'Content-Range': `bytes ${start}-${end}/${size}` } : {}),
  });
  fs.createReadStream(movie, { start, end }).pipe(response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const address = `http://127.0.0.1:${server.address().port}/`;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--autoplay-policy=no-user-gesture-required'],
});
let result;
try {
  const tab = await browser.newPage();
  await tab.goto(address);
  result = await tab.evaluate(() => new Promise((resolve) => {
    const video = document.getElementById('v');
    const report = (ended, error) => {
      const quality = video.getVideoPlaybackQuality();
      resolve({
        ended, error,
        duration: video.duration, width: video.videoWidth, height: video.videoHeight,
        decodedFrames: quality.totalVideoFrames, droppedFrames: quality.droppedVideoFrames,
      });
    };
    video.addEventListener('ended', () => report(true, null));
    video.addEventListener('error', () => report(false, video.error ? `${video.error.code} ${video.error.message}` : 'error'));
    // A movie that stalls is a failure, not a hang.
    setTimeout(() => report(false, 'timed out'), 60000);
    video.play().catch((e) => report(false, String(e)));
  }));
} finally {
  await browser.close();
  server.close();
}
console.log(JSON.stringify(result));
