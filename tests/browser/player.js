'use strict';
// Plays each file the harness hands out, one after another, and posts back
// what the browser showed and played; the harness judges it against ffprobe.

const browser = new URLSearchParams(location.search).get('browser');
const stage = document.getElementById('stage');
const canvas = document.createElement('canvas');
const drawing = canvas.getContext('2d', {willReadFrequently: true});

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));
const once = (target, name) => new Promise(resolve => target.addEventListener(name, resolve, {once: true}));

async function post(path, body) {
  await fetch(path, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
}

// The picture the element shows now, drawn at the file's stored size: its
// mean luma (0-255) and the mean luma of each block of a 16x12 grid.
const GRID_X = 16, GRID_Y = 12;
function picture(video, size) {
  const [width, height] = size;
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  drawing.drawImage(video, 0, 0, width, height);
  const {data} = drawing.getImageData(0, 0, width, height);
  const blocks = new Array(GRID_X * GRID_Y).fill(0);
  const counts = new Array(GRID_X * GRID_Y).fill(0);
  let sum = 0;
  // Block k spans pixels floor(k * size / grid) up to the next one's start.
  const blockOf = (length, grid) => Array.from({length}, (_, i) => {
    let k = 0;
    while (k + 1 < grid && Math.floor((k + 1) * length / grid) <= i) ++k;
    return k;
  });
  const columns = blockOf(width, GRID_X), rows = blockOf(height, GRID_Y);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const i = (y * width + x) * 4;
      const luma = 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2];
      const block = rows[y] * GRID_X + columns[x];
      blocks[block] += luma;
      counts[block] += 1;
      sum += luma;
    }
  }
  return {brightness: sum / (width * height), blocks: blocks.map((b, i) => Math.round(10 * b / counts[i]) / 10)};
}

// The mean RGB of the middle half of each of `bands` vertical bands, as the
// canvas holds the picture drawn last.
function bandColours(size, bands) {
  const [width, height] = size;
  const {data} = drawing.getImageData(0, 0, width, height);
  const band = Math.floor(width / bands);
  return Array.from({length: bands}, (_, b) => {
    const sums = [0, 0, 0];
    let count = 0;
    for (let y = Math.floor(height / 4); y < Math.floor(height * 3 / 4); ++y) {
      for (let x = b * band + Math.floor(band / 4); x < (b + 1) * band - Math.floor(band / 4); ++x) {
        const i = (y * width + x) * 4;
        for (let c = 0; c < 3; ++c) sums[c] += data[i + c];
        ++count;
      }
    }
    return sums.map(total => total / count);
  });
}

function mediaError(video) {
  return video.error ? `MediaError ${video.error.code}: ${video.error.message}` : 'error event without a MediaError';
}

// One context for the whole run, at the files' own rate so that nothing is
// resampled on the way in. Without an audio device it may never run.
async function startSound() {
  const context = new AudioContext({sampleRate: 48000});
  await Promise.race([context.resume(), sleep(2000)]);
  if (context.state !== 'running') return {skipped: `AudioContext stayed ${context.state}`};
  await context.audioWorklet.addModule('beep_onsets.js');
  return {context};
}

// The picture shown after seeking to target, and its media time.
async function seekTo(video, target, size, failed) {
  const presented = new Promise(resolve =>
    video.requestVideoFrameCallback((now, meta) => resolve({mediaTime: meta.mediaTime, ...picture(video, size)})));
  video.currentTime = target;
  await Promise.race([once(video, 'seeked'), failed]);
  const frame = await Promise.race([presented, sleep(2000).then(() => null)]);
  // Paused, the picture stays; Firefox may paint it a moment after it says
  // it was presented, so it is read once that moment has passed.
  await sleep(150);
  return {target, mediaTime: frame ? frame.mediaTime : null, width: video.videoWidth, height: video.videoHeight,
          ...picture(video, size)};
}

