'use strict';
// What the recorder pages share with an uploading page: MediaRecorder's
// pieces are posted one by one as it hands them over, then the page's
// result (or its failure) is posted.

async function post(path, body) {
  const response = await fetch(path, {method: 'POST', body});
  if (!response.ok) throw new Error(`POST ${path}: ${response.status}`);
}

// Records `stream` once started, one piece a second; `stopped` settles when
// the recorder has stopped and every piece has been posted.
function postedRecording(stream, options) {
  if (!MediaRecorder.isTypeSupported(options.mimeType)) throw new Error(`${options.mimeType} cannot be recorded here`);
  const recorder = new MediaRecorder(stream, options);
  let sent = Promise.resolve();
  recorder.ondataavailable = event => {
    if (event.data.size > 0) sent = sent.then(() => post('/chunk', event.data));
  };
  const stopped = new Promise((resolve, reject) => {
    recorder.onstop = () => resolve(sent);
    recorder.onerror = event => reject(event.error || new Error('recorder error'));
  });
  return {recorder, stopped, start: () => recorder.start(1000)};
}

function runRecording(record) {
  record()
    .then(({drawn, began}) => post('/done', JSON.stringify({drawn, seconds: (performance.now() - began) / 1000})))
    .catch(error => post('/fail', String(error && error.stack || error)));
}
