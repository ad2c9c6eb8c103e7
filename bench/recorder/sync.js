'use strict';
// Records what lines picture and sound up: a white picture and a 50 ms beep
// at every whole second from 1 s on, over a quiet tone that runs throughout
// (so any silence put in shows) and a bar that moves every picture. The
// pieces MediaRecorder hands over each second are posted one by one, as an
// uploading page posts them.

const query = new URLSearchParams(location.search);
const seconds = Number(query.get('seconds') || 30);
const type = `video/webm;codecs=${query.get('codec') || 'vp8'},opus`;
// Small by default: such a recording is kept as a test's input.
const videoBitsPerSecond = Number(query.get('video_bitrate') || 80000);

const canvas = document.getElementById('picture');
[canvas.width, canvas.height] = (query.get('size') || '320x180').split('x').map(Number);
const drawing = canvas.getContext('2d', {alpha: false});

function draw(t) {
  const second = Math.floor(t);
  const flash = second >= 1 && t - second < 1 / 30;
  drawing.fillStyle = flash ? '#ffffff' : '#303030';
  drawing.fillRect(0, 0, canvas.width, canvas.height);
  if (!flash) {
    // The bar crosses under half the width every two seconds, a ninth of the height tall.
    const side = Math.round(canvas.height / 9);
    drawing.fillStyle = '#808080';
    drawing.fillRect(Math.floor((t % 2) * canvas.width * 0.47), Math.round(canvas.height * 0.445), side, side);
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
  const {recorder, stopped, start} =
      postedRecording(stream, {mimeType: type, videoBitsPerSecond, audioBitsPerSecond: 32000});
  draw(0);
  start();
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
  return {drawn, began};
}

runRecording(record);
