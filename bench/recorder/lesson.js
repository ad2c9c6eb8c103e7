'use strict';
// Records a lesson as a teacher's page would: slides on a canvas, a webcam
// inset for the first part, a cursor that moves now and then, narration
// through WebAudio; MediaRecorder writes a WebM file in the codec asked for,
// posted to the server a second at a time.

const WIDTH = 1280, HEIGHT = 720;
const query = new URLSearchParams(location.search);
const seconds = Number(query.get('seconds') || 60);
const type = `video/webm;codecs=${query.get('codec') || 'vp9'},opus`;
// The browser's own choice unless asked.
const videoBitsPerSecond = Number(query.get('video_bitrate')) || undefined;
// Each slide from its start, in seconds: one change every 14 to 18 s.
const SLIDES = [
  [0, 'The water cycle', ['evaporation', 'condensation into clouds', 'rain, snow and hail', 'groundwater and run-off']],
  [14, 'Where water goes', ['oceans hold 97 % of it', 'ice caps and glaciers', 'lakes and rivers', 'the air: about a week']],
  [32, 'Plants move water too', ['roots take it up', 'leaves give it off', 'transpiration', 'forests make rain']],
  [46, 'Why the cycle matters', ['farming', 'drinking water for cities', 'the weather we see', 'questions?']],
];
// inset=1: the webcam inset the whole lesson long at a camera's 30 pictures
// a second, so that every picture changes somewhere.
const wholeInset = query.get('inset') === '1';
const CAMERA = {x: 920, y: 500, width: 320, height: 180, rate: wholeInset ? 30 : 15, until: wholeInset ? Infinity : 36};
const CURSOR_MOVES = {every: 7, for: 2, rate: 30};

const canvas = document.getElementById('slides');
// Opaque, as a screen or a camera is: a canvas with alpha is recorded with
// an alpha plane besides the picture.
const drawing = canvas.getContext('2d', {alpha: false});

function slideAt(t) {
  let index = 0;
  SLIDES.forEach(([start], i) => { if (t >= start) index = i; });
  return index;
}

// Where the cursor is: it glides for 2 s out of every 7 (in 30 steps a
// second) and rests in between.
function cursorAt(t) {
  const cycle = Math.floor(t / CURSOR_MOVES.every), into = t - cycle * CURSOR_MOVES.every;
  const step = Math.floor(Math.min(into, CURSOR_MOVES.for) * CURSOR_MOVES.rate) / CURSOR_MOVES.rate;
  const path = cycle + step / CURSOR_MOVES.for;
  return [Math.round(200 + 300 * Math.sin(path)), Math.round(300 + 150 * Math.cos(path))];
}

// Camera grain: light and dark specks, made once and laid over each camera
// picture from a random place (reading pixels back every picture is slow).
function makeGrain(width, height) {
  const grain = new OffscreenCanvas(width, height);
  const c = grain.getContext('2d');
  const image = c.createImageData(width, height);
  const pixels = image.data;
  for (let i = 0; i < pixels.length; i += 4) {
    const level = Math.random() < 0.5 ? 0 : 255;
    pixels[i] = pixels[i + 1] = pixels[i + 2] = level;
    pixels[i + 3] = Math.random() * 40;
  }
  c.putImageData(image, 0, 0);
  return grain;
}
const grain = makeGrain(2 * CAMERA.width, 2 * CAMERA.height);

// A person swaying in front of a wall, under camera grain.
function drawCamera(frame) {
  const {x, y, width, height} = CAMERA;
  drawing.save();
  drawing.beginPath();
  drawing.rect(x, y, width, height);
  drawing.clip();
  drawing.fillStyle = '#7a8a9a';
  drawing.fillRect(x, y, width, height);
  const sway = 12 * Math.sin(frame / 9);
  drawing.fillStyle = '#c9a27e';
  drawing.beginPath();
  drawing.ellipse(x + 160 + sway, y + 80, 36, 46, 0, 0, 2 * Math.PI);
  drawing.fill();
  drawing.fillStyle = '#34506e';
  drawing.fillRect(x + 100 + sway, y + 130, 120, 60);
  drawing.drawImage(grain, Math.floor(Math.random() * width), Math.floor(Math.random() * height), width, height,
                    x, y, width, height);
  drawing.restore();
}

function drawSlide(index) {
  const [, title, points] = SLIDES[index];
  drawing.fillStyle = '#f4f4f0';
  drawing.fillRect(0, 0, WIDTH, HEIGHT);
  drawing.fillStyle = '#1d2b4f';
  drawing.font = 'bold 56px sans-serif';
  drawing.fillText(title, 80, 130);
  drawing.font = '32px sans-serif';
  drawing.fillStyle = '#202020';
  points.forEach((point, i) => drawing.fillText(`\u2022 ${point}`, 100, 240 + 64 * i));
  drawing.font = '20px sans-serif';
  drawing.fillStyle = '#707070';
  drawing.fillText(`${index + 1} / ${SLIDES.length}`, 80, 690);
}

function drawCursor([x, y]) {
  drawing.fillStyle = '#202020';
  drawing.strokeStyle = '#ffffff';
  drawing.beginPath();
  drawing.moveTo(x, y);
  drawing.lineTo(x, y + 22);
  drawing.lineTo(x + 6, y + 17);
  drawing.lineTo(x + 15, y + 17);
  drawing.closePath();
  drawing.fill();
  drawing.stroke();
}

async function narration(context) {
  const response = await fetch('narration.wav');
  if (!response.ok) throw new Error(`narration.wav: ${response.status}`);
  return context.decodeAudioData(await response.arrayBuffer());
}

async function record() {
  const context = new AudioContext({sampleRate: 48000});
  const speech = await narration(context);
  if (context.state !== 'running') await context.resume();
  const voice = context.createMediaStreamDestination();
  voice.channelCount = 1;
  const source = context.createBufferSource();
  source.buffer = speech;
  source.connect(voice);

  // Frame rate 0: a picture goes to the recorder only when requested,
  // that is when the canvas changed.
  const pictures = canvas.captureStream(0);
  const track = pictures.getVideoTracks()[0];
  const stream = new MediaStream([track, ...voice.stream.getAudioTracks()]);
  const {recorder, stopped, start} = postedRecording(stream, {mimeType: type, videoBitsPerSecond});
  start();
  source.start();
  const began = performance.now();

  let shown = '', drawn = 0;
  const tick = () => {
    const t = (performance.now() - began) / 1000;
    if (t >= seconds) {
      recorder.stop();
      source.stop();
      return;
    }
    const slide = slideAt(t);
    const cameraFrame = t < CAMERA.until ? Math.floor(t * CAMERA.rate) : -1;
    const cursor = cursorAt(t);
    const state = `${slide} ${cameraFrame} ${cursor}`;
    if (state !== shown) {
      shown = state;
      drawSlide(slide);
      if (cameraFrame >= 0) drawCamera(cameraFrame);
      drawCursor(cursor);
      track.requestFrame();
      ++drawn;
    }
    setTimeout(tick, 10);
  };
  tick();
  await stopped;
  return {drawn, began};
}

runRecording(record);
