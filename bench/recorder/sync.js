'use strict';
// Records what lines picture and sound up: a white picture and a 50 ms beep
// at every whole second from 1 s on, over a quiet tone that runs throughout
// (so any silence put in shows) and a bar that moves every picture. The
// pieces MediaRecorder hands over each second are posted one by one, as an
// uploading page posts them.

const query = new URLSearchParams(location.search);
const seconds = Number(query.get('seconds') || 30);
const type = `video/webm;codecs=${query.get('codec') || 'vp8'},opus`;

const canvas = document.getElementById('picture');
const drawing = canvas.getContext('2d', {alpha: false});

async function post(path, body) {
  const response = await fetch(path, {method: 'POST', body});
  if (!response.ok) throw new Error(`POST ${path}: ${response.status}`);
}

function draw(t) {
  const second = Math.floor(t);
  const flash = second >= 1 && t - second < 1 / 30;
  drawing.fillStyle = flash ? '#ffffff' : '#303030';
  drawing.fillRect(0, 0, canvas.width, canvas.height);
  if (!flash) {
    drawing.fillStyle = '#808080';
    drawing.fillRect(Math.floor((t % 2) * 150), 80, 20, 20);
  }
}

async function record() {
  const context = new AudioContext({sampleRate: 48000});
  if (context.state !== 'running') await context.resume();
  const sound = context.createMediaStreamDestination();
  sound.channelCount = 1;
  const tone = context.createOscillator();
  tone.frequency.value = 330;
  const quiet = context.createGain();
  quiet.gain.value = 0.05;
  tone.connect(quiet).connect(sound);
  const beep = context.createOscillator();
  beep.frequency.value = 1000;
  const loud = context.createGain();
  loud.gain.value = 0;
  beep.connect(loud).connect(sound);

  const pictures = canvas.captureStream(30);
  const stream = new MediaStream([...pictures.getVideoTracks(), ...sound.stream.getAudioTracks()]);
  if (!MediaRecorder.isTypeSupported(type)) throw new Error(`${type} cannot be recorded here`);
  // Small: the recording is kept as a test's input.
  const recorder = new MediaRecorder(stream, {mimeType: type, videoBitsPerSecond: 80000, audioBitsPerSecond: 32000});
  let sent = Promise.resolve();
  recorder.ondataavailable = event => {
    if (event.data.size > 0) sent = sent.then(() => post('/chunk', event.data));
  };
  const stopped = new Promise((resolve, reject) => {
    recorder.onstop = () => resolve(sent);
    recorder.onerror = event => reject(event.error || new Error('recorder error'));
  });
  draw(0);
  recorder.start(1000);
  // Both clocks from the same moment: the beeps on the sound's own clock.
  const soundStart = context.currentTime, began = performance.now();
  for (let s = 1; s < seconds; ++s) {
    loud.gain.setValueAtTime(0.5, soundStart + s);
    loud.gain.setValueAtTime(0, soundStart + s + 0.05);
  }
  tone.start();
  beep.start();

  let drawn = 0;
  const tick = () => {
    const t = (performance.now() - began) / 1000;
    if (t >= seconds) {
      recorder.stop();
      return;
    }
    draw(t);
    ++drawn;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  await stopped;
  await post('/done', JSON.stringify({drawn, seconds: (performance.now() - began) / 1000}));
}

record().catch(error => post('/fail', String(error && error.stack || error)));
