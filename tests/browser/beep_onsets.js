// Posts the context frame at which a sound starts after at least 0.3 s of
// quiet (the same rule as the project's media probe), so the page can place
// each beep on the element's clock.
class BeepOnsets extends AudioWorkletProcessor {
  constructor() {
    super();
    this.lastLoud = -Infinity;
  }

  process(inputs) {
    const channels = inputs[0];
    if (channels.length === 0) return true;
    for (let i = 0; i < channels[0].length; ++i) {
      let largest = 0;
      for (const channel of channels) largest = Math.max(largest, Math.abs(channel[i]));
      if (largest < 0.1) continue;
      const frame = currentFrame + i;
      if (frame - this.lastLoud >= 0.3 * sampleRate) this.port.postMessage({frame, sampleRate});
      this.lastLoud = frame;
    }
    return true;
  }
}

registerProcessor('beep-onsets', BeepOnsets);