async function play(job, sound, result) {
  const video = document.createElement('video');
  result.cleanup = () => {
    video.pause();
    video.removeAttribute('src');
    video.load();
    video.remove();
  };
  video.preload = 'auto';
  stage.replaceChildren(video);
  const failed = new Promise((_, reject) => video.addEventListener('error', () => reject(new Error(mediaError(video)))));
  failed.catch(() => {});
  video.src = job.url;
  result.phase = 'loading';
  await Promise.race([once(video, 'loadedmetadata'), failed]);
  result.width = video.videoWidth;
  result.height = video.videoHeight;
  result.duration = video.duration;
  // What a viewer sees before pressing play.
  if (job.video) {
    if (video.readyState < HTMLMediaElement.HAVE_CURRENT_DATA) await Promise.race([once(video, 'loadeddata'), failed]);
    result.first = picture(video, job.size);
    if (job.bands) result.colours = bandColours(job.size, job.bands);
  }

  let nodes = [];
  const listen = sound.context && job.beeps;
  if (listen) {
    const context = sound.context;
    const source = context.createMediaElementSource(video);
    const onsets = new AudioWorkletNode(context, 'beep-onsets');
    onsets.port.onmessage = event => result.onsets.push(event.data.frame / event.data.sampleRate);
    source.connect(onsets).connect(context.destination);
    nodes = [source, onsets];
  }

  let playing = true;
  const onFrame = (now, meta) => {
    if (!playing) return;
    result.frames.push({mediaTime: meta.mediaTime, ...picture(video, job.size), presented: meta.presentedFrames,
                        expectedDisplay: meta.expectedDisplayTime});
    video.requestVideoFrameCallback(onFrame);
  };
  if (job.video) video.requestVideoFrameCallback(onFrame);
  // Pairs of the element's clock and the audio clock, to place the beeps (the
  // output timestamp is kept for --dump: it trails by the output latency).
  const anchor = () => {
    const now = performance.now();
    const output = sound.context.getOutputTimestamp();
    result.anchors.push({element: video.currentTime, context: sound.context.currentTime,
                         outputContext: output.contextTime, outputPerformance: output.performanceTime,
                         performance: now, paused: video.paused});
  };
  const anchors = listen ? setInterval(anchor, 20) : null;

  result.phase = 'playing';
  video.playbackRate = 1;
  await Promise.race([video.play(), failed]);
  await Promise.race([once(video, 'ended'), failed]);
  result.ended = true;
  playing = false;
  if (anchors) clearInterval(anchors);
  if (listen) {
    result.sampleRate = sound.context.sampleRate;
    result.baseLatency = sound.context.baseLatency;
    result.outputLatency = sound.context.outputLatency;
  }

  result.phase = 'seeking';
  for (const target of job.seeks) result.seeks.push(await seekTo(video, target, job.size, failed));
  for (const node of nodes) node.disconnect();
  result.phase = 'done';
}

(async () => {
  const sound = await startSound().catch(error => ({skipped: `AudioContext failed: ${error.message || error}`}));
  await post('/hello', {browser, userAgent: navigator.userAgent, sound: sound.skipped || 'running'});
  for (;;) {
    const job = await (await fetch(`/next?browser=${encodeURIComponent(browser)}`)).json();
    if (job.done) break;
    const result = {file: job.file, frames: [], seeks: [], onsets: [], anchors: [], ended: false,
                    sound: sound.skipped || (job.beeps ? 'measured' : 'not measured')};
    const started = performance.now();
    try {
      await Promise.race([
        play(job, sound, result),
        sleep(job.timeoutSeconds * 1000).then(() => { throw new Error(`timed out while ${result.phase}`); }),
      ]);
    } catch (error) {
      result.error = String(error.message || error);
    }
    if (result.cleanup) result.cleanup();
    delete result.cleanup;
    result.seconds = (performance.now() - started) / 1000;
    await post('/result', {browser, ...result});
  }
  await post('/done', {browser});
})().catch(error => post('/done', {browser, error: String(error.message || error)}));
