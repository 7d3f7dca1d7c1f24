// What the harness needs of the browser, seen from a page: isolation (threads), WebGL 2 and the
// fake camera's picture, which the test compares with its clip.
window.check = {
  isolation() {
    return { crossOriginIsolated: self.crossOriginIsolated, sharedArrayBuffer: typeof SharedArrayBuffer === 'function' };
  },
  webgl2() {
    const gl = document.getElementById('gl').getContext('webgl2');
    if (!gl) return { ok: false };
    gl.clearColor(0.2, 0.4, 0.6, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const px = new Uint8Array(4);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    return { ok: true, version: gl.getParameter(gl.VERSION), pixel: Array.from(px) };
  },
  async camera() {
    const stream = await navigator.mediaDevices.getUserMedia({ video: { width: 640, height: 480 } });
    const video = document.getElementById('camera');
    video.srcObject = stream;
    await video.play();
    // A few frames in, so that the picture is the clip's and not a blank first frame.
    for (let i = 0; i < 5; ++i) await new Promise((r) => video.requestVideoFrameCallback(r));
    const w = video.videoWidth, h = video.videoHeight;
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.drawImage(video, 0, 0);
    const data = g.getImageData(0, 0, w, h).data;
    stream.getTracks().forEach((t) => t.stop());
    // The pixels go back whole (base64); the test reduces them as it reduces the clip.
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    return { width: w, height: h, rgba: btoa(text) };
  },
};

